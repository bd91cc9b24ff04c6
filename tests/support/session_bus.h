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

class SessionBus {
 public:
  // `env` is set for the daemon and so for every service it starts;
  // `listen` is its address, the session default when empty.
  explicit SessionBus(const std::map<std::string, std::string>& env,
                      const std::string& listen = "");
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

  // Starts a program with the bus's environment.
  void Start(const std::vector<std::string>& argv);
  bool HasOwner(const std::string& name) const;
  // Polls until `name` has an owner, within a generous bound.
  bool WaitForOwner(const std::string& name) const;

 private:
  std::map<std::string, std::string> env_;
  std::string address_;
  std::vector<pid_t> started_;
};

}  // namespace tapestrel::test
