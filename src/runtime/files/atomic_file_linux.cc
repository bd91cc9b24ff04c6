#include "runtime/files/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "platform/linux/temporaries.h"
#include "runtime/failure/failure.h"
#include "runtime/worker.h"

namespace tapestrel {

namespace {

// Starts early writeback (sync_file_range) of what was written, a piece at a
// time, by a worker: the request can wait on a full device queue, and the
// writing must not. Only a hint: the flush in Commit is what makes the
// bytes last, so a piece that is never sent costs only time. Told of each
// write by WriteAt's one caller at a time (atomic_file.h).
class Writeback {
 public:
  // Bytes [offset, offset + size) were written. Runs of them grow as the
  // writing goes on at either end of one, and each goes to the disk once it
  // is a whole piece: a file written in a few fronts is sent front by front.
  void Written(int fd, uint64_t offset, size_t size) {
    for (Run& run : runs_) {
      if (run.end == offset) {
        run.end += size;
      } else if (run.start == offset + size) {
        run.start = offset;
      } else {
        continue;
      }
      if (run.end - run.start >= kPiece) {
        Send(fd, run);
        run = Run{};
      }
      return;
    }
    // A new front: it takes the place of the oldest, which goes as it is.
    Run& oldest = runs_[next_];
    next_ = (next_ + 1) % kRuns;
    if (oldest.end > oldest.start) Send(fd, oldest);
    oldest = {offset, offset + size};
    if (size >= kPiece) {
      Send(fd, oldest);
      oldest = Run{};
    }
  }

  // What is still queued is left to the final flush.
  void Stop() { requests_.Stop(); }

 private:
  static constexpr size_t kPiece = size_t{4} << 20;
  static constexpr size_t kRuns = 4;
  // More than the largest bitmap has pieces: the writing never waits here.
  static constexpr size_t kQueued = 1024;
  struct Run {
    uint64_t start = 0, end = 0;
  };
  struct Request {
    int fd;
    Run run;
  };

  void Send(int fd, const Run& run) { requests_.Give({fd, run}); }

  Run runs_[kRuns];
  size_t next_ = 0;
  Worker<Request> requests_{kQueued, 0, [](const Request& r) {
                              sync_file_range(
                                  r.fd, static_cast<off_t>(r.run.start),
                                  static_cast<off_t>(r.run.end - r.run.start),
                                  SYNC_FILE_RANGE_WRITE);
                            }};
};

}  // namespace

struct AtomicFile::State {
  int dir = -1;      // the folder the target is in, opened once
  std::string name;  // the target's name in it
  std::string stem;  // of temporary names in it, pid included
  std::string temp;  // empty while the file has no name
  int fd = -1;
  bool committed = false;
  uint64_t written = 0;  // by Write, from the start
  Writeback writeback;   // stopped before the file closes

  ~State() {
    writeback.Stop();
    if (fd >= 0) close(fd);
    if (!committed && !temp.empty()) unlinkat(dir, temp.c_str(), 0);
    if (dir >= 0) close(dir);
  }
};

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows
// Written a piece at a time, each handed to the disk as it is written.
constexpr size_t kPiece = size_t{8} << 20;

[[noreturn]] void RaiseSystem(int error) {
  Raise(FailureOfErrno(FileOp::kReplace, error));
}

// "a/b/c" is folder "a/b/" and name "c"; "c" is folder "" and name "c".
std::pair<std::string, std::string> Split(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// `folder` from `base` (an absolute one from the root), or -1 with errno.
int OpenFolder(int base, const std::string& folder) {
  return openat(base, folder.empty() ? "." : folder.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// In a shared folder (sticky and writable by all) another user's link is
// not followed, as the kernel's protected_symlinks has it for open().
bool MayFollow(int dir, const struct stat& link) {
  struct stat folder;
  if (fstat(dir, &folder) != 0) return false;
  if (!(folder.st_mode & S_ISVTX) || !(folder.st_mode & S_IWOTH)) return true;
  return link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// Opens the target's folder and follows links at the last component, each
// step from the folder already open: once resolved, no link planted on the
// way can send the bitmap elsewhere. The link stays; the file it names is
// replaced. `held` is the folder open at each moment, for the caller to
// close also after a failure.
void Resolve(const std::string& target, int& held, std::string& found) {
  auto [folder, name] = Split(target);
  int dir = OpenFolder(AT_FDCWD, folder);
  if (dir < 0) RaiseSystem(errno);
  held = dir;
  for (int links = 0;; ++links) {
    // A name ending in a separator names the folder itself.
    if (name.empty()) Raise(Err::kPathFileAccess);
    struct stat st;
    if (fstatat(held, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode))
      break;
    if (links == kMaxLinks) RaiseSystem(ELOOP);
    if (!MayFollow(held, st)) RaiseSystem(EACCES);
    char link[PATH_MAX];
    const ssize_t n = readlinkat(held, name.c_str(), link, sizeof link);
    if (n < 0 || static_cast<size_t>(n) == sizeof link) RaiseSystem(ELOOP);
    std::tie(folder, name) = Split(std::string(link, static_cast<size_t>(n)));
    dir = OpenFolder(held, folder);
    if (dir < 0) RaiseSystem(errno);
    close(held);
    held = dir;
  }
  found = name;
}

// Replacing a file frees its blocks and cached pages in the rename, which
// for a large bitmap takes longer than writing the settings. A reference
// held across the rename moves that to its last holder: a child that ends
// on its own, after the program, with no name left to clean up. Where no
// child can be had, the freeing happens here.
void LetGo(int old) {
  if (old < 0) return;
  const pid_t child = fork();
  if (child == 0) {
    // Only `old` is kept, so no reader waits on this child's copy of a pipe.
    if (old > 0) close_range(0, static_cast<unsigned>(old) - 1, 0);
    close_range(static_cast<unsigned>(old) + 1, ~0u, 0);
    close(old);
    _exit(0);
  }
  close(old);
}

}  // namespace

AtomicFile::AtomicFile() = default;
AtomicFile::~AtomicFile() = default;

void AtomicFile::Open(const std::string& target) {
  state_.reset();
  // A write beyond a file-size limit then fails, as on a full disk, instead
  // of ending the run.
  signal(SIGXFSZ, SIG_IGN);
  if (target.empty()) Raise(Err::kPathNotFound);
  if (target.find('\0') != std::string::npos) Raise(Err::kBadFileNameOrNumber);

  auto state = std::make_unique<State>();
  Resolve(target, state->dir, state->name);
  const int dir = state->dir;
  const std::string& name = state->name;

  struct stat st;
  const bool exists = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) RaiseSystem(errno);
  // Only a plain file is replaced: renaming over a device or a folder would
  // destroy it.
  if (exists && !S_ISREG(st.st_mode)) Raise(Err::kPathFileAccess);
  // A file without a write bit is read-only, as the Windows attribute is,
  // to every user: root too, though the rename would let it through.
  if (exists && (st.st_mode & 0222) == 0) Raise(Err::kPermissionDenied);

  RemoveEndedTemporaries(dir, name);
  state->stem = TemporaryStem(name);
  // A new file gets the usual 0666 less the umask.
  const mode_t mode = exists ? 0600 : 0666;
#ifdef O_TMPFILE
  // Unnamed until Commit, so a run killed before then leaves nothing behind.
  state->fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (state->fd < 0 && errno != EOPNOTSUPP && errno != EISDIR &&
      errno != EINVAL)
    RaiseSystem(errno);
#endif
  for (int attempt = 0; state->fd < 0 && attempt < 100; ++attempt) {
    std::string temp = state->stem + TemporarySuffix();
    const int fd =
        openat(dir, temp.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) RaiseSystem(errno);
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
  WriteAt(state_->written, data, size);
  state_->written += size;
}

void AtomicFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (!state_ || state_->fd < 0) Raise(Err::kBadFileNameOrNumber);
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const size_t piece = std::min(size, kPiece);
    const ssize_t n = pwrite(state_->fd, p, piece, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A full disk, a quota, a file-size limit: the target stays as it was.
    if (n <= 0) Raise(Err::kDeviceIo);
    state_->writeback.Written(state_->fd, offset, static_cast<size_t>(n));
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
}

void AtomicFile::Commit() {
  if (!state_ || state_->fd < 0) Raise(Err::kBadFileNameOrNumber);
  state_->writeback.Stop();
  if (fsync(state_->fd) != 0) Raise(Err::kDeviceIo);
  const int dir = state_->dir;
  // An unnamed file is linked in beside the target, to be renamed over it
  // (a link cannot replace a file): through /proc, else by descriptor, which
  // needs privilege.
  const std::string self = "/proc/self/fd/" + std::to_string(state_->fd);
  for (int attempt = 0; state_->temp.empty() && attempt < 100; ++attempt) {
    std::string temp = state_->stem + TemporarySuffix();
    int rc =
        linkat(AT_FDCWD, self.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT)
      rc = linkat(state_->fd, "", dir, temp.c_str(), AT_EMPTY_PATH);
    if (rc != 0 && errno == EEXIST) continue;
    if (rc != 0) RaiseSystem(errno);
    state_->temp = std::move(temp);
  }
  if (state_->temp.empty()) Raise(Err::kPathFileAccess);
  const int fd = state_->fd;
  state_->fd = -1;
  if (close(fd) != 0) Raise(Err::kDeviceIo);
  const int old =
      openat(dir, state_->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (renameat(dir, state_->temp.c_str(), dir, state_->name.c_str()) != 0) {
    const int error = errno;
    if (old >= 0) close(old);
    RaiseSystem(error);
  }
  state_->committed = true;
  LetGo(old);
  // The rename itself lasts once the folder is on disk; a failure here
  // changes nothing the caller could act on.
  fsync(dir);
}

}  // namespace tapestrel
