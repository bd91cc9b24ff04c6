#include "e2e/whole_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/bmp.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"
#include "support/tree_snapshot.h"

namespace tapestrel::test {
namespace {

constexpr uint32_t kBackground = 0xFFFFFF;  // the window background colour

std::string Expand(Runner& runner, const std::string& dir,
                   const std::string& bitmap, std::string text) {
  size_t at;
  while ((at = text.find("{wall}")) != std::string::npos)
    text.replace(at, 6, bitmap);
  for (char& ch : text)
    if (ch == '/') ch = runner.Separator();
  while ((at = text.find("{dir}")) != std::string::npos)
    text.replace(at, 5, runner.ProgramPath(dir));
  return text;
}

int Fold(int v, int n) { return v < n ? v : 2 * n - 1 - v; }

void ExpectBitmap(const std::string& path, const PictureSpec& from, bool tile) {
  Bmp bmp = ReadBmp(path);
  ASSERT_TRUE(bmp.valid) << bmp.error;
  int w = tile ? 2 * (from.width - 1) : from.width;
  int h = tile ? 2 * (from.height - 2) : from.height;
  ASSERT_EQ(bmp.width, w);
  ASSERT_EQ(bmp.height, h);
  EXPECT_EQ(bmp.bits_per_pixel, 24);
  ExpectedPicture expected(from, kBackground);
  int wrong = 0;
  for (int y = 0; y < h && wrong < 5; ++y)
    for (int x = 0; x < w && wrong < 5; ++x) {
      int sx = tile ? Fold(x, from.width - 1) : x;
      int sy = tile ? Fold(y, from.height - 2) : y;
      uint32_t want = expected.at(sx, sy);
      uint32_t got = bmp.pixels[static_cast<size_t>(y) * w + x];
      if (got != want) {
        ++wrong;
        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << std::hex
                      << got << " want " << want;
      }
    }
}

// The header alone: the pixels of a tile of a billion bytes are not read.
void ExpectTileSize(const std::string& path, const PictureSpec& from) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[26] = {};
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(h), sizeof h)) << path;
  auto le32 = [&](int at) {
    return static_cast<int32_t>(h[at] | h[at + 1] << 8 | h[at + 2] << 16 |
                                static_cast<uint32_t>(h[at + 3]) << 24);
  };
  EXPECT_EQ(h[0], 'B');
  EXPECT_EQ(h[1], 'M');
  const int64_t width = 2 * (from.width - 1), height = 2 * (from.height - 2);
  EXPECT_EQ(le32(18), width);
  EXPECT_EQ(le32(22), height);
  const int64_t stride = (3 * width + 3) / 4 * 4;
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)),
            54 + stride * height);
}

const PictureSpec* Find(const WholeRunCase& c, const std::string& name) {
  for (const PictureSpec& p : c.pictures)
    if (p.name == name) return &p;
  return nullptr;
}

// The bitmap's path in the case's folder: its own name, or one that makes
// the path as the program names it `length` characters long, in folders of
// at most 151 characters, as every file system takes them.
std::string BitmapName(Runner& runner, const std::string& dir,
                       const WholeRunCase& c) {
  if (c.wallpaper_length == 0) return c.bitmap_name;
  const size_t prefix = runner.ProgramPath(dir).size() + 1;
  const size_t length = static_cast<size_t>(c.wallpaper_length);
  if (length < prefix + 8) {
    ADD_FAILURE() << "the case's folder is longer than " << length;
    return c.bitmap_name;
  }
  size_t rest = length - prefix;
  std::string name;
  for (; rest > 200; rest -= 151) name += std::string(150, 'f') + "/";
  return name + std::string(rest - 4, 'w') + ".bmp";
}

// The list file's bytes: its lines in the program's code page, or as
// UTF-16 after the mark.
std::string ListBytes(Runner& runner, const WholeRunCase& c,
                      const std::string& text) {
  if (c.list_form == ListForm::kCodePage)
    return c.list_head + runner.InCodePage(text) + c.list_tail;
  return c.list_head +
         Utf16Bytes(u"\uFEFF" + Utf16Units(text),
                    c.list_form == ListForm::kUtf16Be) +
         c.list_tail;
}

}  // namespace

std::vector<std::string> ParseReports(const std::string& err) {
  std::vector<std::string> reports;
  const std::string head = "Tapestrel [";
  size_t at = err.find(head);
  while (at != std::string::npos) {
    size_t next = err.find("\n" + head, at);
    size_t end = next == std::string::npos ? err.size() : next;
    std::string block =
        err.substr(at + head.size() - 1, end - at - head.size() + 1);
    if (!block.empty() && block.back() == '\n') block.pop_back();
    size_t colon = block.find("]: ");
    if (colon != std::string::npos) block.replace(colon, 3, "] ");
    reports.push_back(block);
    at = next == std::string::npos ? next : next + 1;
  }
  return reports;
}

void CheckWholeRun(Runner& runner, const WholeRunCase& c) {
  TempDir dir;
  std::string d = dir.path().string();
  runner.UseCodePage(c.code_page);
  const std::string bitmap = BitmapName(runner, d, c);
  const std::string wall = dir / bitmap;
  std::filesystem::create_directories(
      std::filesystem::path(wall).parent_path());
  for (const PictureSpec& p : c.pictures) {
    std::filesystem::create_directories((dir.path() / p.name).parent_path());
    MakePicture(p, dir / p.name);
  }
  const PictureSpec old{bitmap, "bmp", 5, 4};
  if (c.old_bitmap) MakePicture(old, wall);
  std::string old_bytes = c.old_bitmap ? ReadFile(wall) : "";

  if (c.old_bitmap_read_only)
    std::filesystem::permissions(wall, std::filesystem::perms(0444));

  std::string list_path = dir / "list.txt";
  if (c.list_is == ListIs::kFolder) {
    std::filesystem::create_directory(dir / "list");
    list_path = dir / "list";
  } else {
    std::string text;
    for (size_t i = 0; i < c.list.size(); ++i)
      text += Expand(runner, d, bitmap, c.list[i]) +
              (i + 1 < c.list.size() ? c.line_end : "");
    dir.Write("list.txt", ListBytes(runner, c, text));
  }
  if (c.list_is == ListIs::kHole)
    std::filesystem::resize_file(list_path, uintmax_t{2} << 30);
  if (c.list_is == ListIs::kWildcard) list_path = dir / "li*.txt";

  const TreeSnapshot before = SnapshotTree(d);
  runner.ResetSettings();
  if (c.wallpaper_before)
    runner.PutSetting(
        "Wallpaper",
        runner.InCodePage(Expand(runner, d, bitmap, *c.wallpaper_before)));
  if (c.tile_before) runner.PutSetting("TileWallpaper", *c.tile_before);
  RunOutcome out = runner.Run(runner.ProgramPath(list_path));
  EXPECT_EQ(out.signal, 0);
  EXPECT_EQ(out.exit_status, c.exit_status);
  EXPECT_EQ(out.reports, c.reports);

  switch (c.bitmap) {
    case BitmapIs::kAbsent:
      EXPECT_FALSE(std::filesystem::exists(wall));
      break;
    case BitmapIs::kOld:
      EXPECT_EQ(ReadFile(wall), old_bytes);
      break;
    case BitmapIs::kPlain:
    case BitmapIs::kTile:
      ASSERT_NE(Find(c, c.from), nullptr);
      ExpectBitmap(wall, *Find(c, c.from), c.bitmap == BitmapIs::kTile);
      break;
    case BitmapIs::kTileSize:
      ASSERT_NE(Find(c, c.from), nullptr);
      ExpectTileSize(wall, *Find(c, c.from));
      break;
  }
  // Nothing but the bitmap changed, and nothing was left beside it.
  std::set<std::string> may_change;
  if (c.bitmap == BitmapIs::kPlain || c.bitmap == BitmapIs::kTile ||
      c.bitmap == BitmapIs::kTileSize)
    may_change.insert(bitmap);
  for (const std::string& path : ChangedEntries(before, SnapshotTree(d)))
    EXPECT_TRUE(may_change.count(path)) << "changed: " << path;

  std::optional<std::string> wallpaper = runner.Setting("Wallpaper");
  if (c.wallpaper) {
    EXPECT_EQ(wallpaper,
              runner.InCodePage(Expand(runner, d, bitmap, *c.wallpaper)));
  } else {
    EXPECT_EQ(wallpaper, std::nullopt);
  }
  EXPECT_EQ(runner.Setting("TileWallpaper"), c.tile);
}

}  // namespace tapestrel::test
