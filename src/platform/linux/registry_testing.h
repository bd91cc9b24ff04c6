// The registry's test hook: its SQLite busy timeout.
#pragma once

namespace tapestrel {

// How long, in milliseconds, a registry call waits for another run's lock on
// the hive before it gives up; tests shorten it so a held lock fails fast.
// Returns the previous value.
int SetRegistryBusyTimeoutForTesting(int milliseconds);

}  // namespace tapestrel
