// FindFirstFileA / FindClose where Windows is not at hand: answers whether at
// least one directory entry matches, with * and ? in the last component.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/windows_api.h"

namespace {

struct FindHandle {
  int unused = 0;
};

bool MatchesAny(const std::string& name) {
  size_t slash = name.rfind('/');
  std::string folder =
      slash == std::string::npos ? "." : name.substr(0, slash + 1);
  std::string pattern =
      slash == std::string::npos ? name : name.substr(slash + 1);
  if (folder.find_first_of("*?") != std::string::npos) return false;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (fnmatch(pattern.c_str(), entry->d_name, 0) == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Called for every line of a long file list: a plain name costs one lstat.
bool Exists(const char* name) {
  if (!name || !*name) return false;
  if (name[std::strlen(name) - 1] == '/') return false;
  if (std::strpbrk(name, "*?") != nullptr) return MatchesAny(name);
  struct stat st;
  return lstat(name, &st) == 0;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR name, WIN32_FIND_DATAA* data) {
  if (!Exists(name)) return INVALID_HANDLE_VALUE;
  if (data) {
    const char* base = std::strrchr(name, '/');
    std::strncpy(data->cFileName, base ? base + 1 : name,
                 sizeof data->cFileName - 1);
  }
  return new FindHandle;
}

BOOL FindClose(HANDLE find) {
  if (!find || find == INVALID_HANDLE_VALUE) return 0;
  delete static_cast<FindHandle*>(find);
  return 1;
}
