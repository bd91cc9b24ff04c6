// LXQt's and LXDE's desktop settings as text: pcmanfm-qt's settings.conf,
// in Qt's settings format, and pcmanfm's desktop-items-N.conf, a GLib key
// file. Each is read line by line as its program reads it, and only the
// wallpaper's keys change; every other byte stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tapestrel {

enum class PcmanfmSettings { kLxqt, kLxde };

// `text` with its wallpaper keys naming `path` in the mode `mode` (its
// program's word, "tile" or "center"): each key replaced where its program
// reads it, in every group of the name, or else added at the end of the
// last such group, or with the group at the text's end. A replaced line
// keeps its own line end; an added one takes that of the line before it,
// and the text gains no line end at its end that it did not have. Where Qt
// reads the group's last line on to the text's end (a quote left open, a
// last backslash), the keys go before that line. None when the group is to
// be added after such a line, where nothing added would be read as added.
std::optional<std::string> EditPcmanfmSettings(PcmanfmSettings settings,
                                               std::string_view text,
                                               const std::string& path,
                                               const char* mode);

}  // namespace tapestrel
