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
// The same failure as a run reports it on its standard error.
inline std::string Warning(int number, const char* text) {
  return "[warning] " + Shown(number, text);
}

inline const std::string kOverflow = Warning(6, "Overflow");
inline const std::string kOutOfMemory = Warning(7, "Out of memory");
inline const std::string kBadFileNumber = Warning(52, "Bad file name or number");
inline const std::string kFileNotFound = Warning(53, "File not found");
inline const std::string kDeviceIo = Warning(57, "Device I/O error");
inline const std::string kInputPastEnd = Warning(62, "Input past end of file");
inline const std::string kPermission = Warning(70, "Permission denied");
inline const std::string kPathFileAccess = Warning(75, "Path/File access error");
inline const std::string kPathNotFound = Warning(76, "Path not found");
inline const std::string kInvalidPicture = Warning(481, "Invalid picture");

}  // namespace tapestrel::test
