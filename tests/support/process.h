// Runs a program as a whole process, as a user would.
#pragma once

#include <map>
#include <string>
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
  int timeout_seconds = 60;
};

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const ProcessOptions& options = {});

}  // namespace tapestrel::test
