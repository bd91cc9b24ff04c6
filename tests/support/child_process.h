// Runs part of a test in a forked child, so that limits and a changed user
// stay there and a crash is seen instead of ending the whole test run.
//
// Root is refused nothing, so a test that needs a refusal runs its child
// unprivileged. UnprivilegedChild() says as whom, in one place:
//   - user "nobody", wherever nobody can reach a temporary folder;
//   - else root stripped of every capability (a root folder only root may
//     enter, as in a fresh chroot, leaves nobody no path at all). Modes then
//     refuse it as they refuse any owner, since the fixtures stay root's.
// Either way the child must reach what it uses wherever the checkout lies
// (it may sit in a folder only root can enter):
//   - fixtures go in a ReachableDir, and what the child should own is given
//     to UnprivilegedChild().ids;
//   - a body run in process goes through RunUnprivileged, naming what it
//     needs;
//   - a whole process runs a CopyForUnprivileged() of its program, with
//     ProcessOptions::unprivileged, once RequireReachable() has passed for
//     its fixtures.
// RunUnprivileged, CopyForUnprivileged and RequireReachable throw, naming
// the folder in the way, when the child cannot reach what it needs, so that
// a test fails for that reason and no other.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tapestrel::test {

struct ChildOutcome {
  bool finished = false;  // false when the child died or never reported
  int signal = 0;         // the signal that ended it, if one did
  int32_t value = 0;      // what the body returned
};

// A body that throws anything reports -1.
ChildOutcome RunInChild(const std::function<int32_t()>& body);

// Limits this process's address space to what it holds now and `more`
// bytes: an allocation beyond fails at once, also under a sanitizer, whose
// shadow the process holds already. False where it cannot be limited.
bool LimitAddressSpace(uint64_t more);

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// User nobody's ids; throws when the system has no such user.
UserIds Nobody();

// Who the tests' unprivileged child is, and why.
struct Unprivileged {
  enum class Route {
    kNobody,                   // user nobody
    kRootWithoutCapabilities,  // uid 0, every capability dropped for good
    kThisUser,                 // the tests run as another user than root
  } route;
  UserIds ids;                 // the child's user and group
  std::filesystem::path temp;  // the temporary folder the child reaches
  std::string name;            // "user nobody", for messages
  std::string why;             // why this route
};

// Chosen once per test process: nobody where nobody reaches a temporary
// folder, else root without capabilities; the latter always when
// TAPESTREL_TEST_WITHOUT_NOBODY is set, to try it anywhere.
const Unprivileged& UnprivilegedChild();

// A user other than the child, to own what the child must not.
UserIds AnotherUser();

// Makes the calling process `as`. For a child only: it looks nothing up, so
// it may follow a fork; false when that is not possible.
bool BecomeUnprivileged(const Unprivileged& as);

// Throws, saying why ("may not enter /root (mode 0700, owner 0)"), unless
// the unprivileged child may enter every folder on the way to `path` and
// enter or run `path` itself.
void RequireReachable(const std::filesystem::path& path);

// RunInChild as the unprivileged child, once it is known to reach each of
// `reach`; throws when it does not, or when the child cannot drop its
// privileges.
ChildOutcome RunUnprivileged(const std::vector<std::string>& reach,
                             const std::function<int32_t()>& body);

// A fresh folder (rwxr-xr-x) under the unprivileged child's temporary
// folder.
class ReachableDir : public TempDir {
 public:
  ReachableDir();
};

// A copy of `program` that the unprivileged child may run, with the modules
// it loads from beside itself; made once per program in each test process.
std::string CopyForUnprivileged(const std::string& program);

// The failure number `f` raises, or 0 when it raises none.
int32_t FailureNumberOf(const std::function<void()>& f);

}  // namespace tapestrel::test
