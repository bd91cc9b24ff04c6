// Whole runs on bad input: broken file lists, pictures, wallpaper paths and
// hives. Each ends by itself with the reports the failure rule gives, never
// by a signal, leaves the old bitmap whole unless it wrote a new one, and
// never touches what the hive holds beyond the two desktop values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/whole_run.h"
#include "support/bmp.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/constants.h"
#include "support/hive.h"
#include "support/hostile_pictures.h"
#include "support/picture_files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tapestrel::test {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr const char* kColors = "HKEY_CURRENT_USER\\Control Panel\\Colors";

// ---- Pictures made byte by byte -------------------------------------------

Bytes PngEnd(Bytes out) {
  PngChunk(out, "IEND", {});
  return out;
}

// Greyscale zeros: each row a filter byte and `width` samples.
Bytes GreyPngOfZeros(uint32_t width, uint32_t height) {
  Bytes out = PngHeader(width, height, 0);
  PngChunk(out, "IDAT", ZlibZeros(uint64_t{width + 1} * height));
  return PngEnd(std::move(out));
}

Bytes HugeHeader(PictureKind kind) {
  constexpr uint32_t kSide = 100000;
  Bytes out;
  switch (kind) {
    case PictureKind::kPng:
      out = PngHeader(kSide, kSide, 2);
      PngChunk(out, "IDAT", ZlibZeros(64));
      return PngEnd(std::move(out));
    case PictureKind::kBmp:
      PutText(out, "BM");
      PutLe32(out, 54 + 64);
      PutLe32(out, 0);
      PutLe32(out, 54);
      PutLe32(out, 40);
      PutLe32(out, kSide);
      PutLe32(out, kSide);
      PutLe16(out, 1);
      PutLe16(out, 24);
      for (int i = 0; i < 6; ++i) PutLe32(out, 0);
      out.resize(out.size() + 64);
      return out;
    case PictureKind::kGif:  // the format's own limit, 65535
      PutText(out, "GIF89a");
      PutLe16(out, 0xFFFF);
      PutLe16(out, 0xFFFF);
      out.insert(out.end(), {0x00, 0, 0, 0x2C});
      for (int i = 0; i < 2; ++i) PutLe16(out, 0);
      PutLe16(out, 0xFFFF);
      PutLe16(out, 0xFFFF);
      out.insert(out.end(), {0x00, 0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B});
      return out;
    case PictureKind::kJpeg:  // likewise
      out = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0xFF, 0xFF,
             0xFF, 0xFF, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
      return out;
    case PictureKind::kIcon:
      out = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 24, 0};
      PutLe32(out, 40);
      PutLe32(out, 22);
      PutLe32(out, 40);
      PutLe32(out, 0xFFFF);
      PutLe32(out, 2 * 0xFFFF);
      PutLe16(out, 1);
      PutLe16(out, 24);
      for (int i = 0; i < 6; ++i) PutLe32(out, 0);
      return out;
  }
  return out;
}

std::string Garbage(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

std::string Repeat(const std::string& line, size_t times) {
  std::string s;
  s.reserve(line.size() * times);
  for (size_t i = 0; i < times; ++i) s += line;
  return s;
}

// ---- The scene of one run ---------------------------------------------------

// One folder holding the list, a picture a.png (6 x 4), an old wallpaper
// bitmap wall.bmp and a hive with the two values an earlier run left and
// others besides.
class Scene {
 public:
  Scene() {
    WriteBytes(dir_ / "a.png", Encode(PictureKind::kPng, Pattern(6, 4)));
    WriteBytes(dir_ / "wall.bmp", Encode(PictureKind::kBmp, Pattern(5, 3)));
    CreateHive(hive(), /*with_desktop_key=*/true);
    PutHiveValue(hive(), kDesktopKey, "Wallpaper", 1,
                 std::string("old.bmp\0", 8));
    PutHiveValue(hive(), kDesktopKey, "TileWallpaper", 1,
                 std::string("0\0", 2));
    PutHiveValue(hive(), kDesktopKey, "WallpaperStyle", 1,
                 std::string("2\0", 2));
    PutHiveKey(hive(), kColors);
    PutHiveValue(hive(), kColors, "Background", 1, std::string("0 0 0\0", 6));
  }

  std::string operator/(const std::string& name) const { return dir_ / name; }
  std::string root() const { return dir_.path().string(); }
  std::string hive() const { return dir_ / "config/tapestrel/registry.sqlite"; }
  void WriteBytes(const std::string& path, const Bytes& bytes) const {
    test::WriteBytes(path, bytes);
  }
  // The file list, line 1 the wallpaper path.
  void List(const std::string& text) { dir_.Write("list.txt", text); }
  void ListArgument(std::string path) { argument_ = std::move(path); }
  std::string argument() const { return argument_.value_or(dir_ / "list.txt"); }
  // The run is made unprivileged, by a user who owns everything in the
  // folder, so only what a case takes away is refused.
  void RunUnprivileged() {
    RequireReachable(dir_.path());
    const UserIds as = UnprivilegedChild().ids;
    unprivileged = true;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      EXPECT_EQ(lchown(entry.path().c_str(), as.uid, as.gid), 0);
    EXPECT_EQ(chown(dir_.path().c_str(), as.uid, as.gid), 0);
  }

  bool unprivileged = false;
  // Taken right before the run and let go after it. Last, as closing any
  // other descriptor of the hive in this process would drop SQLite's locks.
  std::function<std::shared_ptr<void>()> hold_during_run;

 private:
  ReachableDir dir_;  // for the unprivileged runs
  std::optional<std::string> argument_;
};

enum class HiveIs {
  // "Wallpaper" written, and "TileWallpaper" with a new bitmap; all else as
  // it was
  kRecorded,
  kUntouched,  // byte for byte as it was, nothing said about it
};

struct BadInput {
  std::string name;
  std::function<void(Scene&)> make;
  int exit_status;
  // Reports in order, each with how many times it comes in a row.
  std::vector<std::pair<std::string, int>> reports;
  // Of a.png's pattern, picked as "t,": "TileWallpaper" becomes 1. Else the
  // old bitmap stays and keeps its flag.
  bool new_bitmap = false;
  std::string old_bitmap = "wall.bmp";  // where the old bitmap is
  HiveIs hive = HiveIs::kRecorded;
  // None: kept as it was, as for a line 1 that no value can hold.
  std::optional<std::string> wallpaper = "{dir}/wall.bmp";
  // Run under an address-space limit of about 1 GB, as a list that could
  // grow without end would not fit in it.
  bool endless = false;
  std::string written = "wall.bmp";                 // where a new bitmap lands
  std::vector<std::pair<int, rlim_t>> limits = {};  // for the run alone
  bool stderr_unread = false;  // see ProcessOptions; its reports are lost
};

std::ostream& operator<<(std::ostream& os, const BadInput& c) {
  return os << c.name;
}

std::string Expand(const Scene& scene, std::string text) {
  const std::string dir = scene / "";
  for (size_t at; (at = text.find("{dir}/")) != std::string::npos;)
    text.replace(at, 6, dir);
  return text;
}

std::vector<std::string> Flatten(
    const std::vector<std::pair<std::string, int>>& runs) {
  std::vector<std::string> out;
  for (const auto& [text, count] : runs) out.insert(out.end(), count, text);
  return out;
}

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, RunEndsWithTheReportsTheRulesGive) {
  const BadInput& c = GetParam();
  Scene scene;
  scene.List(scene / "wall.bmp" + "\r\nt," + scene / "a.png" + "\r\n");
  HiveContents want = DumpHive(scene.hive());
  if (c.wallpaper)
    want.values[{kDesktopKey, "Wallpaper"}] = {
        1, Expand(scene, *c.wallpaper) + '\0'};
  if (c.new_bitmap)
    want.values[{kDesktopKey, "TileWallpaper"}] = {1, std::string("1\0", 2)};
  c.make(scene);
  const std::string old_path = scene / c.old_bitmap;
  const std::string old_bitmap = ReadFile(old_path);
  const std::string hive_bytes = ReadFile(scene.hive());
  const TreeSnapshot before = SnapshotTree(scene.root());

  ProcessOptions options = HeadlessRun(scene / "config");
  options.cwd = scene / "";
  options.unprivileged = scene.unprivileged;
  options.limits = c.limits;
  options.stderr_unread = c.stderr_unread;
  options.timeout_seconds = c.endless ? 30 : 120;  // generous bounds for "ends"
  std::shared_ptr<void> held =
      scene.hold_during_run ? scene.hold_during_run() : nullptr;
  std::vector<std::string> argv = {scene.unprivileged
                                       ? CopyForUnprivileged(TAPESTREL_BINARY)
                                       : TAPESTREL_BINARY,
                                   scene.argument()};
  // The sanitizers reserve terabytes of address space up front.
  if (c.endless && !kSanitized)
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", "ulimit -v 1000000 && exec \"$0\" \"$1\""});
  const ProcessResult r = RunProcess(argv, options);
  held.reset();

  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, c.exit_status);
  const std::vector<std::string> reports = ParseReports(r.err);
  const std::vector<std::string> want_reports = Flatten(c.reports);
  EXPECT_EQ(reports.size(), want_reports.size());
  if (reports.size() < 20)
    EXPECT_EQ(reports, want_reports);
  else
    EXPECT_TRUE(reports == want_reports) << r.err.substr(0, 2000);

  if (c.new_bitmap) {
    // Every picture the cases save is a.png's pattern.
    const Bmp bmp = ReadBmp(scene / "wall.bmp");
    ASSERT_TRUE(bmp.valid) << bmp.error;
    ASSERT_EQ(bmp.width, 6);
    ASSERT_EQ(bmp.height, 4);
    const Pixels pattern = Pattern(6, 4);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x)
        EXPECT_EQ(bmp.at(x, y), pattern.at(x, y) & 0xFFFFFF) << x << "," << y;
  } else {
    EXPECT_TRUE(ReadFile(old_path) == old_bitmap) << "the old bitmap changed";
  }

  if (c.hive == HiveIs::kUntouched) {
    EXPECT_TRUE(ReadFile(scene.hive()) == hive_bytes) << "the hive changed";
    EXPECT_FALSE(fs::exists(scene.hive() + "-journal"));
  } else {
    EXPECT_EQ(DumpHive(scene.hive()), want);
    EXPECT_EQ(CheckHiveIntegrity(scene.hive()), "ok");
  }

  // Nothing else changed anywhere in the scene, link targets included.
  std::set<std::string> may_change;
  if (c.new_bitmap) may_change.insert(c.written);
  if (c.hive == HiveIs::kRecorded)
    may_change.insert("config/tapestrel/registry.sqlite");
  for (const std::string& path :
       ChangedEntries(before, SnapshotTree(scene.root())))
    EXPECT_TRUE(may_change.count(path)) << "changed: " << path;
}

// ---- File lists
// ---------------------------------------------------------------

// A list that is no regular file, read under the address-space limit: it is
// refused at once, as a folder is, and the run goes on as for an empty list.
BadInput RefusedList(const char* name, std::function<void(Scene&)> make) {
  return {.name = name,
          .make = std::move(make),
          .exit_status = 1,
          .reports = {{PathFileAccess(), 1},
                      {BadFileNumber(), 1},
                      {FileNotFound(), 1}},
          .wallpaper = "",
          .endless = true};
}

const BadInput kFileLists[] = {
    // Line 1, up to its first line end, is recorded as it is.
    {.name = "BinaryGarbage",
     .make = [](Scene& s) { s.List(Garbage(4096, 7)); },
     .exit_status = 1,
     .reports = {{FileNotFound(), 1}},
     .wallpaper =
         Garbage(4096, 7).substr(0, Garbage(4096, 7).find_first_of("\r\n"))},
    {.name = "NulBytesInTheWallpaperPathAndACandidate",
     .make =
         [](Scene& s) {
           s.List(std::string("wall\0.bmp\r\nt,", 13) + s / "a.png" +
                  std::string("\0x\r\n", 4));
         },
     // Such names exist nowhere: the candidate is dropped, and line 1 is
     // never stored.
     .exit_status = 1,
     .reports = {{FileNotFound(), 1}, {BadFileNumber(), 1}},
     .wallpaper = std::nullopt},
    {.name = "InvalidUtf8NamesAreBytesOfTheirOwn",
     .make =
         [](Scene& s) {
           // Latin-1 names: "µm.png" begins with a stray continuation byte.
           std::rename((s / "a.png").c_str(), (s / "\xB5m.png").c_str());
           s.List(s / "wall.bmp" + "\r\n\xFF\xFE,\xC3(\r\nt,\xB5m.png\r\n");
         },
     .exit_status = 0,
     .reports = {},
     .new_bitmap = true},
    {.name = "OneLineOfTenMegabytes",
     .make =
         [](Scene& s) {
           s.List(s / "wall.bmp" + "\r\n" + std::string(10 << 20, 'x') +
                  ",y\r\nt," + s / "a.png");
         },
     .exit_status = 1,
     .reports = {{Overflow(), 1}},
     .new_bitmap = true},
    {.name = "AHundredThousandLinesOfMissingPictures",
     .make =
         [](Scene& s) {
           s.List(s / "wall.bmp" + "\r\n" + Repeat("t,missing.png\r\n", 99999) +
                  "t,a.png");
         },
     .exit_status = 0,
     .reports = {},
     .new_bitmap = true},
    {.name = "AHundredThousandAcceptedLines",
     // Past 32767 each line's count overflows, and the count rule once more.
     .make =
         [](Scene& s) {
           s.List(s / "wall.bmp" + "\r\n" + Repeat("t,a.png\r\n", 100000));
         },
     .exit_status = 1,
     .reports = {{Overflow(), 100000 - 32767 + 1}},
     .new_bitmap = true},
    {.name = "CarriageReturnsAlone",
     .make =
         [](Scene& s) {
           s.List(s / "wall.bmp" + "\rmissing.png\rt," + s / "a.png" + "\r");
         },
     .exit_status = 0,
     .reports = {},
     .new_bitmap = true},
    {.name = "AListThatIsAFolder",
     .make =
         [](Scene& s) {
           fs::create_directory(s / "folder");
           s.ListArgument(s / "folder");
         },
     .exit_status = 1,
     .reports = {{PathFileAccess(), 1},
                 {BadFileNumber(), 1},
                 {FileNotFound(), 1}},
     .wallpaper = ""},
    // Lists that never end, or never begin: each is refused at once, or its
    // one line passed over unread.
    RefusedList("TheZeroDevice", [](Scene& s) { s.ListArgument("/dev/zero"); }),
    RefusedList("TheFullDevice", [](Scene& s) { s.ListArgument("/dev/full"); }),
    RefusedList("ANamedPipeWithoutAWriter",
                [](Scene& s) {
                  ASSERT_EQ(mkfifo((s / "list.fifo").c_str(), 0644), 0);
                  s.ListArgument(s / "list.fifo");
                }),
    {.name = "TwoGigabytesOfHoleThenALine",
     .make =
         [](Scene& s) {
           s.List("");
           fs::resize_file(s / "list.txt", uintmax_t{2} << 30);
           std::ofstream(s / "list.txt", std::ios::binary | std::ios::app)
               << "\r\nt," << s / "a.png";
         },
     // Line 1 is passed over; the candidate after it is read and used, but
     // the wallpaper path is empty.
     .exit_status = 1,
     .reports = {{Overflow(), 1}, {PathNotFound(), 1}},
     .wallpaper = "",
     .endless = true},
    {.name = "ALoopOfLinks",
     .make =
         [](Scene& s) {
           fs::create_symlink("loop", s / "loop");
           s.ListArgument(s / "loop");
         },
     // As a picture that is such a loop.
     .exit_status = 1,
     .reports = {{FileNotFound(), 1},
                 {BadFileNumber(), 1},
                 {FileNotFound(), 1}},
     .wallpaper = ""},
    {.name = "AListWithoutReadPermission",
     .make =
         [](Scene& s) {
           chmod((s / "list.txt").c_str(), 0200);
           s.RunUnprivileged();
         },
     .exit_status = 1,
     .reports = {{PermissionDenied(), 1},
                 {BadFileNumber(), 1},
                 {FileNotFound(), 1}},
     .wallpaper = ""},
};
INSTANTIATE_TEST_SUITE_P(FileLists, BadInputTest,
                         ::testing::ValuesIn(kFileLists), [](const auto& info) {
                           return std::string(info.param.name);
                         });

// ---- Pictures
// -------------------------------------------------------------------

std::function<void(Scene&)> Picture(const std::string& name,
                                    std::function<Bytes()> bytes) {
  return [name, bytes](Scene& s) {
    s.WriteBytes(s / name, bytes());
    s.List(s / "wall.bmp" + "\r\nt," + s / name + "\r\n");
  };
}

Bytes Truncated(PictureKind kind) {
  Bytes b = Encode(kind, Pattern(24, 16));
  b.resize(b.size() / 2);
  return b;
}

BadInput PictureCase(const std::string& name, std::function<Bytes()> bytes,
                     const std::string& file, const std::string& report) {
  return {.name = name,
          .make = Picture(file, std::move(bytes)),
          .exit_status = 1,
          .reports = {{report, 1}}};
}

const BadInput kPictureRows[] = {
    PictureCase(
        "ZeroBytes", [] { return Bytes{}; }, "p.png", InvalidPicture()),
    // Each format's file cut in half: below.
    PictureCase(
        "TextWithAPictureExtension",
        [] { return Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}; },
        "p.png", InvalidPicture()),
    // The loader goes by the bytes: a PNG named .bmp is a PNG.
    {.name = "APngNamedBmp",
     .make = Picture("p.bmp",
                     [] { return Encode(PictureKind::kPng, Pattern(6, 4)); }),
     .exit_status = 0,
     .reports = {},
     .new_bitmap = true},
    // Each format claiming more than memory holds: below.
    // 3.6 GB of samples in a file of 22 MB.
    PictureCase(
        "PngInflatingToGigabytes", [] { return GreyPngOfZeros(60000, 60000); },
        "p.png", OutOfMemory()),
    {.name = "ANamedPipe",
     .make =
         [](Scene& s) {
           mkfifo((s / "p.png").c_str(), 0644);
           s.List(s / "wall.bmp" + "\r\nt," + s / "p.png" + "\r\n");
         },
     .exit_status = 1,
     .reports = {{PathFileAccess(), 1}}},
    {.name = "ALoopOfLinks",
     .make =
         [](Scene& s) {
           fs::create_symlink("p.png", s / "p.png");
           s.List(s / "wall.bmp" + "\r\nt," + s / "p.png" + "\r\n");
         },
     .exit_status = 1,
     .reports = {{FileNotFound(), 1}}},
};
// The rows above and, for every format, its file cut in half and one that
// claims ten gigapixels, or its largest size where its fields cannot say so.
std::vector<BadInput> PictureCases() {
  std::vector<BadInput> cases(std::begin(kPictureRows), std::end(kPictureRows));
  for (const PictureFormatRow& format : PictureFormats()) {
    const PictureKind kind = format.id;
    std::string name = format.name;
    name[0] = static_cast<char>(std::toupper(name[0]));
    const std::string file = std::string("p.") + format.extension;
    cases.push_back(PictureCase(
        "Truncated" + name, [kind] { return Truncated(kind); }, file,
        InvalidPicture()));
    const bool ten_gigapixels =
        kind == PictureKind::kPng || kind == PictureKind::kBmp;
    cases.push_back(PictureCase(
        name + (ten_gigapixels ? "ClaimingATenGigapixelPicture"
                               : "ClaimingItsLargestSize"),
        [kind] { return HugeHeader(kind); }, file, OutOfMemory()));
  }
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Pictures, BadInputTest,
                         ::testing::ValuesIn(PictureCases()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// ---- Wallpaper paths
// ------------------------------------------------------------

std::function<void(Scene&)> Wallpaper(const std::string& line1) {
  return [line1](Scene& s) {
    s.List(Expand(s, line1) + "\r\nt," + s / "a.png" + "\r\n");
  };
}

const BadInput kWallpaperPaths[] = {
    {.name = "Empty",
     .make = Wallpaper(""),
     .exit_status = 1,
     .reports = {{PathNotFound(), 1}},
     .wallpaper = ""},
    {.name = "InAMissingFolder",
     .make = Wallpaper("{dir}/missing/wall.bmp"),
     .exit_status = 1,
     .reports = {{PathNotFound(), 1}},
     .wallpaper = "{dir}/missing/wall.bmp"},
    {.name = "NamingAFolder",
     .make =
         [](Scene& s) {
           fs::create_directory(s / "folder");
           Wallpaper("{dir}/folder")(s);
         },
     .exit_status = 1,
     .reports = {{PathFileAccess(), 1}},
     .wallpaper = "{dir}/folder"},
    {.name = "InAReadOnlyFolder",
     .make =
         [](Scene& s) {
           fs::create_directory(s / "ro");
           fs::copy_file(s / "wall.bmp", s / "ro/wall.bmp");
           chmod((s / "ro").c_str(), 0555);
           s.RunUnprivileged();
           Wallpaper("{dir}/ro/wall.bmp")(s);
         },
     .exit_status = 1,
     .reports = {{PermissionDenied(), 1}},
     .old_bitmap = "ro/wall.bmp",
     .wallpaper = "{dir}/ro/wall.bmp"},
    // The Windows read-only attribute holds for every user.
    {.name = "ReadOnlyToRoot",
     .make = [](Scene& s) { chmod((s / "wall.bmp").c_str(), 0444); },
     .exit_status = 1,
     .reports = {{PermissionDenied(), 1}}},
    {.name = "ReadOnlyToItsOwner",
     .make =
         [](Scene& s) {
           s.RunUnprivileged();
           chmod((s / "wall.bmp").c_str(), 0444);
         },
     .exit_status = 1,
     .reports = {{PermissionDenied(), 1}}},
    {.name = "ALinkToAnotherFolder",
     .make =
         [](Scene& s) {
           fs::create_directory(s / "elsewhere");
           fs::rename(s / "wall.bmp", s / "elsewhere/wall.bmp");
           fs::create_symlink(s / "elsewhere/wall.bmp", s / "wall.bmp");
         },
     // The file it names is replaced; the link stays.
     .exit_status = 0,
     .reports = {},
     .new_bitmap = true,
     .written = "elsewhere/wall.bmp"},
    {.name = "AnotherUsersLinkInAFolderSharedByAll",
     .make =
         [](Scene& s) {
           fs::create_directory(s / "elsewhere");
           fs::rename(s / "wall.bmp", s / "elsewhere/wall.bmp");
           fs::create_directory(s / "shared");
           chmod((s / "shared").c_str(), 01777);
           fs::create_symlink(s / "elsewhere/wall.bmp", s / "shared/wall.bmp");
           EXPECT_EQ(lchown((s / "shared/wall.bmp").c_str(), Nobody().uid,
                            Nobody().gid),
                     0);
           Wallpaper("{dir}/shared/wall.bmp")(s);
         },
     .exit_status = 1,
     .reports = {{PermissionDenied(), 1}},
     .old_bitmap = "elsewhere/wall.bmp",
     .wallpaper = "{dir}/shared/wall.bmp"},
};
INSTANTIATE_TEST_SUITE_P(WallpaperPaths, BadInputTest,
                         ::testing::ValuesIn(kWallpaperPaths),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// ---- Hives
// ----------------------------------------------------------------------

// Holds an exclusive lock on the hive until the run has ended; the run waits
// its busy timeout out and gives up.
struct HiveLock {
  explicit HiveLock(const std::string& hive) {
    EXPECT_EQ(sqlite3_open(hive.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  ~HiveLock() {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  sqlite3* db = nullptr;
};

// A clean run whose settings are left alone without a word.
BadInput SilentHive(const char* name, std::function<void(Scene&)> make) {
  return {.name = name,
          .make = std::move(make),
          .exit_status = 0,
          .reports = {},
          .new_bitmap = true,
          .hive = HiveIs::kUntouched};
}

const BadInput kHives[] = {
    SilentHive("NotADatabase",
               [](Scene& s) {
                 std::string text = "not a database, but text\n";
                 s.WriteBytes(s.hive(), Bytes(text.begin(), text.end()));
               }),
    SilentHive("Truncated",
               [](Scene& s) {
                 for (int i = 0; i < 200; ++i)
                   PutHiveValue(s.hive(), kColors, "Value" + std::to_string(i),
                                1, std::string(100, 'v') + '\0');
                 fs::resize_file(s.hive(), fs::file_size(s.hive()) / 2);
               }),
    SilentHive("ReadOnly",
               [](Scene& s) {
                 s.RunUnprivileged();
                 chmod(s.hive().c_str(), 0444);
               }),
    // Root runs too: a link is never followed, to a file of root's or to
    // nothing, and nothing is made beside its target.
    SilentHive("ALinkToAnEmptyFileOfRoot",
               [](Scene& s) {
                 fs::create_directory(s / "etc");
                 s.WriteBytes(s / "etc/subuid", {});
                 fs::remove(s.hive());
                 fs::create_symlink(s / "etc/subuid", s.hive());
               }),
    SilentHive("ALinkToNothing",
               [](Scene& s) {
                 fs::create_directory(s / "etc");
                 fs::remove(s.hive());
                 fs::create_symlink(s / "etc/none", s.hive());
               }),
    SilentHive("ReadOnlyToRoot",
               [](Scene& s) { chmod(s.hive().c_str(), 0444); }),
    SilentHive("LockedByAnotherProcess",
               [](Scene& s) {
                 s.hold_during_run = [&s] {
                   return std::make_shared<HiveLock>(s.hive());
                 };
               }),
};
INSTANTIATE_TEST_SUITE_P(Hives, BadInputTest, ::testing::ValuesIn(kHives),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// ---- Signals
// --------------------------------------------------------------------

// A picture whose bitmap, plain (90 kB) or as a mirror tile (353 kB), is
// larger than the size limit, under which the hive still fits.
std::function<void(Scene&)> PastTheSizeLimit(const char* style) {
  return [style](Scene& s) {
    s.WriteBytes(s / "big.png", Encode(PictureKind::kPng, Pattern(200, 150)));
    s.List(s / "wall.bmp" + "\r\n" + style + s / "big.png" + "\r\n");
  };
}
constexpr std::pair<int, rlim_t> kSizeLimit{RLIMIT_FSIZE, 64 << 10};

const BadInput kSignals[] = {
    {.name = "APlainBitmapPastTheFileSizeLimit",
     .make = PastTheSizeLimit("t,"),
     .exit_status = 1,
     .reports = {{DeviceIo(), 1}},
     .limits = {kSizeLimit}},
    {.name = "AMirrorTilePastTheFileSizeLimit",
     .make = PastTheSizeLimit("m,"),
     .exit_status = 1,
     .reports = {{DeviceIo(), 1}},
     .limits = {kSizeLimit}},
    // The small bitmap fits, the hive's pages lie past the limit: it is
    // left as it was, as for any hive that cannot be written.
    {.name = "AHivePastTheFileSizeLimit",
     .make = [](Scene&) {},
     .exit_status = 0,
     .reports = {},
     .new_bitmap = true,
     .hive = HiveIs::kUntouched,
     .limits = {{RLIMIT_FSIZE, 1024}}},
    // The missing candidate's report is lost; the settings are written.
    {.name = "StandardErrorWithoutAReader",
     .make =
         [](Scene& s) {
           s.List(s / "wall.bmp" + "\r\nt," + s / "missing.png" + "\r\n");
         },
     .exit_status = 1,
     .reports = {},
     .stderr_unread = true},
};
INSTANTIATE_TEST_SUITE_P(Signals, BadInputTest, ::testing::ValuesIn(kSignals),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tapestrel::test
