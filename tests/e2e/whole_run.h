// Runs one whole-run case through a runner (the native program headless, or
// the Windows program under Wine) and checks everything it leaves behind.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "e2e/whole_run_cases.h"

namespace tapestrel::test {

struct RunOutcome {
  int exit_status = -1;
  int signal = 0;
  std::vector<std::string> reports;  // "[warning] text" / "[error] text"
};

class Runner {
 public:
  virtual ~Runner() = default;
  // How the program names a native path, and its path separator.
  virtual std::string ProgramPath(const std::string& native_path) = 0;
  virtual char Separator() = 0;
  // Starts from settings without the two values.
  virtual void ResetSettings() = 0;
  // Stores a desktop setting's text, as an earlier run would have.
  virtual void PutSetting(const std::string& name, const std::string& text) = 0;
  virtual RunOutcome Run(const std::string& list_argument) = 0;
  // The program's code page for the runs that follow (a case's
  // `code_page`), and a UTF-8 text as it reads and stores it in that code
  // page. Natively both are UTF-8.
  virtual void UseCodePage(int) {}
  virtual std::string InCodePage(const std::string& utf8) { return utf8; }
  // The stored text of a desktop setting, without its terminating null
  // (which the runner checks is there, once); nothing when absent.
  virtual std::optional<std::string> Setting(const std::string& name) = 0;
};

// Splits standard error of a headless run into reports.
std::vector<std::string> ParseReports(const std::string& err);

void CheckWholeRun(Runner& runner, const WholeRunCase& c);

}  // namespace tapestrel::test
