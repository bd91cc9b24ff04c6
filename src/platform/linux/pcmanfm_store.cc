// LXQt's pcmanfm-qt and LXDE's pcmanfm draw the desktop from their own
// settings files, read when they start. Only profiles the user already has
// are changed, one line at a time, so every other key and comment stays as
// it was.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/store_writers.h"

namespace tapestrel {
namespace {

struct SettingsFile {
  const char* folder;  // under the user's config folder, one profile each
  bool (*is_file)(const std::string& name);
  const char* group;
  const char* picture_key;
  const char* style_key;
  bool numbered_pictures;  // also pictureN=, one per workspace
  std::string (*encode)(const std::string& path);
};

bool IsQtSettings(const std::string& name) { return name == "settings.conf"; }

bool IsDesktopItems(const std::string& name) {
  return name.rfind("desktop-items-", 0) == 0 && name.size() > 19 &&
         name.compare(name.size() - 5, 5, ".conf") == 0;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// QSettings' INI quoting: read back as the one string whatever it holds
// (a bare comma would make a list), and anything not ASCII as \x escapes,
// which Qt reads whatever its codec.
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

constexpr SettingsFile kFiles[] = {
    {"pcmanfm-qt", IsQtSettings, "Desktop", "Wallpaper", "WallpaperMode", false,
     QtValue},
    {"pcmanfm", IsDesktopItems, "*", "wallpaper", "wallpaper_mode", true,
     KeyFileValue},
};

// The key of a "key=value" line, spaces around it dropped; empty for any
// other line.
std::string KeyOf(const std::string& line) {
  size_t equals = line.find('=');
  if (equals == std::string::npos) return "";
  size_t start = line.find_first_not_of(" \t");
  size_t end = line.find_last_not_of(" \t", equals - 1);
  if (start >= equals || end == std::string::npos) return "";
  return line.substr(start, end - start + 1);
}

bool IsNumberedPicture(const std::string& key, const char* picture_key) {
  std::string prefix = picture_key;
  if (key.size() <= prefix.size() || key.rfind(prefix, 0) != 0) return false;
  for (size_t i = prefix.size(); i < key.size(); ++i)
    if (key[i] < '0' || key[i] > '9') return false;
  return true;
}

// The file's lines with the group's picture and style set, added at the
// group's end where missing; the group added where there is none. Without
// a style the one there is kept.
std::string Edit(const std::string& text, const SettingsFile& file,
                 const std::string& picture, const char* style) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string header = std::string("[") + file.group + "]";
  std::string out;
  bool in_group = false, seen_group = false, set_picture = false,
       set_style = style == nullptr;
  size_t group_end = 0;  // after the group's last line that is not blank
  auto close_group = [&] {
    if (!in_group) return;
    std::string missing;
    if (!set_picture)
      missing += std::string(file.picture_key) + "=" + picture + "\n";
    if (!set_style) missing += std::string(file.style_key) + "=" + style + "\n";
    out.insert(group_end, missing);
    in_group = false;
  };
  for (const std::string& line : lines) {
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '[') {
      close_group();
      in_group = line.substr(first, line.find_last_not_of(" \t\r") - first +
                                        1) == header;
      seen_group = seen_group || in_group;
    } else if (in_group) {
      std::string key = KeyOf(line);
      if (key == file.picture_key ||
          (file.numbered_pictures &&
           IsNumberedPicture(key, file.picture_key))) {
        out += key + "=" + picture + "\n";
        set_picture = set_picture || key == file.picture_key;
        group_end = out.size();
        continue;
      }
      if (key == file.style_key && style) {
        out += key + "=" + style + "\n";
        set_style = true;
        group_end = out.size();
        continue;
      }
    }
    out += line + "\n";
    if (in_group && first != std::string::npos) group_end = out.size();
  }
  close_group();
  if (!seen_group) {
    out += header + "\n";
    in_group = true;
    group_end = out.size();
    close_group();
  }
  return out;
}

// Replaces the file whole: a temporary file beside it, then a rename, so
// the desktop never reads half of it.
void Replace(const std::string& path, const struct stat& info,
             const std::string& text) {
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool ok = fchmod(fd, info.st_mode & 07777) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0)
    unlink(temporary.c_str());
}

void Update(const std::string& path, const SettingsFile& file,
            const DesktopWallpaper& wallpaper) {
  // Only a regular file of the user's own: a link is not followed.
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != geteuid())
    return;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return;
  const char* style = !wallpaper.style                             ? nullptr
                      : *wallpaper.style == WallpaperStyle::kTiled ? "tile"
                                                                   : "center";
  Replace(path, info,
          Edit(text.str(), file, file.encode(*wallpaper.path), style));
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

}  // namespace

void WritePcmanfmStores(const DesktopWallpaper& wallpaper) {
  // These files hold a plain path, which needs to be UTF-8.
  if (!wallpaper.path) return;
  const std::string config = g_get_user_config_dir();
  for (const SettingsFile& file : kFiles) {
    const std::string folder = config + "/" + file.folder;
    for (const std::string& profile : Entries(folder))
      for (const std::string& name : Entries(folder + "/" + profile))
        if (file.is_file(name))
          Update(folder + "/" + profile + "/" + name, file, wallpaper);
  }
}

}  // namespace tapestrel
