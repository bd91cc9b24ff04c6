#include "support/child_process.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/failure.h"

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

bool BecomeNobody() {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return false;
  return setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 &&
         setuid(nobody->pw_uid) == 0;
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
