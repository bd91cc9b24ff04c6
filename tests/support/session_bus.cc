#include "support/session_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/process.h"

namespace tapestrel::test {
namespace {

constexpr auto kBound = std::chrono::seconds(30);

pid_t Spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& env, int keep_fd,
            bool unprivileged) {
  const Unprivileged* as = unprivileged ? &UnprivilegedChild() : nullptr;
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (as && !BecomeUnprivileged(*as)) _exit(126);
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(devnull, 1);
  dup2(devnull, 2);
  if (keep_fd >= 0) dup2(keep_fd, 3);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

void End(pid_t pid) {
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);  // a stopped one too
  auto deadline = std::chrono::steady_clock::now() + kBound;
  int status;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool HaveProgram(const std::string& path) {
  if (access(path.c_str(), X_OK) == 0) return true;
  ADD_FAILURE() << "this test needs " << path;
  return false;
}

SessionBus::SessionBus(const std::map<std::string, std::string>& env,
                       const BusOptions& options)
    : env_(env), unprivileged_(options.unprivileged) {
  if (!HaveProgram("/usr/bin/dbus-daemon") ||
      !HaveProgram("/usr/bin/dbus-send"))
    return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv = {
      "/usr/bin/dbus-daemon",
      options.config_file.empty() ? "--session"
                                  : "--config-file=" + options.config_file,
      "--nofork", "--nopidfile", "--print-address=3"};
  if (!options.listen.empty()) argv.push_back("--address=" + options.listen);
  pid_t pid = Spawn(argv, env_, fds[1], unprivileged_);
  close(fds[1]);
  started_.push_back(pid);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (line.find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[512];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) line.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (line.find('\n') == std::string::npos) {
    ADD_FAILURE() << "dbus-daemon gave no address";
    return;
  }
  address_ = line.substr(0, line.find('\n'));
  env_["DBUS_SESSION_BUS_ADDRESS"] = address_;
}

SessionBus::~SessionBus() {
  for (auto it = started_.rbegin(); it != started_.rend(); ++it) End(*it);
}

pid_t SessionBus::Start(const std::vector<std::string>& argv) {
  started_.push_back(Spawn(argv, env_, -1, unprivileged_));
  return started_.back();
}

void SessionBus::Stop() { kill(started_.front(), SIGSTOP); }

bool SessionBus::HasOwner(const std::string& name) const {
  ProcessOptions options;
  options.env = env_;
  ProcessResult r =
      RunProcess({"/usr/bin/dbus-send", "--session", "--print-reply",
                  "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                 options);
  return r.out.find("boolean true") != std::string::npos;
}

bool SessionBus::WaitForOwner(const std::string& name) const {
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HasOwner(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace tapestrel::test
