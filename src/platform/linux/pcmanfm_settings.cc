#include "platform/linux/pcmanfm_settings.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tapestrel {
namespace {

constexpr size_t kNone = std::string_view::npos;

// One line as its program's reader takes it.
struct Line {
  size_t start;   // its first byte, after the blanks the reader skips
  size_t end;     // after its last: before its comment and line end
  size_t equals;  // its first '=' outside quotes; kNone when it has none
  size_t next;    // where the reader goes on: after its comment and line end
  // A line end follows it (and its comment), so a line added at `next` is
  // read as a line of its own. Without one, the line is the text's last.
  bool ended;
  // For a last line: a line end and a line added after it are read as one
  // more line. Not so where a quote or a backslash of its is still open.
  bool closable;
};

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Where what follows a line end at `at` begins (Qt's "\r\n" is one end).
size_t AfterLineEnd(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
    return at + 2;
  return at + 1;
}

// The next line of Qt's settings format from `at`, as QSettings reads it:
// blanks and line ends skipped; a line ends at a line end outside quotes,
// or at a ';' outside quotes, which begins a comment to the end of the
// line; a backslash takes the character after it, a line end too, so a
// value ending in a backslash goes on to the next line, and a quote left
// open runs on over line ends. False at the text's end.
bool ReadQtLine(std::string_view text, size_t at, Line& line) {
  const size_t n = text.size();
  size_t start = at;
  while (start < n &&
         (text[start] == ' ' || text[start] == '\t' || IsLineEnd(text[start])))
    ++start;
  if (start == n) return false;
  line = {start, start, kNone, n, false, true};
  size_t i = start;
  bool quoted = false;
  if (text[start] != ';') {
    while (i < n) {
      const char c = text[i];
      if (!quoted && (IsLineEnd(c) || c == ';')) break;
      ++i;
      if (c == '=' && !quoted && line.equals == kNone) line.equals = i - 1;
      if (c == '"') quoted = !quoted;
      if (c == '\\') {
        if (i == n) {
          line.closable = false;
          break;
        }
        const char taken = text[i++];
        if (i < n && ((taken == '\n' && text[i] == '\r') ||
                      (taken == '\r' && text[i] == '\n')))
          ++i;
      }
    }
    line.end = i;
    if (quoted) line.closable = false;
  }
  // A comment runs to the next line end, whatever it holds.
  size_t comment = i;
  if (comment < n && text[comment] == ';')
    while (comment < n && !IsLineEnd(text[comment])) ++comment;
  if (comment < n) {
    line.ended = true;
    line.next = AfterLineEnd(text, comment);
  }
  return true;
}

bool IsKeyFileBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The next line of a GLib key file from `at` that is not blank: lines end
// at '\n', a '\r' before it belongs to the line end, and nothing carries a
// line on.
bool ReadKeyFileLine(std::string_view text, size_t at, Line& line) {
  const size_t n = text.size();
  while (at < n) {
    const size_t line_end = text.find('\n', at);
    size_t end = line_end == kNone ? n : line_end;
    if (end > at && text[end - 1] == '\r') --end;
    size_t start = at;
    while (start < end && IsKeyFileBlank(text[start])) ++start;
    at = line_end == kNone ? n : line_end + 1;
    if (start == end) continue;
    const size_t equals = text.substr(start, end - start).find('=');
    line = {start,
            end,
            equals == kNone ? kNone : start + equals,
            at,
            line_end != kNone,
            true};
    return true;
  }
  return false;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// QSettings' INI quoting: read back as the one string whatever it holds
// (a bare comma would make a list), and anything not ASCII as \x escapes,
// which Qt reads whatever its codec. It never ends in a backslash.
std::string QtValue(const std::string& path) {
  std::string out = "\"";
  glong units = 0;
  gunichar2* utf16 =
      g_utf8_to_utf16(path.c_str(), -1, nullptr, &units, nullptr);
  bool after_escape = false;
  for (glong i = 0; i < units; ++i) {
    gunichar2 c = utf16[i];
    if (c >= 0x80 || c < 0x20 ||
        (after_escape && IsHex(static_cast<char>(c)))) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%04x", c);
      out += escaped;
      after_escape = true;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
    after_escape = false;
  }
  g_free(utf16);
  return out + "\"";
}

// GKeyFile's escapes.
std::string KeyFileValue(const std::string& path) {
  std::string out;
  for (const char* c = path.c_str(); *c; ++c) {
    if (*c == '\\')
      out += "\\\\";
    else if (*c == '\n')
      out += "\\n";
    else if (*c == '\t')
      out += "\\t";
    else if (*c == '\r')
      out += "\\r";
    else if (*c == ' ' && out.empty())
      out += "\\s";
    else
      out += *c;
  }
  return out;
}

struct Format {
  bool (*read)(std::string_view text, size_t at, Line& line);
  // A group's name ends at the line's first ']' (Qt), or its last (GLib).
  bool name_to_last_bracket;
  const char* group;
  const char* picture_key;
  const char* style_key;
  bool numbered_pictures;  // also pictureN=, one per workspace
  std::string (*encode)(const std::string& path);
};

constexpr Format kFormats[] = {
    {ReadQtLine, false, "Desktop", "Wallpaper", "WallpaperMode", false,
     QtValue},
    {ReadKeyFileLine, true, "*", "wallpaper", "wallpaper_mode", true,
     KeyFileValue},
};

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == kNone) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// The group a line opens: between its '[' and a ']' after, blanks
// dropped. None for a line that opens no group.
std::optional<std::string_view> GroupOf(const Format& format,
                                        std::string_view text,
                                        const Line& line) {
  if (text[line.start] != '[') return std::nullopt;
  const std::string_view body = text.substr(line.start, line.end - line.start);
  const size_t close =
      format.name_to_last_bracket ? body.rfind(']') : body.find(']');
  return Trimmed(body.substr(1, close == kNone ? kNone : close - 1));
}

std::string_view KeyOf(std::string_view text, const Line& line) {
  size_t end = line.equals;
  while (end > line.start && (text[end - 1] == ' ' || text[end - 1] == '\t'))
    --end;
  return text.substr(line.start, end - line.start);
}

bool IsNumberedPicture(std::string_view key, std::string_view picture_key) {
  if (key.size() <= picture_key.size() || !key.starts_with(picture_key))
    return false;
  return key.substr(picture_key.size()).find_first_not_of("0123456789") ==
         kNone;
}

std::string_view LineEndOf(std::string_view text, const Line& line) {
  size_t at = line.end;
  while (at < text.size() && !IsLineEnd(text[at])) ++at;
  return text.substr(at, AfterLineEnd(text, at) - at);
}

struct Change {
  size_t from, to;
  std::string text;
};

}  // namespace

std::optional<std::string> EditPcmanfmSettings(PcmanfmSettings settings,
                                               std::string_view text,
                                               const std::string& path,
                                               const char* mode) {
  const Format& format = kFormats[static_cast<int>(settings)];
  const std::string picture =
      std::string(format.picture_key) + "=" + format.encode(path);
  const std::string style = std::string(format.style_key) + "=" + mode;

  // Qt skips a byte-order mark.
  size_t at =
      settings == PcmanfmSettings::kLxqt && text.starts_with("\xef\xbb\xbf")
          ? 3
          : 0;
  std::vector<Line> lines;
  for (Line line; format.read(text, at, line); at = line.next) {
    lines.push_back(line);
    if (!line.ended) break;
  }

  std::vector<Change> changes;
  bool in_group = false, set_picture = false, set_style = false;
  const Line* group_end = nullptr;  // the last line of the last such group
  for (const Line& line : lines) {
    if (std::optional<std::string_view> group = GroupOf(format, text, line)) {
      in_group = *group == format.group;
      if (in_group) group_end = &line;
      continue;
    }
    if (!in_group) continue;
    group_end = &line;
    if (line.equals == kNone) continue;
    const std::string_view key = KeyOf(text, line);
    if (key == format.picture_key ||
        (format.numbered_pictures &&
         IsNumberedPicture(key, format.picture_key))) {
      changes.push_back(
          {line.start, line.end, std::string(key) + "=" + format.encode(path)});
      set_picture = set_picture || key == format.picture_key;
    } else if (key == format.style_key) {
      changes.push_back({line.start, line.end, style});
      set_style = true;
    }
  }

  std::vector<std::string> missing;
  if (!group_end) missing.push_back(std::string("[") + format.group + "]");
  if (!set_picture) missing.push_back(picture);
  if (!set_style) missing.push_back(style);
  if (missing.size() > (group_end ? 0u : 1u)) {
    // Added lines end as the line before them does, else as the text's
    // first line does.
    std::string_view line_end = "\n";
    for (const Line& line : lines)
      if (line.ended) {
        line_end = LineEndOf(text, line);
        break;
      }
    const Line* after = group_end       ? group_end
                        : lines.empty() ? nullptr
                                        : &lines.back();
    std::string block;
    if (after == nullptr || after->ended) {
      if (after) line_end = LineEndOf(text, *after);
      for (const std::string& line : missing)
        block += line + std::string(line_end);
      const size_t place = after ? after->next : text.size();
      // Before the blank lines a group ends with, or at a text without
      // lines, after all it holds.
      changes.push_back({place, place, block});
    } else if (after->closable) {
      // The text ends without a line end, and goes on doing so.
      for (const std::string& line : missing)
        block += std::string(line_end) + line;
      changes.push_back({text.size(), text.size(), block});
    } else if (group_end && !GroupOf(format, text, *after)) {
      // A value Qt reads to the text's end: the keys go before its line,
      // which the line before it ended.
      for (const std::string& line : missing)
        block += line + std::string(line_end);
      changes.push_back({after->start, after->start, block});
    } else {
      return std::nullopt;
    }
  }

  // An addition goes ahead of a change at the same place.
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) {
              return a.from != b.from ? a.from < b.from : a.to < b.to;
            });
  std::string out;
  size_t done = 0;
  for (const Change& change : changes) {
    out.append(text.substr(done, change.from - done));
    out += change.text;
    done = change.to;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace tapestrel
