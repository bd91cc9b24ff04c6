// Names and numbers the test families check against, written once.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/failure/failure.h"

namespace tapestrel::test {

// The desktop settings' key, as the hive names it.
inline constexpr const char* kDesktopKey =
    "HKEY_CURRENT_USER\\Control Panel\\Desktop";

// A failure's number, as a run reports it.
inline int32_t Number(Err err) { return MakeFailure(err).number; }

// A failure as it is shown: number and text are written here literally, so
// that a test checks the program's own table rather than repeating it.
inline std::string Shown(int number, const char* text) {
  return "Error " + std::to_string(number) + " '" + text + "'";
}
// The same failure as a run reports it on its standard error. Made when
// asked, not at start-up: a child whose address space is limited must not
// find its parent's allocations grown by them.
inline std::string Warning(int number, const char* text) {
  return "[warning] " + Shown(number, text);
}

inline std::string Overflow() { return Warning(6, "Overflow"); }
inline std::string OutOfMemory() { return Warning(7, "Out of memory"); }
inline std::string BadFileNumber() {
  return Warning(52, "Bad file name or number");
}
inline std::string FileNotFound() { return Warning(53, "File not found"); }
inline std::string DeviceIo() { return Warning(57, "Device I/O error"); }
inline std::string InputPastEnd() {
  return Warning(62, "Input past end of file");
}
inline std::string PermissionDenied() {
  return Warning(70, "Permission denied");
}
inline std::string PathFileAccess() {
  return Warning(75, "Path/File access error");
}
inline std::string PathNotFound() { return Warning(76, "Path not found"); }
inline std::string InvalidPicture() { return Warning(481, "Invalid picture"); }

}  // namespace tapestrel::test
