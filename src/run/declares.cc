#include "run/declares.h"
#include "platform/windows_api.h"

namespace tapestrel {

std::string WallpaperPath;

bool FileExists(const std::string& name) {
  // No file name holds a NUL; the C call would see only the text before it.
  if (name.find('\0') != std::string::npos) return false;
  WIN32_FIND_DATAA data{};
  HANDLE found = FindFirstFileA(name.c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) return false;
  FindClose(found);
  return true;
}

}  // namespace tapestrel
