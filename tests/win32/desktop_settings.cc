// Reads and clears the two desktop settings the program writes, inside the
// Wine prefix, byte for byte (reg.exe shows neither the type's bytes nor the
// terminating null).
//
// Usage: desktop_settings get NAME   prints "absent" or "TYPE HEX-BYTES"
//        desktop_settings clear      removes Wallpaper and TileWallpaper
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kKey[] = "Control Panel\\Desktop";

int Get(const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    std::puts("absent");
    return 0;
  }
  DWORD type = 0, size = 0;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  std::vector<BYTE> data(size);
  if (r == ERROR_SUCCESS && size > 0)
    r = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    std::puts("absent");
    return 0;
  }
  std::printf("%lu ", type);
  for (DWORD i = 0; i < size; ++i) std::printf("%02x", data[i]);
  std::puts("");
  return 0;
}

int Clear() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return 1;
  RegDeleteValueA(key, "Wallpaper");
  RegDeleteValueA(key, "TileWallpaper");
  RegCloseKey(key);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "get") == 0) return Get(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "clear") == 0) return Clear();
  std::fputs("usage: desktop_settings get NAME | clear\n", stderr);
  return 64;
}
