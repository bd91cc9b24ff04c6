// Whole runs of what a Windows user's lists, names and paths hold: lists
// saved as UTF-16, names with characters beyond ASCII (double-byte ones whose
// second byte is a backslash's, in code pages 932 and 936), and bitmap paths
// near the system's limit. Driven natively and under Wine like the main
// table; natively the same names are UTF-8.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "e2e/whole_run_cases.h"

namespace tapestrel::test {

// A case's name made at run time, kept for the program's life.
inline const char* CaseName(std::string name) {
  static std::deque<std::string> names;
  return names.emplace_back(std::move(name)).c_str();
}

// Three runs in a double-byte code page, each with `last` (a character
// whose second byte is 0x5C there) ending a name: the bitmap's, its
// folder's, a picture's. Names written in the list in the code page, and
// once more in a UTF-16 list.
inline std::vector<WholeRunCase> TrailBytePathCases(const char* name,
                                                    int code_page,
                                                    const std::string& last) {
  const std::string folder = "\xE8\x83\x8C\xE6\x99\xAF" + last;  // 背景
  const std::string photo = "\xE5\x86\x99\xE7\x9C\x9F" + last;   // 写真
  const PictureSpec picture{photo, "png", 30, 20};
  const std::string n = name;
  return {
      {.name = CaseName(n + "BitmapName"),
       .pictures = {kPng},
       .list = {"{dir}/{wall}", "t,{dir}/a.png"},
       .from = "a.png",
       .wallpaper = "{dir}/{wall}",
       .tile = "1",
       .code_page = code_page,
       .bitmap_name = folder},
      {.name = CaseName(n + "BitmapFolder"),
       .pictures = {kPng},
       .list = {"{dir}/{wall}", "{dir}/a.png"},
       .from = "a.png",
       .wallpaper = "{dir}/{wall}",
       .tile = "0",
       .code_page = code_page,
       .bitmap_name = folder + "/wall.bmp"},
      {.name = CaseName(n + "PictureName"),
       .pictures = {picture},
       .list = {"{dir}/wall.bmp", "m,{dir}/" + photo},
       .bitmap = BitmapIs::kTile,
       .from = photo,
       .tile = "1",
       .code_page = code_page},
      {.name = CaseName(n + "Utf16List"),
       .pictures = {{folder + "/" + photo, "bmp", 12, 9}},
       .list = {"{dir}/{wall}", "{dir}/" + folder + "/" + photo},
       .from = folder + "/" + photo,
       .wallpaper = "{dir}/{wall}",
       .tile = "0",
       .list_form = ListForm::kUtf16Le,
       .code_page = code_page,
       .bitmap_name = folder + "/" + folder},
  };
}

// A bitmap path of `length` characters, written over an old bitmap.
inline WholeRunCase LongBitmapPath(int length) {
  return {
      .name = CaseName("BitmapPathOf" + std::to_string(length) + "Characters"),
      .pictures = {kPng},
      .list = {"{dir}/{wall}", "{dir}/a.png"},
      .from = "a.png",
      .wallpaper = "{dir}/{wall}",
      .tile = "0",
      .old_bitmap = true,
      .wallpaper_length = length};
}

inline std::vector<WholeRunCase> PathCases() {
  const PictureSpec b{"b.png", "png", 30, 20};
  std::vector<WholeRunCase> cases = {
      {.name = "Utf16LeListIsRead",
       .pictures = {kPng},
       .list = {"{dir}/wall.bmp", "t,{dir}/a.png"},
       .from = "a.png",
       .tile = "1",
       .list_form = ListForm::kUtf16Le},
      {.name = "Utf16BeListWithLoneCrLineEnds",
       .pictures = {kPng},
       .list = {"{dir}/wall.bmp", "{dir}/gone.png", "m,{dir}/a.png", ""},
       .bitmap = BitmapIs::kTile,
       .from = "a.png",
       .tile = "1",
       .line_end = "\r",
       .list_form = ListForm::kUtf16Be},
      // Characters of code page 1252 (and of the console's, 437).
      {.name = "Utf16ListWithNamesBeyondAscii",
       .pictures = {{"Fotos/caf\xC3\xA9 cr\xC3\xA8me.png", "png", 20, 12}},
       .list = {"{dir}/{wall}", "t, {dir}/Fotos/caf\xC3\xA9 cr\xC3\xA8me.png"},
       .from = "Fotos/caf\xC3\xA9 cr\xC3\xA8me.png",
       .wallpaper = "{dir}/{wall}",
       .tile = "1",
       .line_end = "\n",
       .list_form = ListForm::kUtf16Le,
       .bitmap_name = "\xC3\x9C"
                      "ber/Hintergrund \xC3\xBC.bmp"},
      // No look-alike is taken for what the code page lacks: not L for Ł,
      // nor a for the full-width ａ, nor the wildcard '?' for either, nor
      // for a surrogate without its pair. Each would be picked and tiled.
      // Natively the names are whole, and name no file.
      {.name = "Utf16CharactersWithoutTheirOwnFindNoLookAlike",
       .pictures = {{"Lukasz.png", "png", 10, 8},
                    kPng,
                    {"ab.png", "png", 9, 7}},
       .list = {"{dir}/wall.bmp", "m,{dir}/\xC5\x81ukasz.png",
                "m,{dir}/\xEF\xBD\x81.png", "m,{dir}/a\xED\xA0\x80.png"},
       .bitmap = BitmapIs::kAbsent,
       .reports = {FileNotFound()},
       .exit_status = 1,
       .list_form = ListForm::kUtf16Le},
      // A last byte of its own is half a character, in the last line.
      {.name = "Utf16ListWithAnOddByteCount",
       .pictures = {b},
       .list = {"{dir}/wall.bmp", "m,{dir}/b.png"},
       .bitmap = BitmapIs::kAbsent,
       .reports = {FileNotFound()},
       .exit_status = 1,
       .list_form = ListForm::kUtf16Le,
       .list_tail = "g"},
      // Line 1 names no file: refused by the save and by the settings,
      // which keep what they held.
      Line1NamingNoFile("Utf16Line1WithALoneSurrogateKeepsTheSettings",
                        "{dir}/wall\xED\xA0\x80.bmp"),
  };
  // Legal bitmap paths up to the A calls' limit, 259 characters and its
  // terminating null. (Longer ones Windows refuses and Linux takes: each
  // runner's own table.)
  for (int length : {248, 255, 259}) cases.push_back(LongBitmapPath(length));
  for (const auto& more :
       {TrailBytePathCases("CodePage932", 932, "\xE8\xA1\xA8"),   // 表 95 5C
        TrailBytePathCases("CodePage936", 936, "\xE4\xB9\x97")})  // 乗 81 5C
    cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

}  // namespace tapestrel::test
