#include "desktop/wallpaper_settings.h"

#include "platform/windows_api.h"
#include "run/declares.h"
#include "runtime/failure/checked.h"

#ifdef _WIN32
#include "runtime/files/input_file.h"
#endif

namespace tapestrel {
namespace {

constexpr REGSAM kAccess = KEY_QUERY_VALUE | KEY_SET_VALUE |
                           KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS |
                           KEY_NOTIFY | KEY_CREATE_LINK;

// The text with its terminating null. The registry would keep a text
// holding a NUL whole, a value no reader takes for the path: it is refused
// as the save refuses such a name, and the value keeps what it held.
LSTATUS SetText(HKEY key, const char* name, const std::string& text) {
  if (text.find('\0') != std::string::npos) Raise(Err::kBadFileNameOrNumber);
  return RegSetValueExA(key, name, 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(text.c_str()),
                        Narrow<int32_t>(text.size() + 1));
}

#ifdef _WIN32
// Whether a bitmap, the new one or the one kept, is at `path` to be shown.
bool BitmapAt(const std::string& path) {
  char magic[2] = {};
  try {
    InputFile file;
    file.Open(path);
    return file.Read(magic, sizeof magic) == sizeof magic && magic[0] == 'B' &&
           magic[1] == 'M';
  } catch (const Failure&) {
    return false;
  }
}
#endif

}  // namespace

void RecordWallpaperSettings(ResumeNext& rule, const std::string& Style,
                             bool saved) {
  HKEY key{};
  int16_t result = 0;
  rule([&] {
    result = Narrow<int16_t>(RegOpenKeyExA(
        HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, kAccess, &key));
  });
  if (rule.test([&] { return result != ERROR_SUCCESS; })) return;
  rule([&] {
    result = Narrow<int16_t>(SetText(key, "Wallpaper", WallpaperPath));
  });
  // Where the save failed, the old bitmap is kept, and the flag that
  // describes it with it: the new picture's would tile or centre a picture
  // no one chose that way.
  if (rule.test([&] { return saved; })) {
    if (rule.test([&] { return Style == kStyleTiled; }))
      rule([&] {
        result = Narrow<int16_t>(SetText(key, "TileWallpaper", "1"));
      });
    else
      rule([&] {
        result = Narrow<int16_t>(SetText(key, "TileWallpaper", "0"));
      });
  }
  rule([&] { RegCloseKey(key); });
#ifdef _WIN32
  // The desktop shows what the settings hold only from the next logon
  // unless asked; asked so, it shows the bitmap now and leaves the registry
  // as it is. (On Linux the registry tells the running desktop itself, as
  // the key closes.)
  if (rule.test([&] { return BitmapAt(WallpaperPath); }))
    rule([&] {
      SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, WallpaperPath.data(),
                            SPIF_SENDWININICHANGE);
    });
#endif
}

}  // namespace tapestrel
