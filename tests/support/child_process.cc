#include "support/child_process.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace tapestrel::testing {

pid_t StartChild(const std::function<int()>& body, bool as_nobody) {
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child > 0) return child;
  if (as_nobody &&
      (setgroups(0, nullptr) != 0 ||
       setresgid(kNobody, kNobody, kNobody) != 0 ||
       setresuid(kNobody, kNobody, kNobody) != 0 || geteuid() != kNobody))
    _exit(kCouldNotDropPrivileges);
  int status = 254;
  try {
    status = body();
  } catch (...) {
  }
  // _exit: the child must not run the parent's test framework teardown.
  _exit(status);
}

int WaitChild(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int RunAsNobody(const std::function<int()>& body) {
  return WaitChild(StartChild(body, /*as_nobody=*/true));
}

void GiveToNobody(const std::string& path, mode_t mode) {
  if (chown(path.c_str(), kNobody, kNobody) != 0 ||
      chmod(path.c_str(), mode) != 0)
    throw std::runtime_error("cannot give " + path + " to nobody");
}

}  // namespace tapestrel::testing
