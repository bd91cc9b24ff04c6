// Failures of the forms runtime and of checked arithmetic: raised as C++
// exceptions, reported by ResumeNext.
#pragma once

#include <cstdint>
#include <exception>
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

// The exception being handled, to be raised on another thread: a
// std::bad_alloc becomes the out-of-memory failure, as the rule reports it.
std::exception_ptr CurrentFailure();

// What the program was doing when the system refused. The same refusal can
// mean another failure in another operation: a missing name is a missing
// file to read, but a missing path for the file to be written.
enum class FileOp {
  kOpenToRead,  // the file list, a picture
  kReplace,     // the wallpaper: its folder, temporary file and rename
};

// The failure for a system error code, one table per platform (failure.cc).
// Both builds give the same failure for the same fault wherever the two
// systems tell it apart alike. The Windows table is built everywhere, so
// that one test holds the two side by side.
#ifndef _WIN32
Err FailureOfErrno(FileOp op, int error);
#endif
Err FailureOfWindowsError(FileOp op, uint32_t error);

}  // namespace tapestrel
