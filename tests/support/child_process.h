// Runs part of a test in a forked child, so that limits and a changed user
// stay there and a crash is seen instead of ending the whole test run.
//
// Root is refused nothing, so a test that needs a refusal runs its child as
// user "nobody". That user must reach what the child uses wherever the
// checkout lies (it may sit in a folder only root can enter):
//   - fixtures go in a ReachableDir;
//   - a body run in process goes through RunAsNobody, naming what it needs;
//   - a whole process runs a CopyForNobody() of its program, with
//     ProcessOptions::uid = Nobody().uid, once RequireReachable() has passed
//     for its fixtures.
// RunAsNobody, CopyForNobody and RequireReachable throw, naming the folder
// in the way, when nobody cannot reach what it needs, so that a test fails
// for that reason and no other.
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

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// User nobody's ids; throws when the system has no such user.
UserIds Nobody();

// Switches the calling process to user nobody. For a child only; false when
// that is not possible.
bool BecomeNobody();

// Throws, saying why ("may not enter /root (mode 0700, owner 0)"), unless
// user nobody (RunAsNobody's user) may enter every folder on the way to
// `path` and enter or run `path` itself.
void RequireReachable(const std::filesystem::path& path);

// RunInChild as user nobody (or, run by another user than root, as that
// user), once that user is known to reach each of `reach`; throws when it
// does not, or when the child cannot become nobody.
ChildOutcome RunAsNobody(const std::vector<std::string>& reach,
                         const std::function<int32_t()>& body);

// A fresh folder (rwxr-xr-x) under the first of $TMPDIR, /tmp and /var/tmp
// that user nobody can reach; in the temporary folder when none is, which
// only the tests that need nobody then find out.
class ReachableDir : public TempDir {
 public:
  ReachableDir();
};

// A copy of `program` that user nobody may run, with the modules it loads
// from beside itself; made once per program in each test process.
std::string CopyForNobody(const std::string& program);

// The failure number `f` raises, or 0 when it raises none.
int32_t FailureNumberOf(const std::function<void()>& f);

}  // namespace tapestrel::test
