// Whole runs in a private session with LXQt's and LXDE's settings files:
// edited as their programs read them, bounded, with everything else about
// them kept, under pcmanfm-qt's own lock; and the running desktops told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/desktop_session.h"
#include "platform/linux/settings_file.h"
#include "support/child_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tapestrel::test {
namespace {

namespace fs = std::filesystem;

constexpr char kLxqt[] = "config/pcmanfm-qt/lxqt/settings.conf";
constexpr char kLxde[] = "config/pcmanfm/LXDE/desktop-items-0.conf";

// A process id that no process has now: a child's, once it is reaped.
pid_t AnEndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

std::string FirstLineOf(const char* path) {
  if (!fs::exists(path)) return "";
  std::string text = ReadFile(path);
  return text.substr(0, text.find('\n'));
}

std::string MachineId() {
  const std::string id = FirstLineOf("/var/lib/dbus/machine-id");
  return id.empty() ? MachineId() : id;
}

// A lock file as Qt writes it (pcmanfm-qt's on its settings is
// "settings.conf.lock"), naming `pid` as its holder and this test's
// program; held (locked) by this process.
int TakeQtLock(const std::string& lock, pid_t pid) {
  const int fd =
      open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  flock(fd, LOCK_EX | LOCK_NB);
  char self[PATH_MAX] = {};
  readlink("/proc/self/exe", self, sizeof self - 1);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string holder =
      std::to_string(pid) + "\n" + fs::path(self).filename().string() + "\n" +
      host + "\n" + MachineId() + "\n" +
      FirstLineOf("/proc/sys/kernel/random/boot_id") + "\n";
  if (write(fd, holder.data(), holder.size()) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A group this process may give its files other than its own: any, to
// root; else one it belongs to.
std::optional<gid_t> AnotherGroup() {
  if (geteuid() == 0) return Nobody().gid;
  gid_t groups[256];
  const int n = getgroups(256, groups);
  for (int i = 0; i < n; ++i)
    if (groups[i] != getegid()) return groups[i];
  return std::nullopt;
}

// An ACL, as its extended attribute holds it: the owner may read and
// write, `uid` and the group read, others nothing (mode 0640).
std::string AclLettingRead(uid_t uid) {
  std::string acl("\x02\x00\x00\x00", 4);
  const struct {
    uint16_t tag, permissions;
    uint32_t id;
  } entries[] = {{0x01, 6, ~0u},
                 {0x02, 4, uid},
                 {0x04, 4, ~0u},
                 {0x10, 4, ~0u},
                 {0x20, 0, ~0u}};
  for (const auto& entry : entries) {
    acl.append(reinterpret_cast<const char*>(&entry.tag), 2);
    acl.append(reinterpret_cast<const char*>(&entry.permissions), 2);
    acl.append(reinterpret_cast<const char*>(&entry.id), 4);
  }
  return acl;
}

// A save as Qt makes one: a new file renamed over the old.
void SaveAsQt(const std::string& path, const std::string& text) {
  std::ofstream(path + ".qt-save", std::ios::binary) << text;
  fs::rename(path + ".qt-save", path);
}

class PcmanfmStyles : public DesktopSession,
                      public ::testing::WithParamInterface<StyleCase> {};

// Each profile's own settings are changed where they are, every other line
// kept; a profile without them, and other files, are left alone. The path
// holds what each format must quote: a comma and space for Qt, which would
// read a list, and a letter beyond ASCII.
TEST_P(PcmanfmStyles, EveryProfileNamesTheBitmapAndItsStyle) {
  env_["GSETTINGS_BACKEND"] = "memory";
  const std::string qt = "config/pcmanfm-qt/lxqt/settings.conf";
  const std::string lxde = "config/pcmanfm/LXDE/desktop-items-0.conf";
  const std::string lxde_main = "config/pcmanfm/LXDE/pcmanfm.conf";
  dir_.Write(qt,
             "[Behavior]\nBookmarkOpenMethod=current_tab\n\n"
             "[Desktop]\nBgColor=#000000\nWallpaper=/usr/share/old.png\n"
             "WallpaperMode=stretch\nLastSlide=\n\n"
             "[System]\nTerminal=qterminal\n");
  dir_.Write(lxde,
             "[*]\nwallpaper_mode=crop\nwallpaper_common=0\n"
             "wallpapers_configured=2\nwallpaper0=/old/zero.png\n"
             "wallpaper1=/old/one.png\ndesktop_bg=#000000\n\n"
             "[fm]\nwallpaper=/not/this/group.png\n");
  dir_.Write(lxde_main, "[config]\nwallpaper=/not/this/file.png\n");
  fs::create_directories(dir_ / "config/pcmanfm-qt/default");
  fs::permissions(dir_ / qt, fs::perms::owner_read | fs::perms::owner_write);
  StartBus();
  ProcessResult r =
      Run(std::string("my wall, caf\u00e9e.bmp\n") + GetParam().line + "\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const std::string folder = dir_ / "work/";
  const std::string mode = PcmanfmMode(GetParam());
  // Qt's escape for a letter is read greedily, so the hex digit after one
  // is escaped too.
  EXPECT_EQ(ReadFile(dir_ / qt),
            "[Behavior]\nBookmarkOpenMethod=current_tab\n\n"
            "[Desktop]\nBgColor=#000000\nWallpaper=\"" +
                folder + "my wall, caf\\x00e9\\x0065.bmp\"\nWallpaperMode=" +
                mode + "\nLastSlide=\n\n[System]\nTerminal=qterminal\n");
  const std::string wall = folder + "my wall, caf\u00e9e.bmp";
  EXPECT_EQ(
      ReadFile(dir_ / lxde),
      "[*]\nwallpaper_mode=" + mode +
          "\nwallpaper_common=0\nwallpapers_configured=2\nwallpaper0=" + wall +
          "\nwallpaper1=" + wall + "\ndesktop_bg=#000000\nwallpaper=" + wall +
          "\n\n[fm]\nwallpaper=/not/this/group.png\n");
  EXPECT_EQ(ReadFile(dir_ / lxde_main),
            "[config]\nwallpaper=/not/this/file.png\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "config/pcmanfm-qt/default"));
  // Nothing left beside them: no temporary, no lock.
  EXPECT_EQ(FilesUnder(dir_ / "config/pcmanfm-qt"),
            std::set<std::string>{"lxqt/settings.conf"});
  EXPECT_EQ(FilesUnder(dir_ / "config/pcmanfm/LXDE"),
            (std::set<std::string>{"desktop-items-0.conf", "pcmanfm.conf"}));
  EXPECT_EQ(fs::status(dir_ / qt).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(Styles, PcmanfmStyles, ::testing::ValuesIn(kStyles),
                         [](const auto& info) { return info.param.name; });

// A file over the documented bound is passed over whole, however it
// begins, and costs the other stores nothing; one at the bound is edited.
TEST_F(DesktopSession, ASettingsFileOverTheBoundIsPassedOver) {
  ASSERT_TRUE(HaveProgram(kGsettings));
  env_["GSETTINGS_BACKEND"] = "keyfile";
  StartBus();
  for (const off_t size : {kMaxSettingsBytes, kMaxSettingsBytes + 1}) {
    SCOPED_TRACE(size);
    std::string text =
        "[Desktop]\nWallpaper=/old.png\nWallpaperMode=stretch\n"
        "Wallpaper=/old.png\n";
    while (text.size() < static_cast<size_t>(size))
      text += "# " +
              std::string(std::min<size_t>(78, size - text.size()), 'x') + "\n";
    text.resize(static_cast<size_t>(size) - 1);
    text += "\n";
    dir_.Write(kLxqt, text);
    dir_.Write(kLxde, "[*]\nwallpaper=/old.png\n");
    ProcessResult r = Run("wall.bmp\nt,a.png\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    const std::string after = ReadFile(dir_ / kLxqt);
    if (size > kMaxSettingsBytes)
      EXPECT_TRUE(after == text);
    else
      EXPECT_TRUE(after.starts_with("[Desktop]\nWallpaper=\"" + Wall() +
                                    "\"\nWallpaperMode=tile\n"));
    EXPECT_EQ(ReadFile(dir_ / kLxde),
              "[*]\nwallpaper=" + Wall() + "\nwallpaper_mode=tile\n");
    EXPECT_EQ(Gsettings("org.mate.background", "picture-filename"),
              "'" + Wall() + "'");
    EXPECT_EQ(FilesUnder(dir_ / "config/pcmanfm-qt"),
              std::set<std::string>{"lxqt/settings.conf"});
  }
}

// The bytes and attributes the edit does not mean to change stay: each
// line's own line end, no line end added at the end, the group, the mode
// and the extended attributes (an ACL among them).
TEST_F(DesktopSession, TheFilesKeepEveryOtherByteAndTheirAttributes) {
  env_["GSETTINGS_BACKEND"] = "memory";
  const UserIds other = Nobody();
  const std::optional<gid_t> group = AnotherGroup();
  ASSERT_TRUE(group) << "this test needs a group besides its own to give";
  const std::string acl = AclLettingRead(other.uid);
  dir_.Write(kLxqt,
             "[Desktop]\r\nBgColor=#000000\r\nWallpaper=/old.png\r\n"
             "WallpaperMode=stretch");
  dir_.Write(kLxde, "[*]\r\nwallpaper_mode=crop\r\nwallpaper=/old.png");
  for (const char* file : {kLxqt, kLxde}) {
    const std::string path = dir_ / file;
    ASSERT_EQ(chown(path.c_str(), geteuid(), *group), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(path.c_str(), "user.tapestrel", "kept", 4, 0), 0);
    ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", acl.data(),
                       acl.size(), 0),
              0);
  }
  StartBus();
  ProcessResult r = Run("wall.bmp\nt,a.png\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir_ / kLxqt),
            "[Desktop]\r\nBgColor=#000000\r\nWallpaper=\"" + Wall() +
                "\"\r\nWallpaperMode=tile");
  EXPECT_EQ(ReadFile(dir_ / kLxde),
            "[*]\r\nwallpaper_mode=tile\r\nwallpaper=" + Wall());
  for (const char* file : {kLxqt, kLxde}) {
    SCOPED_TRACE(file);
    const std::string path = dir_ / file;
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, *group);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    char value[64] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.tapestrel", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    std::string got(64, '\0');
    const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access",
                               got.data(), got.size());
    ASSERT_GT(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, acl);
  }
}

// An edit ended before its rename leaves at most a temporary whose name
// says whose it is: the next run removes it once its writer has ended, and
// nothing else, also when the file already names its pick and is left as
// it is.
TEST_F(DesktopSession, AnEndedEditsTemporaryIsRemovedByTheNext) {
  env_["GSETTINGS_BACKEND"] = "memory";
  StartBus();
  const std::string picked =
      "[Desktop]\nWallpaper=\"" + Wall() + "\"\nWallpaperMode=tile\n";
  for (const std::string& before : {std::string("[Desktop]\n"), picked}) {
    SCOPED_TRACE(before);
    dir_.Write(kLxqt, before);
    const std::string ended = std::string(kLxqt) + ".tmp-" +
                              std::to_string(AnEndedProcess()) + "-aB3dE9";
    const std::string live =
        std::string(kLxqt) + ".tmp-" + std::to_string(getpid()) + "-aB3dE9";
    const std::string users = std::string(kLxqt) + ".backup";
    for (const std::string& file : {ended, live, users}) dir_.Write(file, "x");
    ProcessResult r = Run("wall.bmp\nt,a.png\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir_ / kLxqt), picked);
    EXPECT_FALSE(fs::exists(dir_ / ended));
    EXPECT_TRUE(fs::exists(dir_ / live));
    EXPECT_TRUE(fs::exists(dir_ / users));
  }
}

enum class QtLock {
  kReleasedAfterASave,
  kLeftByAnEndedHolder,
  // Its holder and then a remover of it ended: Qt's second lock, which
  // guards the removal, is left too.
  kLeftWithItsRemoverByEndedOnes,
  kHeldThroughout
};

class PcmanfmQtLock : public DesktopSession,
                      public ::testing::WithParamInterface<QtLock> {};

// pcmanfm-qt saves under Qt's lock, reading the file again under it: a
// save of its made while the run waits for the lock is kept, and the pick
// is added to it. A lock its holder left behind is removed as Qt removes
// it, and so is the second lock of a remover that was ended meanwhile; one
// held past the stores' bound leaves the file alone, and costs the other
// stores nothing.
TEST_P(PcmanfmQtLock, ItsSavesAreKept) {
  ASSERT_TRUE(HaveProgram(kGsettings));
  env_["GSETTINGS_BACKEND"] = "keyfile";
  if (GetParam() == QtLock::kHeldThroughout) ShortenStoresBound();
  const std::string settings = dir_ / kLxqt;
  const std::string before = "[Desktop]\nWallpaper=/old.png\n";
  dir_.Write(kLxqt, before);
  const bool left = GetParam() == QtLock::kLeftByAnEndedHolder ||
                    GetParam() == QtLock::kLeftWithItsRemoverByEndedOnes;
  const int lock =
      TakeQtLock(settings + ".lock", left ? AnEndedProcess() : getpid());
  ASSERT_GE(lock, 0);
  if (left) close(lock);
  if (GetParam() == QtLock::kLeftWithItsRemoverByEndedOnes) {
    const int remover = TakeQtLock(settings + ".lock.rmlock", AnEndedProcess());
    ASSERT_GE(remover, 0);
    close(remover);
  }
  StartBus();
  auto run = RunMeanwhile("wall.bmp\nt,a.png\n");
  // Once another store is written, an edit that took no lock is done too.
  EXPECT_TRUE(Eventually([&] {
    return Gsettings("org.mate.background", "picture-filename") ==
           "'" + Wall() + "'";
  }));
  const std::string saved = "[Desktop]\nWallpaper=/old.png\nIconSize=64\n";
  if (GetParam() == QtLock::kReleasedAfterASave) {
    SaveAsQt(settings, saved);
    close(lock);
    fs::remove(settings + ".lock");
  }
  ProcessResult r = run.get();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const std::string picked = "[Desktop]\nWallpaper=\"" + Wall() + "\"\n";
  switch (GetParam()) {
    case QtLock::kReleasedAfterASave:
      EXPECT_EQ(ReadFile(settings),
                picked + "IconSize=64\nWallpaperMode=tile\n");
      EXPECT_FALSE(fs::exists(settings + ".lock"));
      break;
    case QtLock::kLeftByAnEndedHolder:
    case QtLock::kLeftWithItsRemoverByEndedOnes:
      EXPECT_EQ(ReadFile(settings), picked + "WallpaperMode=tile\n");
      EXPECT_EQ(FilesUnder(dir_ / "config/pcmanfm-qt"),
                std::set<std::string>{"lxqt/settings.conf"});
      break;
    case QtLock::kHeldThroughout:
      EXPECT_EQ(ReadFile(settings), before);
      EXPECT_TRUE(fs::exists(settings + ".lock"));
      close(lock);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, PcmanfmQtLock,
    ::testing::Values(QtLock::kReleasedAfterASave, QtLock::kLeftByAnEndedHolder,
                      QtLock::kLeftWithItsRemoverByEndedOnes,
                      QtLock::kHeldThroughout),
    [](const auto& info) {
      switch (info.param) {
        case QtLock::kReleasedAfterASave:
          return "ReleasedAfterASave";
        case QtLock::kLeftByAnEndedHolder:
          return "LeftByAnEndedHolder";
        case QtLock::kLeftWithItsRemoverByEndedOnes:
          return "LeftWithItsRemoverByEndedOnes";
        case QtLock::kHeldThroughout:
          return "HeldThroughout";
      }
      return "";
    });

// pcmanfm-qt and pcmanfm running as this session's desktop are told with
// their own command line and the profile they run, and so show the pick
// at once. pcmanfm-qt then saves its file with the mode it had, so the
// file is changed again after it: what it writes back at logout names the
// pick.
TEST_F(DesktopSession, TheRunningDesktopsAreTold) {
  env_["GSETTINGS_BACKEND"] = "memory";
  env_["DISPLAY"] = kNoSuchDisplay;
  InstallPcmanfm();
  dir_.Write(kLxqt, "[Desktop]\nWallpaper=/old.png\nWallpaperMode=stretch\n");
  dir_.Write(kLxde, "[*]\nwallpaper=/old.png\nwallpaper_mode=crop\n");
  StartBus();
  StartPcmanfm("pcmanfm-qt", "lxqt");
  StartPcmanfm("pcmanfm", "LXDE");
  for (const StyleCase& style : {kStyles[0], kStyles[2]}) {
    SCOPED_TRACE(style.name);
    ProcessResult r = Run(std::string("wall.bmp\n") + style.line + "\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    const std::string mode = PcmanfmMode(style);
    EXPECT_EQ(Told("pcmanfm-qt"),
              (std::vector<std::string>{"pcmanfm-qt", "--profile=lxqt",
                                        "--set-wallpaper=" + Wall(),
                                        "--wallpaper-mode=" + mode}));
    EXPECT_EQ(Told("pcmanfm"),
              (std::vector<std::string>{"pcmanfm", "--profile=LXDE",
                                        "--set-wallpaper=" + Wall(),
                                        "--wallpaper-mode=" + mode}));
    EXPECT_EQ(ReadFile(dir_ / kLxqt), "[Desktop]\nWallpaper=\"" + Wall() +
                                          "\"\nWallpaperMode=" + mode + "\n");
    EXPECT_EQ(ReadFile(dir_ / kLxde),
              "[*]\nwallpaper=" + Wall() + "\nwallpaper_mode=" + mode + "\n");
  }
}

}  // namespace
}  // namespace tapestrel::test
