#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/child_process.h"

namespace tapestrel::test {
namespace {

void Drain(int fd, std::string& into, bool& open) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0)
    into.append(buf, static_cast<size_t>(n));
  else if (n == 0 || errno != EINTR)
    open = false;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const ProcessOptions& options) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Chosen before the fork, which may then look nothing up.
  const Unprivileged* as =
      options.unprivileged ? &UnprivilegedChild() : nullptr;
  if (options.stderr_unread) {
    close(err[0]);
    err[0] = -1;
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // As a shell starts it, whatever this test process ignores.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    dup2(out[1], 1);
    dup2(err[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (as && !BecomeUnprivileged(*as)) _exit(126);
    for (const auto& [resource, value] : options.limits) {
      const rlimit limit{value, value};
      if (setrlimit(resource, &limit) != 0) _exit(126);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ProcessResult result;
  bool out_open = true, err_open = !options.stderr_unread;
  time_t deadline = time(nullptr) + options.timeout_seconds;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0},
                     {err_open ? err[0] : -1, POLLIN, 0}};
    int ready = poll(fds, 2, 1000);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents) Drain(out[0], result.out, out_open);
    if (fds[1].revents) Drain(err[0], result.err, err_open);
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(out[0]);
  if (err[0] >= 0) close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    setenv(name_, saved_->c_str(), 1);
  else
    unsetenv(name_);
}

constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY"};

ProcessOptions HeadlessRun(const std::string& config_home) {
  ProcessOptions options;
  options.unset_env.assign(std::begin(kDisplayVariables),
                           std::end(kDisplayVariables));
  options.env = {{"XDG_CONFIG_HOME", config_home}};
  return options;
}

void BecomeHeadless(const std::string& config_home) {
  for (const char* name : kDisplayVariables) unsetenv(name);
  setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
}

}  // namespace tapestrel::test
