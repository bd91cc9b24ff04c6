#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_api.h"
#include "gtest/gtest.h"
#include "platform/linux/registry_testing.h"
#include "support/child_process.h"
#include "support/constants.h"
#include "support/hive.h"
#include "support/process.h"

namespace tapestrel {
namespace {

using test::CheckHiveIntegrity;
using test::CreateHive;
using test::DumpHive;
using test::HiveContents;
using test::HivePath;
using test::PutHiveKey;
using test::PutHiveValue;
using test::ReadFile;
using test::ReadHiveValue;
using test::ScopedConfigHome;
using test::ScopedEnv;

constexpr REGSAM kAllAccess = 0x3F;
constexpr LONG kLockViolation = 33;
constexpr char kRoot[] = "HKEY_CURRENT_USER";
constexpr char kPanel[] = "HKEY_CURRENT_USER\\Control Panel";
using test::kDesktopKey;
constexpr char kColors[] = "HKEY_CURRENT_USER\\Control Panel\\Colors";

std::string Sz(const std::string& text) { return text + '\0'; }

LONG Open(const char* sub_key, REGSAM access, HKEY* key) {
  return RegOpenKeyExA(HKEY_CURRENT_USER, sub_key, 0, access, key);
}

LONG Set(HKEY key, const char* name, const std::string& bytes) {
  return RegSetValueExA(key, name, 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

// Open, set, close as the program does; the first failing call's result.
LONG OpenSetClose(const char* name, const std::string& bytes) {
  HKEY key = nullptr;
  LONG result = Open("Control Panel\\Desktop", kAllAccess, &key);
  if (result != ERROR_SUCCESS) return result;
  result = Set(key, name, bytes);
  LONG closed = RegCloseKey(key);
  return result != ERROR_SUCCESS ? result : closed;
}

// Starts `body` in a forked child that exits with its result, for runs that
// must overlap.
pid_t StartChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) _exit(body());  // never the parent's test teardown
  return child;
}

// The child's exit status, or -1 when it did not exit normally.
int WaitChild(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Root's test process cannot see a permission refused: open as the
// unprivileged child, who must reach the hive's folder for the refusal to be
// about the hive.
LONG OpenUnprivileged(const std::string& folder, REGSAM access) {
  test::ChildOutcome outcome = test::RunUnprivileged({folder}, [access] {
    HKEY key = nullptr;
    LONG result = Open("Control Panel\\Desktop", access, &key);
    if (result == ERROR_SUCCESS) RegCloseKey(key);
    return result;
  });
  return outcome.finished ? outcome.value : -1;
}

void GiveTo(const test::UserIds& owner, const std::string& path, mode_t mode) {
  EXPECT_EQ(chown(path.c_str(), owner.uid, owner.gid), 0) << path;
  EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class RegistryTest : public ::testing::Test {
 protected:
  ~RegistryTest() override { SetRegistryBusyTimeoutForTesting(saved_timeout_); }

  std::string folder() const { return home_.config_home() + "/tapestrel"; }
  std::string hive() const { return folder() + "/registry.sqlite"; }

  ScopedConfigHome home_;
  int saved_timeout_ = SetRegistryBusyTimeoutForTesting(5000);
};

TEST_F(RegistryTest, FirstUseCreatesPrivateHiveWithDesktopKey) {
  HKEY key = nullptr;
  ASSERT_EQ(Open("Control Panel\\Desktop", kAllAccess, &key), ERROR_SUCCESS);
  EXPECT_NE(key, nullptr);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  HiveContents contents = DumpHive(hive());
  EXPECT_EQ(contents.keys, (std::set<std::string>{kRoot, kPanel, kDesktopKey}));
  EXPECT_TRUE(contents.values.empty());
  EXPECT_EQ(CheckHiveIntegrity(hive()), "ok");
  EXPECT_EQ(ModeOf(home_.config_home()), 0700u);
  EXPECT_EQ(ModeOf(folder()), 0700u);
}

TEST_F(RegistryTest, FirstUseInAnOpenFolderIsStillPrivate) {
  ASSERT_TRUE(std::filesystem::create_directories(folder()));
  ASSERT_EQ(chmod(folder().c_str(), 0755), 0);
  const mode_t old_mask = umask(0);
  const LONG result = OpenSetClose("Wallpaper", Sz("w.bmp"));
  umask(old_mask);
  ASSERT_EQ(result, ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(hive()), 0600u);
  EXPECT_EQ(ModeOf(folder()), 0755u);
}

// Names in a folder with a hash of what each holds, links as their text: what a
// refused open must leave exactly as it was.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink())
      entries[name] =
          "link to " + std::filesystem::read_symlink(entry).string();
    else if (entry.is_regular_file())
      entries[name] = std::to_string(
          std::hash<std::string>{}(ReadFile(entry.path().string())));
    else
      entries[name] = "other";
  }
  return entries;
}

// Only a regular file of the user's own that its owner may write is opened
// for writing: never through a link, whoever runs, root too.
TEST_F(RegistryTest, HivesThatAreNotAPlainFileOfOurOwnAreRefusedUntouched) {
  const std::string elsewhere = home_.root() + "/elsewhere";
  struct Case {
    const char* what;
    std::function<void()> make;
    LONG read_access;
  } cases[] = {
      {"a link to an empty file",
       [&] {
         WriteFile(elsewhere + "/empty", "");
         std::filesystem::create_symlink(elsewhere + "/empty", hive());
       },
       ERROR_ACCESS_DENIED},
      {"a link to a sound hive",
       [&] {
         CreateHive(elsewhere + "/hive.sqlite", true);
         std::filesystem::create_symlink(elsewhere + "/hive.sqlite", hive());
       },
       ERROR_ACCESS_DENIED},
      {"a link to nothing",
       [&] { std::filesystem::create_symlink(elsewhere + "/none", hive()); },
       ERROR_ACCESS_DENIED},
      {"a named pipe", [&] { ASSERT_EQ(mkfifo(hive().c_str(), 0600), 0); },
       ERROR_ACCESS_DENIED},
      {"a hive without its write bit",
       [&] {
         CreateHive(hive(), true);
         ASSERT_EQ(chmod(hive().c_str(), 0444), 0);
       },
       ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder());
    std::filesystem::remove_all(elsewhere);
    ASSERT_TRUE(std::filesystem::create_directories(folder()));
    ASSERT_TRUE(std::filesystem::create_directories(elsewhere));
    c.make();
    const auto here = Snapshot(folder());
    const auto there = Snapshot(elsewhere);
    for (REGSAM access : {kAllAccess, KEY_QUERY_VALUE}) {
      HKEY key = nullptr;
      const LONG result = Open("Control Panel\\Desktop", access, &key);
      EXPECT_EQ(result,
                access == kAllAccess ? ERROR_ACCESS_DENIED : c.read_access);
      if (result == ERROR_SUCCESS) RegCloseKey(key);
    }
    EXPECT_EQ(Snapshot(folder()), here);
    EXPECT_EQ(Snapshot(elsewhere), there);
  }
}

TEST_F(RegistryTest, HiveLocationFollowsEnvironment) {
  std::string home = home_.root() + "/home";
  std::string xdg = home_.root() + "/xdg";
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  } cases[] = {
      {xdg, xdg + "/tapestrel/registry.sqlite"},
      {"", home + "/.config/tapestrel/registry.sqlite"},
      {std::nullopt, home + "/.config/tapestrel/registry.sqlite"},
      {"relative/config", home + "/.config/tapestrel/registry.sqlite"},
  };
  ScopedEnv home_env("HOME", home.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(xdg);
    ScopedEnv xdg_env("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    EXPECT_EQ(HivePath(), c.expected);
    ASSERT_EQ(OpenSetClose("Wallpaper", Sz("w.bmp")), ERROR_SUCCESS);
    EXPECT_EQ(ReadHiveValue(c.expected, kDesktopKey, "Wallpaper"), Sz("w.bmp"));
  }
}

TEST_F(RegistryTest, StoresTypeAndBytesExactlyAsPassed) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"Wallpaper", Sz("C:\\Pictures\\wall paper.bmp")},
      {"Wallpaper", Sz("")},  // the empty text: one byte, the null
      {"TileWallpaper", Sz("1")},
      {"Ansi", std::string("caf\xE9\0x\0", 7)},
      {"NoNull", "abc"},
      {"Nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpenSetClose(c.name, c.bytes), ERROR_SUCCESS);
    EXPECT_EQ(ReadHiveValue(hive(), kDesktopKey, c.name), c.bytes);
    EXPECT_EQ(DumpHive(hive()).values.at({kDesktopKey, c.name}).type, REG_SZ);
  }
  EXPECT_EQ(DumpHive(hive()).values.size(), 5u);

  HKEY key = nullptr;
  ASSERT_EQ(Open("Control Panel\\Desktop", kAllAccess, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "Null", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "Bad", 0, REG_SZ, nullptr, 1),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(ReadHiveValue(hive(), kDesktopKey, "Null"), "");
  EXPECT_EQ(ReadHiveValue(hive(), kDesktopKey, "Bad"), std::nullopt);
}

TEST_F(RegistryTest, KeysAndNamesIgnoreCase) {
  HKEY key = nullptr;
  ASSERT_EQ(Open("control panel\\DESKTOP", kAllAccess, &key), ERROR_SUCCESS);
  EXPECT_EQ(Set(key, "Wallpaper", Sz("old.bmp")), ERROR_SUCCESS);
  EXPECT_EQ(Set(key, "WALLPAPER", Sz("new.bmp")), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  HiveContents contents = DumpHive(hive());
  ASSERT_EQ(contents.values.size(), 1u);
  // Stored under the key's own spelling, so readers find one key, not two.
  EXPECT_EQ(contents.values.begin()->first.first, kDesktopKey);
  EXPECT_EQ(ReadHiveValue(hive(), kDesktopKey, "wallpaper"), Sz("new.bmp"));
}

TEST_F(RegistryTest, LeavesOtherKeysAndValuesAlone) {
  CreateHive(hive(), /*with_desktop_key=*/true);
  PutHiveKey(hive(), kColors);
  PutHiveValue(hive(), kDesktopKey, "Wallpaper", REG_SZ, Sz("before.bmp"));
  PutHiveValue(hive(), kDesktopKey, "Pattern", REG_SZ, Sz("(None)"));
  PutHiveValue(hive(), kColors, "Wallpaper", REG_SZ, Sz("0 0 0"));
  PutHiveValue(hive(), kPanel, "TileWallpaper", 4, std::string("\1\0\0\0", 4));
  HiveContents expected = DumpHive(hive());
  expected.values[{kDesktopKey, "Wallpaper"}].data = Sz("after.bmp");
  expected.values[{kDesktopKey, "TileWallpaper"}] = {REG_SZ, Sz("0")};

  ASSERT_EQ(OpenSetClose("Wallpaper", Sz("after.bmp")), ERROR_SUCCESS);
  ASSERT_EQ(OpenSetClose("TileWallpaper", Sz("0")), ERROR_SUCCESS);
  EXPECT_EQ(DumpHive(hive()), expected);
}

TEST_F(RegistryTest, MissingKeyIsNotFoundAndNothingIsWritten) {
  CreateHive(hive(), /*with_desktop_key=*/false);
  std::string before = ReadFile(hive());
  for (const char* sub_key : {"Control Panel\\Desktop", "Control Panel\\"}) {
    SCOPED_TRACE(sub_key);
    HKEY key = reinterpret_cast<HKEY>(0x1234);
    EXPECT_EQ(Open(sub_key, kAllAccess, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, reinterpret_cast<HKEY>(0x1234));
  }
  EXPECT_EQ(ReadFile(hive()), before);
}

TEST_F(RegistryTest, RefusesBadHandlesAndArguments) {
  HKEY closed = nullptr;
  ASSERT_EQ(Open("Control Panel\\Desktop", kAllAccess, &closed), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  int not_a_key = 0;
  for (HKEY bad : {HKEY(nullptr), HKEY_CURRENT_USER, closed,
                   reinterpret_cast<HKEY>(&not_a_key)}) {
    EXPECT_EQ(Set(bad, "Wallpaper", Sz("x")), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);

  HKEY key = nullptr;
  HKEY local_machine = reinterpret_cast<HKEY>(uintptr_t{0x80000002});
  EXPECT_EQ(RegOpenKeyExA(local_machine, "Control Panel\\Desktop", 0,
                          kAllAccess, &key),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(Open("Control Panel\\Desktop", kAllAccess, nullptr),
            ERROR_INVALID_PARAMETER);

  ASSERT_EQ(Open("Control Panel\\Desktop", KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(Set(key, "Wallpaper", Sz("x")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_TRUE(DumpHive(hive()).values.empty());
}

TEST_F(RegistryTest, KeyRemovedAfterOpenGetsNoOrphanValue) {
  HKEY key = nullptr;
  ASSERT_EQ(Open("Control Panel\\Desktop", kAllAccess, &key), ERROR_SUCCESS);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(hive().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "DELETE FROM key WHERE path LIKE '%Desktop'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);

  EXPECT_NE(Set(key, "Wallpaper", Sz("x")), ERROR_SUCCESS);
  EXPECT_TRUE(DumpHive(hive()).values.empty());

  // The failed set let go of its lock: another writer gets straight in.
  PutHiveKey(hive(), kDesktopKey);
  EXPECT_EQ(Set(key, "Wallpaper", Sz("x")), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(ReadHiveValue(hive(), kDesktopKey, "Wallpaper"), Sz("x"));
}

// What the unprivileged child gets from an open, for all access and for
// reading only.
struct Refusal {
  const char* what;
  mode_t folder_mode;
  bool hive_exists;
  bool hive_ours;
  mode_t hive_mode;
  LONG all_access;
  LONG read_access;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.what;
}

class RegistryRefusalTest : public RegistryTest,
                            public ::testing::WithParamInterface<Refusal> {};

TEST_P(RegistryRefusalTest, AnswersAccessDeniedAndLeavesHiveAlone) {
  const Refusal& r = GetParam();
  CreateHive(hive(), /*with_desktop_key=*/true);
  const test::UserIds child = test::UnprivilegedChild().ids;
  GiveTo(child, home_.config_home(), 0700);
  if (r.hive_exists) {
    GiveTo(r.hive_ours ? child : test::AnotherUser(), hive(), r.hive_mode);
  } else {
    std::filesystem::remove(hive());
  }
  GiveTo(child, folder(), r.folder_mode);
  std::string before = ReadFile(hive());

  for (REGSAM access : {kAllAccess, KEY_QUERY_VALUE}) {
    LONG expected = access == kAllAccess ? r.all_access : r.read_access;
    SCOPED_TRACE(access);
    EXPECT_EQ(OpenUnprivileged(folder(), access), expected);
  }
  EXPECT_EQ(std::filesystem::exists(hive()), r.hive_exists);
  EXPECT_EQ(ReadFile(hive()), before);
  EXPECT_FALSE(std::filesystem::exists(hive() + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Unprivileged, RegistryRefusalTest,
    ::testing::Values(Refusal{"ReadOnlyHive", 0700, true, true, 0444,
                              ERROR_ACCESS_DENIED, ERROR_SUCCESS},
                      Refusal{"ReadOnlyFolder", 0500, true, true, 0600,
                              ERROR_ACCESS_DENIED, ERROR_SUCCESS},
                      Refusal{"HiveNotOurs", 0700, true, false, 0666,
                              ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
                      Refusal{"NoHiveAndReadOnlyFolder", 0500, false, true, 0,
                              ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(RegistryTest, FilesThatAreNoHiveAreRefusedUntouched) {
  CreateHive(hive(), /*with_desktop_key=*/true);
  PutHiveValue(hive(), kDesktopKey, "Wallpaper", REG_SZ, Sz("C:\\x.bmp"));
  std::string sound = ReadFile(hive());
  size_t page = (uint8_t(sound.at(16)) << 8) | uint8_t(sound.at(17));
  ASSERT_GE(sound.size(), 3 * page);
  std::string damaged = sound;  // the header intact, the last page garbage
  damaged.replace(damaged.size() - page, page, page, '\xFF');

  std::string other_app = home_.root() + "/other.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other_app.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"text", "Control Panel\\Desktop\nWallpaper=C:\\x.bmp\n"},
      {"few bytes", "SQLite"},
      {"header only", sound.substr(0, 100)},
      {"truncated", sound.substr(0, sound.size() / 2)},
      {"damaged page", damaged},
      {"another program's database", ReadFile(other_app)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(hive(), c.bytes);
    for (REGSAM access : {kAllAccess, KEY_QUERY_VALUE}) {
      HKEY key = nullptr;
      EXPECT_EQ(Open("Control Panel\\Desktop", access, &key),
                ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(ReadFile(hive()), c.bytes);
    EXPECT_FALSE(std::filesystem::exists(hive() + "-journal"));
  }
}

TEST_F(RegistryTest, SetOnHiveSpoiltAfterOpenFailsCleanly) {
  HKEY key = nullptr;
  ASSERT_EQ(Open("Control Panel\\Desktop", kAllAccess, &key), ERROR_SUCCESS);
  std::string garbage(8192, 'x');
  WriteFile(hive(), garbage);
  EXPECT_NE(Set(key, "Wallpaper", Sz("x")), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(hive()), garbage);
}

// A pipe to hand single bytes between a test and its child.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void Send() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  bool Receive() {
    char byte;
    return read(fds[0], &byte, 1) == 1;
  }
  int fds[2];
};

TEST_F(RegistryTest, HiveLockedPastTheTimeoutAnswersAnErrorAndRecovers) {
  CreateHive(hive(), /*with_desktop_key=*/true);
  SetRegistryBusyTimeoutForTesting(100);
  Pipe to_child, from_child;
  std::string path = hive();
  // Forked before this process opens the hive: SQLite connections must not
  // cross a fork.
  pid_t holder = StartChild([&]() -> int {
    sqlite3* db = nullptr;
    if (!to_child.Receive() || sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) !=
            SQLITE_OK)
      return 1;
    from_child.Send();
    to_child.Receive();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
  });

  HKEY key = nullptr;
  ASSERT_EQ(Open("Control Panel\\Desktop", kAllAccess, &key), ERROR_SUCCESS);
  std::string before = ReadFile(hive());
  to_child.Send();
  ASSERT_TRUE(from_child.Receive());

  EXPECT_EQ(Set(key, "Wallpaper", Sz("x")), kLockViolation);
  HKEY second = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(Open("Control Panel\\Desktop", kAllAccess, &second),
            kLockViolation);
  EXPECT_EQ(second, reinterpret_cast<HKEY>(0x1234));
  EXPECT_EQ(ReadFile(hive()), before);

  to_child.Send();
  EXPECT_EQ(WaitChild(holder), 0);
  EXPECT_EQ(Set(key, "Wallpaper", Sz("x")), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(ReadHiveValue(hive(), kDesktopKey, "Wallpaper"), Sz("x"));
}

TEST_F(RegistryTest, RunsAtOnceFromFirstUseAllSucceed) {
  constexpr int kRuns = 6;
  constexpr int kRounds = 20;
  Pipe gun;
  std::vector<pid_t> runs;
  for (int run = 0; run < kRuns; ++run) {
    runs.push_back(StartChild([&gun, run]() -> int {
      close(gun.fds[1]);
      gun.Receive();  // end of file: every run starts together
      for (int round = 0; round < kRounds; ++round) {
        std::string mine = "Run" + std::to_string(run);
        if (OpenSetClose(mine.c_str(), Sz(std::to_string(round))) != 0 ||
            OpenSetClose("Wallpaper", Sz(mine)) != 0)
          return 1;
      }
      return 0;
    }));
  }
  close(gun.fds[1]);
  gun.fds[1] = -1;
  for (pid_t run : runs) EXPECT_EQ(WaitChild(run), 0);

  EXPECT_EQ(CheckHiveIntegrity(hive()), "ok");
  HiveContents contents = DumpHive(hive());
  EXPECT_EQ(contents.keys, (std::set<std::string>{kRoot, kPanel, kDesktopKey}));
  EXPECT_EQ(contents.values.size(), kRuns + 1u);
  for (int run = 0; run < kRuns; ++run)
    EXPECT_EQ(ReadHiveValue(hive(), kDesktopKey, "Run" + std::to_string(run)),
              Sz(std::to_string(kRounds - 1)));
}

}  // namespace
}  // namespace tapestrel
