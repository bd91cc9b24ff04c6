// Forked children for tests that need another process or another user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tapestrel::testing {

inline constexpr uid_t kNobody = 65534;

// Exit status of a child that could not drop its privileges.
inline constexpr int kCouldNotDropPrivileges = 255;

// Runs `body` in a forked child, as nobody when `as_nobody`; the child exits
// with the body's result (keep it within 0..254).
pid_t StartChild(const std::function<int()>& body, bool as_nobody = false);

// The child's exit status, or -1 when it did not exit normally.
int WaitChild(pid_t child);

// StartChild as nobody, then WaitChild: root's test process cannot see a
// permission refused any other way.
int RunAsNobody(const std::function<int()>& body);

// Gives `path` to nobody with `mode`.
void GiveToNobody(const std::string& path, mode_t mode);

}  // namespace tapestrel::testing
