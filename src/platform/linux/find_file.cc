// FindFirstFileA / FindClose where Windows is not at hand: answers whether at
// least one directory entry matches, with * and ? in the last component.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/windows_api.h"

namespace {

struct FindHandle {
  int unused = 0;
};

// Bytes in the UTF-8 character at `i`: a lead byte and its continuation
// bytes, or one stray byte.
size_t CharAt(std::string_view s, size_t i) {
  size_t n = 1;
  while (n < 4 && i + n < s.size() &&
         (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80)
    ++n;
  return static_cast<unsigned char>(s[i]) >= 0xC0 ? n : 1;
}

// As Windows matches: `*` any run of characters, `?` one character, and
// every other character, `[`, `]` and `\` too, only itself.
bool Matches(std::string_view pattern, std::string_view name) {
  constexpr size_t kNone = std::string_view::npos;
  size_t p = 0, n = 0, star = kNone, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += CharAt(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != kNone) {
      // The last `*` takes one more character; try the rest from there.
      resume += CharAt(name, resume);
      n = resume;
      p = star;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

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
    if (Matches(pattern, entry->d_name)) {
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
