#include "runtime/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "runtime/failure.h"

namespace tapestrel {

struct AtomicFile::State {
  std::string target;
  std::string stem;  // of temporary names beside the target, pid included
  std::string temp;  // empty while the file has no name
  int fd = -1;
  bool committed = false;

  ~State() {
    if (fd >= 0) close(fd);
    if (!committed && !temp.empty()) unlink(temp.c_str());
  }
};

namespace {

Err PathFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return Err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return Err::kPermissionDenied;
    case ENAMETOOLONG:
      return Err::kBadFileNameOrNumber;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
      return Err::kDeviceIo;
    default:
      return Err::kPathFileAccess;
  }
}

// A link is followed, so that the file it names is replaced and the link
// stays.
std::string ResolveLink(const std::string& target) {
  struct stat st;
  if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  char resolved[PATH_MAX];
  if (realpath(target.c_str(), resolved) == nullptr) return target;
  return resolved;
}

std::string RandomSuffix() {
  static constexpr char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = kChars[pick(generator)];
  return suffix;
}

// Temporary names are "<target>.tmp-<pid>-<random>": the leftovers of a run
// that was killed can be told from the file of a run still writing.
std::string StemOf(const std::string& folder, const std::string& name) {
  return folder + name.substr(0, 200) + ".tmp-";
}

void RemoveLeftovers(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = StemOf("", name);
  while (const dirent* entry = readdir(dir)) {
    std::string_view rest = entry->d_name;
    if (!rest.starts_with(prefix)) continue;
    rest.remove_prefix(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 ||
        rest.substr(0, dash).find_first_not_of("0123456789") !=
            std::string_view::npos)
      continue;
    const pid_t pid =
        static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
      unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

}  // namespace

AtomicFile::AtomicFile() = default;
AtomicFile::~AtomicFile() = default;

void AtomicFile::Open(const std::string& target) {
  state_.reset();
  if (target.empty()) Raise(Err::kPathNotFound);
  if (target.find('\0') != std::string::npos) Raise(Err::kBadFileNameOrNumber);

  auto state = std::make_unique<State>();
  state->target = ResolveLink(target);
  const std::string& path = state->target;

  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) Raise(PathFailure(errno));
  // Only a plain file is replaced: renaming over a device or a folder would
  // destroy it.
  if (exists && !S_ISREG(st.st_mode)) Raise(Err::kPathFileAccess);
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = path.substr(folder.size());
  if (name.empty()) Raise(Err::kPathNotFound);

  RemoveLeftovers(folder, name);
  // A long name is shortened so that the temporary name stays legal.
  state->stem = StemOf(folder, name) + std::to_string(getpid()) + "-";
  // A new file gets the usual 0666 less the umask.
  const mode_t mode = exists ? 0600 : 0666;
#ifdef O_TMPFILE
  // Unnamed until Commit, so a run killed before then leaves nothing behind.
  const std::string where = folder.empty() ? "." : folder;
  state->fd = open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (state->fd < 0 && errno != EOPNOTSUPP && errno != EISDIR &&
      errno != EINVAL)
    Raise(PathFailure(errno));
#endif
  for (int attempt = 0; state->fd < 0 && attempt < 100; ++attempt) {
    std::string temp = state->stem + RandomSuffix();
    const int fd =
        open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) Raise(PathFailure(errno));
    state->fd = fd;
    state->temp = std::move(temp);
  }
  if (state->fd < 0) Raise(Err::kPathFileAccess);
  if (exists) {
    // The owner goes first, as changing it clears set-id bits. Only a
    // privileged run can keep another owner; otherwise the file becomes
    // ours, as any rewrite would make it.
    [[maybe_unused]] const bool same_owner =
        fchown(state->fd, st.st_uid, st.st_gid) == 0;
    fchmod(state->fd, st.st_mode & 07777);
  }
  state_ = std::move(state);
}

void AtomicFile::Write(const void* data, size_t size) {
  if (!state_ || state_->fd < 0) Raise(Err::kBadFileNameOrNumber);
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(state_->fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Raise(Err::kDeviceIo);
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void AtomicFile::Commit() {
  if (!state_ || state_->fd < 0) Raise(Err::kBadFileNameOrNumber);
  if (fsync(state_->fd) != 0) Raise(Err::kDeviceIo);
  // An unnamed file is linked in beside the target, to be renamed over it
  // (a link cannot replace a file): through /proc, else by descriptor, which
  // needs privilege.
  const std::string self = "/proc/self/fd/" + std::to_string(state_->fd);
  for (int attempt = 0; state_->temp.empty() && attempt < 100; ++attempt) {
    std::string temp = state_->stem + RandomSuffix();
    int rc = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(),
                    AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT)
      rc = linkat(state_->fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH);
    if (rc != 0 && errno == EEXIST) continue;
    if (rc != 0) Raise(PathFailure(errno));
    state_->temp = std::move(temp);
  }
  if (state_->temp.empty()) Raise(Err::kPathFileAccess);
  const int fd = state_->fd;
  state_->fd = -1;
  if (close(fd) != 0) Raise(Err::kDeviceIo);
  if (rename(state_->temp.c_str(), state_->target.c_str()) != 0)
    Raise(PathFailure(errno));
  state_->committed = true;

  // The rename itself lasts once the folder is on disk; a failure here
  // changes nothing the caller could act on.
  const size_t slash = state_->target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : state_->target.substr(0, slash + 1);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

}  // namespace tapestrel
