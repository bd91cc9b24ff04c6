#include "support/child_process.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "runtime/failure/failure.h"

namespace tapestrel::test {

bool LimitAddressSpace(uint64_t more) {
  // statm's first field: the pages mapped.
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  const rlim_t bytes = static_cast<rlim_t>(
      pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + more);
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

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

namespace fs = std::filesystem;

namespace {

using Route = Unprivileged::Route;

// Every capability out of the bounding set first (that takes CAP_SETPCAP,
// which goes next), so that none comes back at an exec; then out of the
// ambient, permitted, effective and inheritable sets.
bool DropEveryCapability() {
  for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  // Older kernels have no ambient set, and fail this.
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capset, &header, none) == 0 &&
         prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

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

// Why `as` cannot reach `path`, or "" when it can.
std::string Unreachable(const fs::path& path, const Unprivileged& as) {
  const std::vector<fs::path> steps = Steps(path);
  // Asked of the kernel as the child: modes alone miss ACLs, mounts and the
  // like. The answer is the first step refused, counted from 1.
  const ChildOutcome outcome = RunInChild([&]() -> int32_t {
    if (!BecomeUnprivileged(as)) return -1;
    for (size_t i = 0; i < steps.size(); ++i)
      if (access(steps[i].c_str(), X_OK) != 0)
        return static_cast<int32_t>(i + 1);
    return 0;
  });
  if (!outcome.finished) return "the check as " + as.name + " did not finish";
  if (outcome.value == -1) return "cannot become " + as.name;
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

// The first of $TMPDIR, /tmp and /var/tmp that `as` reaches; sets why not
// when none is.
std::optional<fs::path> TempFor(const Unprivileged& as, std::string& why) {
  std::vector<fs::path> candidates;
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir)
    candidates.emplace_back(tmpdir);
  candidates.insert(candidates.end(), {"/tmp", "/var/tmp"});
  for (const fs::path& candidate : candidates) {
    const std::string refused = Unreachable(candidate, as);
    if (refused.empty()) return candidate;
    if (why.empty())
      why = as.name + " cannot reach " + candidate.string() + ": " + refused;
  }
  return std::nullopt;
}

Unprivileged Choose() {
  if (geteuid() != 0)
    return {Route::kThisUser,
            {geteuid(), getegid()},
            fs::temp_directory_path(),
            "this user",
            "the tests run as this user, not root"};
  Unprivileged stripped{Route::kRootWithoutCapabilities,
                        {0, 0},
                        {},
                        "root without capabilities",
                        ""};
  if (std::getenv("TAPESTREL_TEST_WITHOUT_NOBODY") != nullptr) {
    stripped.why = "TAPESTREL_TEST_WITHOUT_NOBODY is set";
  } else {
    try {
      Unprivileged nobody{Route::kNobody, Nobody(), {}, "user nobody", ""};
      if (std::optional<fs::path> temp = TempFor(nobody, stripped.why)) {
        nobody.temp = *temp;
        nobody.why = "user nobody reaches " + temp->string();
        return nobody;
      }
    } catch (const std::exception& no_user) {
      stripped.why = no_user.what();
    }
  }
  std::string unused;
  // Where even this child reaches nothing, the tests that need it say so.
  stripped.temp = TempFor(stripped, unused).value_or(fs::temp_directory_path());
  return stripped;
}

}  // namespace

const Unprivileged& UnprivilegedChild() {
  static const Unprivileged chosen = [] {
    Unprivileged made = Choose();
    if (made.route != Route::kNobody)
      std::fprintf(stderr, "the unprivileged children run as %s: %s\n",
                   made.name.c_str(), made.why.c_str());
    return made;
  }();
  return chosen;
}

UserIds AnotherUser() {
  return UnprivilegedChild().ids.uid == 0 ? Nobody() : UserIds{0, 0};
}

bool BecomeUnprivileged(const Unprivileged& as) {
  switch (as.route) {
    case Route::kNobody:
      return setgroups(0, nullptr) == 0 && setgid(as.ids.gid) == 0 &&
             setuid(as.ids.uid) == 0;
    case Route::kRootWithoutCapabilities:
      return DropEveryCapability();
    case Route::kThisUser:
      return true;  // refused things already
  }
  return false;
}

void RequireReachable(const fs::path& path) {
  const Unprivileged& as = UnprivilegedChild();
  if (const std::string why = Unreachable(path, as); !why.empty())
    throw std::runtime_error(as.name + " cannot reach " + path.string() + ": " +
                             why);
}

ChildOutcome RunUnprivileged(const std::vector<std::string>& reach,
                             const std::function<int32_t()>& body) {
  for (const std::string& path : reach) RequireReachable(path);
  const Unprivileged& as = UnprivilegedChild();
  constexpr int32_t kNoSwitch = INT32_MIN;
  const ChildOutcome outcome =
      RunInChild([&] { return BecomeUnprivileged(as) ? body() : kNoSwitch; });
  if (outcome.finished && outcome.value == kNoSwitch)
    throw std::runtime_error("the child cannot become " + as.name);
  return outcome;
}

ReachableDir::ReachableDir() : TempDir(UnprivilegedChild().temp) {
  fs::permissions(path(), fs::perms(0755));
}

std::string CopyForUnprivileged(const std::string& program) {
  static std::map<std::string, std::unique_ptr<ReachableDir>> copies;
  const fs::path from(program);
  std::unique_ptr<ReachableDir>& dir = copies[program];
  if (!dir) {
    auto made = std::make_unique<ReachableDir>();
    // The gtk backend is a module beside the program, the stores helper a
    // program beside it.
    for (const auto& entry : fs::directory_iterator(from.parent_path())) {
      const fs::path& file = entry.path();
      if (!entry.is_regular_file() ||
          (file.filename() != from.filename() && file.extension() != ".so" &&
           file.filename() != "tapestrel-stores"))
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
