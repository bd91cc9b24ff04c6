#include "support/child_process.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

#include "runtime/failure/failure.h"

namespace tapestrel::test {

ChildOutcome RunInChild(const std::function<int32_t()>& body) {
  ChildOutcome outcome;
  int fds[2];
  if (pipe(fds) != 0) return outcome;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return outcome;
  }
  if (pid == 0) {
    close(fds[0]);
    int32_t value = -1;
    try {
      value = body();
    } catch (...) {
    }
    const ssize_t written = write(fds[1], &value, sizeof value);
    _exit(written == sizeof value ? 0 : 1);  // skips the parent's cleanup
  }
  close(fds[1]);
  int32_t value = 0;
  ssize_t got;
  do {
    got = read(fds[0], &value, sizeof value);
  } while (got < 0 && errno == EINTR);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.finished =
      got == sizeof value && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  outcome.value = value;
  return outcome;
}

UserIds Nobody() {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr)
    throw std::runtime_error("this system has no user nobody");
  return {nobody->pw_uid, nobody->pw_gid};
}

bool BecomeNobody() {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return false;
  return setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 &&
         setuid(nobody->pw_uid) == 0;
}

namespace fs = std::filesystem;

namespace {

// Root becomes nobody; any other user is refused things already.
bool BecomeUnprivileged() { return geteuid() != 0 || BecomeNobody(); }

// "/", "/a", "/a/b" for /a/b.
std::vector<fs::path> Steps(const fs::path& path) {
  std::vector<fs::path> steps;
  fs::path so_far;
  for (const fs::path& part : fs::absolute(path).lexically_normal()) {
    if (part.empty()) continue;  // after a trailing slash
    so_far /= part;
    steps.push_back(so_far);
  }
  return steps;
}

// Why nobody cannot reach `path`, or "" when it can.
std::string Unreachable(const fs::path& path) {
  const std::vector<fs::path> steps = Steps(path);
  // Asked of the kernel as nobody: modes alone miss ACLs, mounts and the
  // like. The answer is the first step refused, counted from 1.
  const ChildOutcome outcome = RunInChild([&]() -> int32_t {
    if (!BecomeUnprivileged()) return -1;
    for (size_t i = 0; i < steps.size(); ++i)
      if (access(steps[i].c_str(), X_OK) != 0)
        return static_cast<int32_t>(i + 1);
    return 0;
  });
  if (!outcome.finished) return "the check as nobody did not finish";
  if (outcome.value == -1) return "cannot switch to user nobody";
  if (outcome.value == 0) return "";
  const fs::path& step = steps.at(static_cast<size_t>(outcome.value - 1));
  struct stat info {};
  if (stat(step.c_str(), &info) != 0) return step.string() + " does not exist";
  char detail[64];
  std::snprintf(detail, sizeof detail, " (mode 0%o, owner %u)",
                static_cast<unsigned>(info.st_mode & 07777),
                static_cast<unsigned>(info.st_uid));
  return std::string(S_ISDIR(info.st_mode) ? "may not enter "
                                           : "may not run ") +
         step.string() + detail;
}

fs::path ReachableParent() {
  static const fs::path found = [] {
    std::vector<fs::path> candidates;
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir)
      candidates.emplace_back(tmpdir);
    candidates.insert(candidates.end(), {"/tmp", "/var/tmp"});
    for (const fs::path& candidate : candidates)
      if (Unreachable(candidate).empty()) return candidate;
    return fs::temp_directory_path();
  }();
  return found;
}

}  // namespace

void RequireReachable(const fs::path& path) {
  if (const std::string why = Unreachable(path); !why.empty())
    throw std::runtime_error("user nobody cannot reach " + path.string() +
                             ": " + why);
}

ChildOutcome RunAsNobody(const std::vector<std::string>& reach,
                         const std::function<int32_t()>& body) {
  for (const std::string& path : reach) RequireReachable(path);
  constexpr int32_t kNoSwitch = INT32_MIN;
  const ChildOutcome outcome =
      RunInChild([&] { return BecomeUnprivileged() ? body() : kNoSwitch; });
  if (outcome.finished && outcome.value == kNoSwitch)
    throw std::runtime_error("the child cannot switch to user nobody");
  return outcome;
}

ReachableDir::ReachableDir() : TempDir(ReachableParent()) {
  fs::permissions(path(), fs::perms(0755));
}

std::string CopyForNobody(const std::string& program) {
  static std::map<std::string, std::unique_ptr<ReachableDir>> copies;
  const fs::path from(program);
  std::unique_ptr<ReachableDir>& dir = copies[program];
  if (!dir) {
    auto made = std::make_unique<ReachableDir>();
    // The gtk backend is a module beside the program.
    for (const auto& entry : fs::directory_iterator(from.parent_path())) {
      const fs::path& file = entry.path();
      if (!entry.is_regular_file() ||
          (file.filename() != from.filename() && file.extension() != ".so"))
        continue;
      fs::copy_file(file, made->path() / file.filename());
      fs::permissions(made->path() / file.filename(), fs::perms(0755));
    }
    try {
      RequireReachable(made->path() / from.filename());
    } catch (...) {
      copies.erase(program);
      throw;
    }
    dir = std::move(made);
  }
  return (dir->path() / from.filename()).string();
}

int32_t FailureNumberOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& failure) {
    return failure.number;
  }
  return 0;
}

}  // namespace tapestrel::test
