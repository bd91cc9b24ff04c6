// The report-and-continue rule: a failing step is shown in a message box and
// the procedure goes on with its next step. It reports through the runtime
// (runtime.h); the failures it catches are the base's (failure/).
#pragma once

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "runtime/failure/failure.h"
#include "runtime/runtime.h"

namespace tapestrel {

std::string ReportText(const Failure& f);

class ResumeNext {
 public:
  explicit ResumeNext(Runtime& rt) : rt_(rt) {}

  // Runs one step. A failure thrown while the report is shown is not caught
  // here: it leaves the procedure and lands at the caller's rule.
  template <class F>
  void operator()(F&& step) {
    std::optional<Failure> failed;
    try {
      std::forward<F>(step)();
    } catch (const Failure& f) {
      failed = f;
    } catch (const std::bad_alloc&) {
      failed = MakeFailure(Err::kOutOfMemory);
    }
    if (failed) Report(*failed);
  }

  // The test of a conditional; a failed test goes into the first branch.
  template <class F>
  bool test(F&& condition) {
    std::optional<Failure> failed;
    try {
      return std::forward<F>(condition)();
    } catch (const Failure& f) {
      failed = f;
    } catch (const std::bad_alloc&) {
      failed = MakeFailure(Err::kOutOfMemory);
    }
    Report(*failed);
    return true;
  }

 private:
  void Report(const Failure& f) {
    ++rt_.reports;
    rt_.ui.ShowMessage(ReportText(f), Icon::kWarning);
  }

  Runtime& rt_;
};

}  // namespace tapestrel
