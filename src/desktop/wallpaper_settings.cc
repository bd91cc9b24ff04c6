#include "desktop/wallpaper_settings.h"

#include "platform/windows_api.h"
#include "run/declares.h"
#include "runtime/failure/checked.h"

namespace tapestrel {
namespace {

constexpr REGSAM kAccess = KEY_QUERY_VALUE | KEY_SET_VALUE |
                           KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS |
                           KEY_NOTIFY | KEY_CREATE_LINK;

// The text with its terminating null.
LSTATUS SetText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(text.c_str()),
                        Narrow<int32_t>(text.size() + 1));
}

}  // namespace

void RecordWallpaperSettings(ResumeNext& rule, const std::string& Style) {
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
  if (rule.test([&] { return Style == kStyleTiled; }))
    rule([&] { result = Narrow<int16_t>(SetText(key, "TileWallpaper", "1")); });
  else
    rule([&] { result = Narrow<int16_t>(SetText(key, "TileWallpaper", "0")); });
  rule([&] { RegCloseKey(key); });
}

}  // namespace tapestrel
