// LXQt's and LXDE's settings edited as their programs read them: only the
// wallpaper's keys change, every other byte stays.
#include "platform/linux/pcmanfm_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tapestrel {
namespace {

// Runs the settings editor over a table of small texts held in memory and compares each whole
// result byte for byte, so a changed line end, space or neighbouring key fails the case. The path
// and the mode are the same throughout; only the dialect and the text before the edit vary.
constexpr char kPath[] = "/p/w.bmp";
// The LXQt cases expect the path in quotes, the LXDE cases expect it bare.
const std::string kQtPicture = "Wallpaper=\"/p/w.bmp\"";

// An after of nullopt means the editor must decline the edit and give no text, which differs from
// giving the text back unchanged.
struct EditCase {
  const char* name;
  PcmanfmSettings settings;
  std::string before;
  std::optional<std::string> after;
};

// A key that is present is rewritten where it stands, keeping its indentation and its own line
// end. A missing key is added at the end of its group, before any blank lines there, or before an
// entry that would swallow it, such as a last value ending in a backslash. If the group appears
// twice, a missing key goes into the later one.
TEST(PcmanfmSettings, OnlyTheWallpaperKeysChange) {
  const auto lxqt = PcmanfmSettings::kLxqt;
  const auto lxde = PcmanfmSettings::kLxde;
  const std::string pic = kQtPicture;
  const EditCase cases[] = {
      {"each line keeps its own line end", lxqt,
       "[Desktop]\r\nWallpaper=/old.png\nWallpaperMode=stretch\r\n"
       "BgColor=#000000\r\n",
       "[Desktop]\r\n" + pic + "\nWallpaperMode=tile\r\nBgColor=#000000\r\n"},
      {"an added line ends as the line before it", lxqt,
       "[Desktop]\r\nBgColor=#000000\r\n\r\n[System]\nTerminal=x\n",
       "[Desktop]\r\nBgColor=#000000\r\n" + pic +
           "\r\nWallpaperMode=tile\r\n\r\n[System]\nTerminal=x\n"},
      {"no line end is added at the end", lxqt,
       "[Desktop]\nWallpaperMode=center\nWallpaper=/old.png",
       "[Desktop]\nWallpaperMode=tile\n" + pic},
      {"keys added after a last line without a line end", lxqt,
       "[Desktop]\nBgColor=#000000",
       "[Desktop]\nBgColor=#000000\n" + pic + "\nWallpaperMode=tile"},
      // Qt reads a backslash before a line end as going on to the next
      // line: the old Wallpaper line is part of Foo's value, and the key
      // is added where Qt reads it.
      {"a value ending in a backslash takes the next line", lxqt,
       "[Desktop]\nFoo=C:\\\nWallpaper=/old.png\nWallpaperMode=stretch\n",
       "[Desktop]\nFoo=C:\\\nWallpaper=/old.png\nWallpaperMode=tile\n" + pic +
           "\n"},
      {"a last value ending in a backslash would take an added line", lxqt,
       "[Desktop]\nWallpaperMode=center\nFoo=C:\\",
       "[Desktop]\nWallpaperMode=tile\n" + pic + "\nFoo=C:\\"},
      {"a quote left open runs on to the end", lxqt,
       "[Desktop]\nBgColor=#000000\nBar=\"open\n[System]\nTerminal=x\n",
       "[Desktop]\nBgColor=#000000\n" + pic +
           "\nWallpaperMode=tile\nBar=\"open\n[System]\nTerminal=x\n"},
      {"a quoted value over lines hides a key", lxqt,
       "[Desktop]\nFoo=\"a\nWallpaper=/x\"\nWallpaperMode=center\n",
       "[Desktop]\nFoo=\"a\nWallpaper=/x\"\nWallpaperMode=tile\n" + pic + "\n"},
      {"a comment after a value stays", lxqt,
       "[Desktop]\nWallpaper=/old.png ;mine\n",
       "[Desktop]\n" + pic + ";mine\nWallpaperMode=tile\n"},
      {"spaces around the key", lxqt, "[Desktop]\n  Wallpaper = /old.png\n",
       "[Desktop]\n  " + pic + "\nWallpaperMode=tile\n"},
      {"a group named twice", lxqt,
       "[Desktop]\nWallpaper=/a\n[Other]\nk=v\n[Desktop]\nBgColor=#000\n",
       "[Desktop]\n" + pic +
           "\n[Other]\nk=v\n[Desktop]\nBgColor=#000\n"
           "WallpaperMode=tile\n"},
      {"a group added at the end", lxqt, "[Behavior]\nX=1\n",
       "[Behavior]\nX=1\n[Desktop]\n" + pic + "\nWallpaperMode=tile\n"},
      {"no group can be added after a quote left open", lxqt,
       "[Behavior]\nX=\"open", std::nullopt},
      {"an empty file", lxqt, "",
       "[Desktop]\n" + pic + "\nWallpaperMode=tile\n"},
      {"a byte-order mark", lxqt, "\xef\xbb\xbf[Desktop]\nWallpaper=/a\n",
       "\xef\xbb\xbf[Desktop]\n" + pic + "\nWallpaperMode=tile\n"},
      {"as it should be already", lxqt,
       "[Desktop]\n" + pic + "\nWallpaperMode=tile\n",
       "[Desktop]\n" + pic + "\nWallpaperMode=tile\n"},
      {"a key file's own line ends", lxde,
       "[*]\r\nwallpaper_mode=crop\r\nwallpaper0=/a\r\nwallpaper=/b",
       "[*]\r\nwallpaper_mode=tile\r\nwallpaper0=/p/w.bmp\r\n"
       "wallpaper=/p/w.bmp"},
      // A key file knows no continued lines.
      {"a key file's backslash at a line end", lxde,
       "[*]\nfoo=C:\\\nwallpaper=/b\n",
       "[*]\nfoo=C:\\\nwallpaper=/p/w.bmp\nwallpaper_mode=tile\n"},
      {"a key file's keys added before its blank lines", lxde,
       "[*]\ndesktop_bg=#000000\n\n[fm]\nwallpaper=/not/this.png\n",
       "[*]\ndesktop_bg=#000000\nwallpaper=/p/w.bmp\nwallpaper_mode=tile\n"
       "\n[fm]\nwallpaper=/not/this.png\n"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are optionals, so a refusal where text was expected fails, and so does text where
    // a refusal was expected.
    EXPECT_EQ(EditPcmanfmSettings(c.settings, c.before, kPath, "tile"),
              c.after);
  }
}

}  // namespace
}  // namespace tapestrel
