// A private D-Bus session bus for a test, with the programs started on it;
// each is ended by its own pid when the bus goes.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tapestrel::test {

// Fails the test, naming the program, when it is not installed.
bool HaveProgram(const std::string& path);

struct BusOptions {
  std::string listen = {};  // its address; the session default when empty
  // Its configuration instead of the session's (which finds the installed
  // services).
  std::string config_file = {};
  bool unprivileged = false;  // the daemon and what it starts, as
                              // UnprivilegedChild() (child_process.h)
};

class SessionBus {
 public:
  // `env` is set for the daemon and so for every service it starts.
  explicit SessionBus(const std::map<std::string, std::string>& env,
                      const BusOptions& options = {});
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

  // Starts a program with the bus's environment; its process id.
  pid_t Start(const std::vector<std::string>& argv);
  // Stops the daemon (SIGSTOP): it accepts connections but answers none.
  void Stop();
  bool HasOwner(const std::string& name) const;
  // Polls until `name` has an owner, within a generous bound.
  bool WaitForOwner(const std::string& name) const;

 private:
  std::map<std::string, std::string> env_;
  bool unprivileged_;
  std::string address_;
  std::vector<pid_t> started_;
};

}  // namespace tapestrel::test
