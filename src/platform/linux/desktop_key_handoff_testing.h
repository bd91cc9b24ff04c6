// The hand-off's test hook: the helper it starts.
#pragma once

#include <string>

namespace tapestrel {

// The program started in place of tapestrel-stores, with the helper's
// arguments; empty again for the helper beside the program.
void SetStoreWriterForTesting(const std::string& path);

}  // namespace tapestrel
