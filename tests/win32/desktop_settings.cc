// Reads, writes and clears the two desktop settings the program writes,
// inside the Wine prefix, byte for byte (reg.exe shows neither the type's
// bytes nor the terminating null), and the wallpaper the desktop was last
// told to show.
//
// Usage: desktop_settings get NAME        prints "absent" or "TYPE HEX-BYTES"
//        desktop_settings set NAME TEXT   stores TEXT as REG_SZ
//        desktop_settings clear           removes Wallpaper and TileWallpaper,
//                                         and tells the desktop to show none
//        desktop_settings shown           prints "shown " and the path the
//                                         desktop shows
//        desktop_settings hold FILE       makes FILE.up, then waits,
//                                         windowless, while FILE is there
//                                         (two minutes at most), so that a
//                                         desktop it was started in stays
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

int Set(const char* name, const char* text) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return 1;
  const LONG r =
      RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                     static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? 0 : 1;
}

// The desktop is told, as the program tells it, without the registry: what
// it shows is held apart from the settings until the session ends.
int Clear() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return 1;
  RegDeleteValueA(key, "Wallpaper");
  RegDeleteValueA(key, "TileWallpaper");
  RegCloseKey(key);
  char none[] = "";
  return SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, none,
                               SPIF_SENDWININICHANGE)
             ? 0
             : 1;
}

int Shown() {
  char path[MAX_PATH + 1] = {};
  if (!SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof path, path, 0))
    return 1;
  std::printf("shown %s\n", path);
  return 0;
}

// Its desktop is there once it runs: it says so in FILE.up.
int Hold(const char* file) {
  HANDLE up = CreateFileA((std::string(file) + ".up").c_str(), GENERIC_WRITE, 0,
                          nullptr, CREATE_ALWAYS, 0, nullptr);
  if (up == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(up);
  for (int i = 0; i < 6000; ++i) {
    if (GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES) return 0;
    Sleep(20);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "get") == 0) return Get(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "set") == 0)
    return Set(argv[2], argv[3]);
  if (argc == 2 && std::strcmp(argv[1], "clear") == 0) return Clear();
  if (argc == 2 && std::strcmp(argv[1], "shown") == 0) return Shown();
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
  std::fputs(
      "usage: desktop_settings get NAME | set NAME TEXT | clear | shown | "
      "hold FILE\n",
      stderr);
  return 64;
}
