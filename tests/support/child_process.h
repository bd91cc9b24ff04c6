// Runs part of a test in a forked child, so that limits and a changed user
// stay there and a crash is seen instead of ending the whole test run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tapestrel::test {

struct ChildOutcome {
  bool finished = false;  // false when the child died or never reported
  int signal = 0;         // the signal that ended it, if one did
  int32_t value = 0;      // what the body returned
};

// A body that throws anything reports -1.
ChildOutcome RunInChild(const std::function<int32_t()>& body);

// Switches the calling process to the unprivileged user "nobody". For a child
// only; false when that is not possible.
bool BecomeNobody();

// The failure number `f` raises, or 0 when it raises none.
int32_t FailureNumberOf(const std::function<void()>& f);

}  // namespace tapestrel::test
