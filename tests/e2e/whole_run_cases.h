// One table of whole runs, driven natively (headless) and under Wine.
// In file-list lines and expected texts, "{dir}" stands for the case's own
// folder and "/" for the platform's path separator.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/constants.h"
#include "support/test_pictures.h"

namespace tapestrel::test {

enum class BitmapIs {
  kAbsent,    // no wallpaper bitmap afterwards
  kOld,       // the bitmap from before the run, untouched
  kPlain,     // `from` at its own size
  kTile,      // the mirror tile of `from`
  kTileSize,  // a bitmap of the mirror tile's size, too large to compare
};

enum class ListIs {
  kFile,      // list.txt, holding `list`
  kFolder,    // a folder named as the file list
  kWildcard,  // list.txt, named by a pattern matching it
  kHole,      // list.txt of two gigabytes that are all one hole
};

enum class ListForm {
  kCodePage,  // the lines in the system's code page
  kUtf16Le,   // UTF-16 after its mark, as Notepad's "Unicode" saves it
  kUtf16Be,
};

struct WholeRunCase {
  const char* name = "";
  std::vector<PictureSpec> pictures = {};
  std::vector<std::string> list = {};  // the file list's lines
  BitmapIs bitmap = BitmapIs::kPlain;
  std::string from = {};                  // the picture the bitmap is made of
  std::vector<std::string> reports = {};  // "[warning] ..." or "[error] ..."
  int exit_status = 0;
  // The settings after the run; nothing: absent.
  std::optional<std::string> wallpaper = "{dir}/wall.bmp";
  std::optional<std::string> tile = {};
  ListIs list_is = ListIs::kFile;
  bool old_bitmap = false;  // a wallpaper bitmap exists before the run
  std::string line_end = "\r\n";
  std::string list_head = {};         // bytes before line 1
  bool old_bitmap_read_only = false;  // no write bit on the old bitmap
  // Every report comes while the list is read, before the work window.
  bool reports_before_window = false;
  // The settings before the run; nothing: absent.
  std::optional<std::string> wallpaper_before = {};
  std::optional<std::string> tile_before = {};
  ListForm list_form = ListForm::kCodePage;
  // The Windows program's ANSI code page, 1252 when 0. The case's texts are
  // UTF-8, written in that code page for it; natively they stay UTF-8.
  int code_page = 0;
  // The bitmap in {dir}, which "{wall}" names; its folders are made.
  std::string bitmap_name = "wall.bmp";
  // When set, "{wall}" names a bitmap whose path, as the program names it,
  // is this many characters long.
  int wallpaper_length = 0;
  std::string list_tail = {};  // bytes after the last line
};

// Test names print the case's name, not its bytes.
inline void PrintTo(const WholeRunCase& c, std::ostream* os) { *os << c.name; }

inline const PictureSpec kPng{"a.png", "png", 100, 80};

// 32,767 candidates of a.png (the most a pick takes), then the lines after.
inline std::vector<std::string> CandidatesBeyondTheCount(
    std::vector<std::string> after) {
  std::vector<std::string> list(32767 + 1, "t,{dir}/a.png");
  list.front() = "{dir}/wall.bmp";
  list.insert(list.end(), after.begin(), after.end());
  return list;
}

// A line 1 that can name no file (a NUL in it, or in a UTF-16 list a
// character the code page lacks): refused by the save and again by the
// settings, which keep what they held; no bitmap is written.
inline WholeRunCase Line1NamingNoFile(const char* name,
                                      const std::string& line1,
                                      ListForm form = ListForm::kUtf16Le) {
  return {.name = name,
          .pictures = {kPng},
          .list = {line1, "t,{dir}/a.png"},
          .bitmap = BitmapIs::kOld,
          .reports = {BadFileNumber(), BadFileNumber()},
          .exit_status = 1,
          .wallpaper = "{dir}/old.bmp",
          .tile = "0",
          .old_bitmap = true,
          .wallpaper_before = "{dir}/old.bmp",
          .tile_before = "0",
          .list_form = form};
}

inline const std::vector<WholeRunCase>& WholeRunCases() {
  static const std::vector<WholeRunCase> cases = {
      {.name = "PlainPng",
       .pictures = {kPng},
       .list = {"{dir}/wall.bmp", "{dir}/a.png"},
       .from = "a.png",
       .tile = "0"},
      {.name = "PlainBmpTiled",
       .pictures = {{"a.bmp", "bmp", 33, 17}},
       .list = {"{dir}/wall.bmp", "t,{dir}/a.bmp"},
       .from = "a.bmp",
       .tile = "1"},
      {.name = "UpperCaseT",
       .pictures = {{"a.gif", "gif", 21, 9}},
       .list = {"{dir}/wall.bmp", "T,  {dir}/a.gif  "},
       .from = "a.gif",
       .tile = "1"},
      {.name = "MirrorPng",
       .pictures = {kPng},
       .list = {"{dir}/wall.bmp", "m,{dir}/a.png"},
       .bitmap = BitmapIs::kTile,
       .from = "a.png",
       .tile = "1"},
      {.name = "MirrorUpperCaseLongStyle",
       .pictures = {{"a.gif", "gif", 31, 12}},
       .list = {"{dir}/wall.bmp", "Mirror , {dir}/a.gif"},
       .bitmap = BitmapIs::kTile,
       .from = "a.gif",
       .tile = "1"},
      {.name = "MirrorTwoByThree",
       .pictures = {{"a.bmp", "bmp", 2, 3}},
       .list = {"{dir}/wall.bmp", "m,{dir}/a.bmp"},
       .bitmap = BitmapIs::kTile,
       .from = "a.bmp",
       .tile = "1"},
      {.name = "SpaceBeforeStyleIsPlainUntiled",
       .pictures = {kPng},
       .list = {"{dir}/wall.bmp", " m,{dir}/a.png"},
       .from = "a.png",
       .tile = "0"},
      {.name = "OtherLetterIsPlainUntiled",
       .pictures = {kPng},
       .list = {"{dir}/wall.bmp", "x,{dir}/a.png"},
       .from = "a.png",
       .tile = "0"},
      {.name = "IconMaskShowsTheBackground",
       .pictures = {{"a.ico", "ico", 32, 32}},
       .list = {"{dir}/wall.bmp", "{dir}/a.ico"},
       .from = "a.ico",
       .tile = "0"},
      {.name = "PngAlphaOverTheBackground",
       .pictures = {{"a.png", "png-alpha", 40, 30}},
       .list = {"{dir}/wall.bmp", "{dir}/a.png"},
       .from = "a.png",
       .tile = "0"},
      {.name = "OnlyExistingCandidateIsPicked",
       .pictures = {{"b.bmp", "bmp", 12, 10}},
       .list = {"{dir}/wall.bmp", "{dir}/gone1.png", "", "   ", "t,",
                "\t{dir}/b.bmp", "m,{dir}/b.bmp", "{dir}/gone2.png"},
       .bitmap = BitmapIs::kTile,
       .from = "b.bmp",
       .tile = "1",
       .line_end = "\n"},
      {.name = "PlainReplacesAnOldBitmapWhole",
       .pictures = {{"a.bmp", "bmp", 7, 5}},
       .list = {"{dir}/wall.bmp", "{dir}/a.bmp"},
       .from = "a.bmp",
       .tile = "0",
       .old_bitmap = true},
      {.name = "CandidateIsTheWallpaperItself",
       .pictures = {{"wall.bmp", "bmp", 9, 6}},
       .list = {"{dir}/wall.bmp", "{dir}/wall.bmp"},
       .from = "wall.bmp",
       .tile = "0"},
      {.name = "NotAPicturePlain",
       .pictures = {{"a.png", "text", 0, 0}},
       .list = {"{dir}/wall.bmp", "{dir}/a.png"},
       .bitmap = BitmapIs::kAbsent,
       .reports = {InvalidPicture()},
       .exit_status = 1,
       // No bitmap before, none after: the flag is left as it was.
       .tile = "1",
       .tile_before = "1"},
      {.name = "NotAPictureMirrorKeepsTheOldBitmap",
       .pictures = {{"a.png", "text", 0, 0}},
       .list = {"{dir}/wall.bmp", "m,{dir}/a.png"},
       .bitmap = BitmapIs::kOld,
       .reports = {InvalidPicture()},
       .exit_status = 1,
       // The old plain bitmap stays, untiled.
       .tile = "0",
       .old_bitmap = true,
       .tile_before = "0"},
      {.name = "MirrorOnePixelWideKeepsTheOldBitmap",
       .pictures = {{"a.bmp", "bmp", 1, 9}},
       .list = {"{dir}/wall.bmp", "m,{dir}/a.bmp"},
       .bitmap = BitmapIs::kOld,
       .reports = {InvalidPicture()},
       .exit_status = 1,
       .old_bitmap = true},
      {.name = "WallpaperInAMissingFolder",
       .pictures = {kPng},
       .list = {"{dir}/none/wall.bmp", "{dir}/a.png"},
       .bitmap = BitmapIs::kAbsent,
       .reports = {PathNotFound()},
       .exit_status = 1,
       .wallpaper = "{dir}/none/wall.bmp"},
      {.name = "AllCandidatesMissing",
       .list = {"{dir}/wall.bmp", "m,{dir}/gone.png"},
       .bitmap = BitmapIs::kAbsent,
       .reports = {FileNotFound()},
       .exit_status = 1},
      {.name = "EmptyFileList",
       .list = {},
       .bitmap = BitmapIs::kAbsent,
       .reports = {InputPastEnd(), FileNotFound()},
       .exit_status = 1,
       .wallpaper = ""},
      {.name = "FileListIsAFolder",
       .bitmap = BitmapIs::kAbsent,
       .reports = {PathFileAccess(), BadFileNumber(), FileNotFound()},
       .exit_status = 1,
       .wallpaper = "",
       .list_is = ListIs::kFolder},
      {.name = "FileListIsAWildcard",
       // Windows refuses the name, elsewhere it is a name that is missing.
       .list = {"{dir}/wall.bmp", "{dir}/a.png"},
       .bitmap = BitmapIs::kAbsent,
       .reports = {FileNotFound(), BadFileNumber(), FileNotFound()},
       .exit_status = 1,
       .wallpaper = "",
       .list_is = ListIs::kWildcard},
      {.name = "FileListOfTwoGigabytesWithoutALineEnd",
       // Line 1 is longer than any path: reported, never held whole.
       .bitmap = BitmapIs::kAbsent,
       .reports = {Overflow(), FileNotFound()},
       .exit_status = 1,
       .wallpaper = "",
       .list_is = ListIs::kHole},
      // Each candidate past the 32,767th overflows the count, and takes no
      // part in the pick; the count is set once more after the list is
      // read, adding the last line when it is a candidate, which overflows
      // again.
      {.name = "Candidates32768GiveTwoOverflows",
       .pictures = {kPng, {"b.png", "png", 30, 20}},
       .list = CandidatesBeyondTheCount({"{dir}/b.png"}),
       .from = "a.png",
       .reports = {Overflow(), Overflow()},
       .exit_status = 1,
       .tile = "1",
       .reports_before_window = true},
      {.name = "Candidates32770GiveFourOverflows",
       .pictures = {kPng, {"b.png", "png", 30, 20}},
       .list = CandidatesBeyondTheCount(
           {"{dir}/b.png", "{dir}/b.png", "{dir}/b.png"}),
       .from = "a.png",
       .reports = std::vector<std::string>(4, Overflow()),
       .exit_status = 1,
       .tile = "1",
       .reports_before_window = true},
      {.name = "Candidates32768ThenAMissingOneGiveOneOverflow",
       .pictures = {kPng, {"b.png", "png", 30, 20}},
       .list = CandidatesBeyondTheCount({"{dir}/b.png", "{dir}/gone.png"}),
       .from = "a.png",
       .reports = {Overflow()},
       .exit_status = 1,
       .tile = "1",
       .reports_before_window = true},
      {.name = "Utf8MarkIsNoPartOfLine1",
       .pictures = {kPng},
       .list = {"{dir}/wall.bmp", "t,{dir}/a.png"},
       .from = "a.png",
       .tile = "1",
       .list_head = "\xEF\xBB\xBF"},
      {.name = "BracketsAreNoWildcards",
       // Accepted as the pattern matches a[1].png; the loader then finds no
       // file of that name.
       .pictures = {{"a[1].png", "png", 10, 8}},
       .list = {"{dir}/wall.bmp", "t,{dir}/a[1]*.png"},
       .bitmap = BitmapIs::kAbsent,
       .reports = {FileNotFound()},
       .exit_status = 1},
      {.name = "ReadOnlyWallpaperIsKept",
       .pictures = {kPng},
       .list = {"{dir}/wall.bmp", "{dir}/a.png"},
       .bitmap = BitmapIs::kOld,
       .reports = {PermissionDenied()},
       .exit_status = 1,
       // The old tile stays tiled.
       .tile = "1",
       .old_bitmap = true,
       .old_bitmap_read_only = true,
       .tile_before = "1"},
      // The bitmap the text before the NUL names is left alone.
      Line1NamingNoFile("Line1HoldingANulIsNeverStored",
                        std::string("{dir}/wall.bmp\0.txt", 19),
                        ListForm::kCodePage),
  };
  return cases;
}

}  // namespace tapestrel::test
