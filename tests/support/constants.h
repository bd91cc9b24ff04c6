// Names and numbers the test families check against, written once.
#pragma once

#include <cstdint>

#include "runtime/failure/failure.h"

namespace tapestrel::test {

// The desktop settings' key, as the hive names it.
inline constexpr const char* kDesktopKey =
    "HKEY_CURRENT_USER\\Control Panel\\Desktop";

// A failure's number, as a run reports it.
inline int32_t Number(Err err) { return MakeFailure(err).number; }

}  // namespace tapestrel::test
