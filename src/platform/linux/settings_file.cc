#include "platform/linux/settings_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/temporaries.h"

namespace tapestrel {
namespace {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Up to `limit` bytes of what `fd` holds from where it stands.
std::string ReadUpTo(int fd, size_t limit) {
  std::string text(limit, '\0');
  size_t done = 0;
  while (done < limit) {
    const ssize_t n = read(fd, text.data() + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  return text;
}

std::string ReadSmallFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return "";
  std::string text = ReadUpTo(fd, 4096);
  close(fd);
  return text;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

std::pair<std::string, std::string> Split(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool IsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

std::vector<std::string> AttributeNames(int fd) {
  std::vector<std::string> names;
  const ssize_t size = flistxattr(fd, nullptr, 0);
  if (size <= 0) return names;
  std::string list(static_cast<size_t>(size), '\0');
  const ssize_t got = flistxattr(fd, list.data(), list.size());
  if (got <= 0) return names;
  list.resize(static_cast<size_t>(got));
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\0', at);
    names.push_back(list.substr(at, end - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  return names;
}

std::optional<std::string> Attribute(int fd, const std::string& name) {
  const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
  if (size < 0) return std::nullopt;
  std::string value(static_cast<size_t>(size), '\0');
  const ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(static_cast<size_t>(got));
  return value;
}

// The extended attributes of `from`, and only those, on `to`: ACLs and
// labels among them. One the system refuses to set is fine where `to`
// already has it as it was (a security label made so).
bool CopyAttributes(int from, int to) {
  const std::vector<std::string> names = AttributeNames(from);
  for (const std::string& name : names) {
    const std::optional<std::string> value = Attribute(from, name);
    if (!value) return false;
    if (fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0 &&
        Attribute(to, name) != value)
      return false;
  }
  for (const std::string& name : AttributeNames(to)) {
    bool kept = false;
    for (const std::string& wanted : names) kept = kept || wanted == name;
    if (!kept && fremovexattr(to, name.c_str()) != 0) return false;
  }
  return true;
}

// Everything about `info`'s file but its bytes and times, on `fd`: the
// group first, as changing it clears set-id bits, then the mode, then the
// extended attributes, whose ACL agrees with the mode.
bool KeepAttributes(int fd, const struct stat& info, int from) {
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  if ((made.st_uid != info.st_uid || made.st_gid != info.st_gid) &&
      fchown(fd, info.st_uid, info.st_gid) != 0)
    return false;
  return fchmod(fd, info.st_mode & 07777) == 0 && CopyAttributes(from, fd);
}

// Qt's lock files, as QLockFile writes and judges them.
constexpr auto kQtStaleLockAge = std::chrono::seconds(30);

std::string ThisProgramName() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  const std::string path(self, static_cast<size_t>(n));
  return path.substr(path.rfind('/') + 1);
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string MachineId() {
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::string id = FirstLine(ReadSmallFile(path));
    if (!id.empty()) return id;
  }
  return "";
}

std::string BootId() {
  return FirstLine(ReadSmallFile("/proc/sys/kernel/random/boot_id"));
}

// The program a process runs, by its file's name; empty when not known.
std::string ProgramOf(pid_t pid) {
  char exe[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
  if (n <= 0) return "";
  const std::string path(exe, static_cast<size_t>(n));
  return path.substr(path.rfind('/') + 1);
}

// As Qt judges a lock it finds: left behind when it names this machine and
// a process that has ended, or now runs another program, or an earlier
// boot; or when it is older than Qt's stale age.
bool IsStale(const std::string& lock) {
  const std::string text = ReadSmallFile(lock.c_str());
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size() && lines.size() < 5;) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  lines.resize(5);
  char* end = nullptr;
  const long long pid = std::strtoll(lines[0].c_str(), &end, 10);
  if (!lines[0].empty() && *end == '\0' && pid > 0 && pid <= INT_MAX) {
    bool same_host = lines[2].empty() || lines[2] == HostName();
    const std::string machine = MachineId();
    if (!lines[3].empty() && !machine.empty()) same_host = lines[3] == machine;
    if (same_host) {
      if (!lines[4].empty() && lines[4] != BootId()) return true;
      if (IsGone(static_cast<pid_t>(pid))) return true;
      const std::string program = ProgramOf(static_cast<pid_t>(pid));
      const std::string named = lines[1].substr(lines[1].rfind('/') + 1);
      if (!program.empty() && program != named) return true;
    }
  }
  struct stat info;
  if (lstat(lock.c_str(), &info) != 0) return false;
  const auto age = std::chrono::system_clock::now() -
                   std::chrono::system_clock::from_time_t(info.st_mtime);
  return age > kQtStaleLockAge || age < -kQtStaleLockAge;
}

// Makes `path` as QLockFile makes its lock: only if absent, locked against
// its removal, naming this process.
int MakeLock(const std::string& path) {
  const int fd = open(path.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return -1;
  flock(fd, LOCK_EX | LOCK_NB);
  const std::string holder = std::to_string(getpid()) + "\n" +
                             ThisProgramName() + "\n" + HostName() + "\n" +
                             MachineId() + "\n" + BootId() + "\n";
  if (!WriteAll(fd, holder)) {
    close(fd);
    unlink(path.c_str());
    return -1;
  }
  fdatasync(fd);
  return fd;
}

// Removes a lock left behind as Qt does: under a second lock, so that two
// removers never take a new holder's lock for the old one, and only when
// no one holds it locked. A second lock left behind too, by a remover that
// was ended, is removed the same way first, as Qt removes it. Whether it
// is gone.
bool RemoveStale(const std::string& lock, bool remover_may_be_left = true) {
  const std::string remover = lock + ".rmlock";
  int held = MakeLock(remover);
  if (held < 0 && errno == EEXIST && remover_may_be_left && IsStale(remover) &&
      RemoveStale(remover, false))
    held = MakeLock(remover);
  if (held < 0) return false;
  bool removed = false;
  if (IsStale(lock)) {
    const int fd = open(lock.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      removed = flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(lock.c_str()) == 0;
      close(fd);
    }
  }
  close(held);
  unlink(remover.c_str());
  return removed;
}

}  // namespace

std::optional<SettingsFile> SettingsFile::Read(const std::string& path) {
  // Not blocking on a pipe put in its place; not following a link.
  const int fd =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != geteuid() || info.st_size > kMaxSettingsBytes) {
    close(fd);
    return std::nullopt;
  }
  // One byte more than the bound shows a file that grew past it meanwhile.
  std::string text = ReadUpTo(fd, kMaxSettingsBytes + 1);
  if (text.size() > static_cast<size_t>(kMaxSettingsBytes)) {
    close(fd);
    return std::nullopt;
  }
  // What an ended edit left goes whether or not this run changes the file:
  // a run that finds it already naming its pick would never replace it.
  const auto [folder_path, name] = Split(path);
  const int folder =
      open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    RemoveEndedTemporaries(folder, name);
    close(folder);
  }
  return SettingsFile(path, fd, info, std::move(text));
}

SettingsFile::SettingsFile(std::string path, int fd, const struct stat& info,
                           std::string text)
    : path_(std::move(path)), fd_(fd), info_(info), text_(std::move(text)) {}

SettingsFile::SettingsFile(SettingsFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      info_(other.info_),
      text_(std::move(other.text_)) {}

SettingsFile::~SettingsFile() {
  if (fd_ >= 0) close(fd_);
}

bool SettingsFile::Replace(const std::string& text) const {
  const auto [folder_path, name] = Split(path_);
  const int folder =
      open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const std::string stem = TemporaryStem(name);
  std::string temp;
  // Unnamed until whole, so a writer ended before then leaves nothing.
  int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  for (int attempt = 0; fd < 0 && attempt < 100 &&
                        (errno == EOPNOTSUPP || errno == EISDIR ||
                         errno == EINVAL || errno == EEXIST);
       ++attempt) {
    temp = stem + TemporarySuffix();
    fd = openat(folder, temp.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) temp.clear();
  }
  bool ok = fd >= 0 && KeepAttributes(fd, info_, fd_) && WriteAll(fd, text) &&
            fsync(fd) == 0;
  // A link cannot replace a file: the unnamed one is named beside it, to be
  // renamed over it.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; ok && temp.empty() && attempt < 100; ++attempt) {
    std::string name_for = stem + TemporarySuffix();
    if (linkat(AT_FDCWD, self.c_str(), folder, name_for.c_str(),
               AT_SYMLINK_FOLLOW) == 0)
      temp = std::move(name_for);
    else if (errno != EEXIST)
      ok = false;
  }
  ok = ok && !temp.empty();
  // Another's save since ours was read is not undone.
  struct stat now;
  ok = ok && fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
       now.st_dev == info_.st_dev && now.st_ino == info_.st_ino &&
       renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
  if (!ok && !temp.empty()) unlinkat(folder, temp.c_str(), 0);
  if (fd >= 0) close(fd);
  if (ok) fsync(folder);
  close(folder);
  return ok;
}

QtSettingsLock::QtSettingsLock(const std::string& settings_path,
                               StoreDeadline deadline)
    : path_(settings_path + ".lock") {
  for (;;) {
    fd_ = MakeLock(path_);
    if (fd_ >= 0 || errno != EEXIST) return;
    if (IsStale(path_) && RemoveStale(path_)) continue;
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return;
    // Qt holds it for the few milliseconds a save takes.
    const timespec pause{0, std::min(left, 10) * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

QtSettingsLock::~QtSettingsLock() {
  if (fd_ < 0) return;
  close(fd_);
  unlink(path_.c_str());
}

}  // namespace tapestrel
