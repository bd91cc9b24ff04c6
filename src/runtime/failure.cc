#include "runtime/failure.h"

namespace tapestrel {
namespace {

struct Entry {
  Err err;
  int32_t number;
  const char* description;
};

constexpr Entry kCatalogue[] = {
    {Err::kOverflow, 6, "Overflow"},
    {Err::kOutOfMemory, 7, "Out of memory"},
    {Err::kSubscriptOutOfRange, 9, "Subscript out of range"},
    {Err::kBadFileNameOrNumber, 52, "Bad file name or number"},
    {Err::kFileNotFound, 53, "File not found"},
    {Err::kDeviceIo, 57, "Device I/O error"},
    {Err::kInputPastEnd, 62, "Input past end of file"},
    {Err::kPermissionDenied, 70, "Permission denied"},
    {Err::kPathFileAccess, 75, "Path/File access error"},
    {Err::kPathNotFound, 76, "Path not found"},
    {Err::kInvalidPicture, 481, "Invalid picture"},
};

}  // namespace

Failure MakeFailure(Err err) {
  for (const Entry& e : kCatalogue) {
    if (e.err == err) return Failure{e.number, e.description};
  }
  return Failure{5, "Invalid procedure call or argument"};
}

void Raise(Err err) { throw MakeFailure(err); }

}  // namespace tapestrel
