// Runs a program as a whole process, as a user would.
#pragma once

#include <sys/resource.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tapestrel::test {

struct ProcessResult {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string cwd;                         // empty: inherit
  std::map<std::string, std::string> env;  // set on top of the parent's
  std::vector<std::string> unset_env;
  bool unprivileged = false;  // as UnprivilegedChild() (child_process.h)
  // Set once the child is unprivileged, so root's exemptions do not apply.
  std::vector<std::pair<int, rlim_t>> limits;  // resource, soft and hard
  // Standard error a pipe whose reader is gone before the program starts.
  bool stderr_unread = false;
  int timeout_seconds = 60;
};

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const ProcessOptions& options = {});

// Sets (or, given null, unsets) one variable of this process's environment
// for as long as it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A headless run of the program: no display to find, so the headless
// backend answers; its desktop settings under `config_home`.
ProcessOptions HeadlessRun(const std::string& config_home);
// The same in a forked child, before it runs the program.
void BecomeHeadless(const std::string& config_home);

}  // namespace tapestrel::test
