// Failures of the forms runtime and of checked arithmetic: raised as C++
// exceptions, reported by ResumeNext.
#pragma once

#include <cstdint>
#include <string>

namespace tapestrel {

struct Failure {
  int32_t number;
  std::string description;
};

// The runtime's own failures; numbers and texts live in one table (failure.cc).
enum class Err {
  kOverflow,
  kSubscriptOutOfRange,
  kOutOfMemory,
  kBadFileNameOrNumber,
  kFileNotFound,
  kDeviceIo,
  kInputPastEnd,
  kPermissionDenied,
  kPathFileAccess,
  kPathNotFound,
  kInvalidPicture,
};

Failure MakeFailure(Err err);
[[noreturn]] void Raise(Err err);

}  // namespace tapestrel
