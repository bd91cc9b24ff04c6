#include "runtime/failure/failure.h"

#include <new>

#ifndef _WIN32
#include <cerrno>
#endif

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

struct SystemError {
  uint32_t code;
  Err read;     // FileOp::kOpenToRead
  Err replace;  // FileOp::kReplace
};

// GetLastError() codes, by number: the same table serves every build.
constexpr SystemError kWindowsErrors[] = {
    {2, Err::kFileNotFound, Err::kPathNotFound},   // FILE_NOT_FOUND
    {3, Err::kFileNotFound, Err::kPathNotFound},   // PATH_NOT_FOUND
    {15, Err::kFileNotFound, Err::kPathNotFound},  // INVALID_DRIVE
    {53, Err::kFileNotFound, Err::kPathNotFound},  // BAD_NETPATH
    {67, Err::kFileNotFound, Err::kPathNotFound},  // BAD_NET_NAME
    // Wildcards and other characters no Windows name may hold; elsewhere
    // such a name is legal and simply absent.
    {123, Err::kFileNotFound, Err::kPathNotFound},   // INVALID_NAME
    {267, Err::kFileNotFound, Err::kPathNotFound},   // DIRECTORY
    {1921, Err::kFileNotFound, Err::kPathNotFound},  // CANT_RESOLVE_FILENAME
    // FILENAME_EXCED_RANGE
    {206, Err::kFileNotFound, Err::kBadFileNameOrNumber},
    {5, Err::kPermissionDenied, Err::kPermissionDenied},   // ACCESS_DENIED
    {19, Err::kPermissionDenied, Err::kPermissionDenied},  // WRITE_PROTECT
    {32, Err::kPermissionDenied, Err::kPermissionDenied},  // SHARING_VIOLATION
    {33, Err::kPermissionDenied, Err::kPermissionDenied},  // LOCK_VIOLATION
    {8, Err::kOutOfMemory, Err::kOutOfMemory},             // NOT_ENOUGH_MEMORY
    {14, Err::kOutOfMemory, Err::kOutOfMemory},            // OUTOFMEMORY
    {23, Err::kDeviceIo, Err::kDeviceIo},                  // CRC
    {29, Err::kDeviceIo, Err::kDeviceIo},                  // WRITE_FAULT
    {30, Err::kDeviceIo, Err::kDeviceIo},                  // READ_FAULT
    {39, Err::kDeviceIo, Err::kDeviceIo},                  // HANDLE_DISK_FULL
    {112, Err::kDeviceIo, Err::kDeviceIo},                 // DISK_FULL
};

#ifndef _WIN32
constexpr SystemError kErrnoErrors[] = {
    {ENOENT, Err::kFileNotFound, Err::kPathNotFound},
    {ENOTDIR, Err::kFileNotFound, Err::kPathNotFound},
    // A loop of links names nothing, as Windows' CANT_RESOLVE_FILENAME.
    {ELOOP, Err::kFileNotFound, Err::kPathNotFound},
    {ENAMETOOLONG, Err::kFileNotFound, Err::kBadFileNameOrNumber},
    {EACCES, Err::kPermissionDenied, Err::kPermissionDenied},
    {EPERM, Err::kPermissionDenied, Err::kPermissionDenied},
    {EROFS, Err::kPermissionDenied, Err::kPermissionDenied},
    {ETXTBSY, Err::kPermissionDenied, Err::kPermissionDenied},
    {ENOMEM, Err::kOutOfMemory, Err::kOutOfMemory},
    {EIO, Err::kDeviceIo, Err::kDeviceIo},
    {ENOSPC, Err::kDeviceIo, Err::kDeviceIo},
    {EDQUOT, Err::kDeviceIo, Err::kDeviceIo},
    {EFBIG, Err::kDeviceIo, Err::kDeviceIo},
};
#endif

template <size_t N>
Err Look(const SystemError (&table)[N], FileOp op, uint32_t code) {
  for (const SystemError& e : table) {
    if (e.code == code) return op == FileOp::kReplace ? e.replace : e.read;
  }
  return Err::kPathFileAccess;
}

}  // namespace

#ifndef _WIN32
Err FailureOfErrno(FileOp op, int error) {
  return Look(kErrnoErrors, op, static_cast<uint32_t>(error));
}
#endif

Err FailureOfWindowsError(FileOp op, uint32_t error) {
  return Look(kWindowsErrors, op, error);
}

Failure MakeFailure(Err err) {
  for (const Entry& e : kCatalogue) {
    if (e.err == err) return Failure{e.number, e.description};
  }
  return Failure{5, "Invalid procedure call or argument"};
}

void Raise(Err err) { throw MakeFailure(err); }

std::exception_ptr CurrentFailure() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return std::make_exception_ptr(MakeFailure(Err::kOutOfMemory));
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace tapestrel
