#include "runtime/text/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/failure/failure.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tapestrel {
namespace {

using test::TempDir;
using test::Utf16Bytes;
using test::Utf16Units;
using Lines = std::vector<std::string>;

std::vector<std::string> ReadAll(const std::string& path) {
  TextFile file;
  file.Open(path);
  std::vector<std::string> lines;
  while (!file.AtEnd()) {
    std::string line;
    file.ReadLine(line);
    lines.push_back(line);
  }
  file.Close();
  return lines;
}

TEST(TextFile, LineEnds) {
  TempDir dir;
  struct Case {
    std::string content;
    Lines lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\n \r\n", {"a", " "}},
      {"", {}},
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
      // A UTF-8 mark only at the very start is no part of the text.
      {"\xEF\xBB\xBF"
       "a\r\nb",
       {"a", "b"}},
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB\xBF\r\n", {""}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "a",
       {"\xEF\xBB\xBF"
        "a"}},
      {"a\n\xEF\xBB\xBF"
       "b",
       {"a",
        "\xEF\xBB\xBF"
        "b"}},
      {"\xEF\xBB"
       "a",
       {"\xEF\xBB"
        "a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(dir.Write("list.txt", c.content)), c.lines)
        << "content: " << c.content;
  }
}

TEST(TextFile, CrLfSplitAcrossTheBuffer) {
  TempDir dir;
  std::string first(64 * 1024 - 1, 'x');
  EXPECT_EQ(ReadAll(dir.Write("list.txt", first + "\r\nend")),
            (std::vector<std::string>{first, "end"}));
}

TEST(TextFile, ALineTooLongIsPassedOverAndReported) {
  TempDir dir;
  const std::string longest(TextFile::kMaxLine, 'x');
  TextFile file;
  file.Open(dir.Write("list.txt", "a\r\n" + longest + "y\r\nb\n" + longest));
  std::string line;
  file.ReadLine(line);
  EXPECT_EQ(line, "a");
  EXPECT_EQ(test::FailureNumberOf([&] { file.ReadLine(line); }), 6);
  EXPECT_EQ(line, "a");
  file.ReadLine(line);
  EXPECT_EQ(line, "b");
  file.ReadLine(line);
  EXPECT_EQ(line, longest);
  EXPECT_TRUE(file.AtEnd());
}

TEST(TextFile, AHoleOfTwoGigabytesIsPassedAtOnce) {
  TempDir dir;
  const std::string path = dir.Write("list.txt", "");
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "\nend", 4, off_t{2} << 30), 4);
  close(fd);
  TextFile file;
  file.Open(path);
  std::string line;
  EXPECT_EQ(test::FailureNumberOf([&] { file.ReadLine(line); }), 6);
  ASSERT_FALSE(file.AtEnd());
  file.ReadLine(line);
  EXPECT_EQ(line, "end");
  EXPECT_TRUE(file.AtEnd());
}

TEST(TextFile, OnlyARegularFileOpens) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opened without a writer: a blocking open would never return.
  for (const std::string& path :
       {dir / "fifo", std::string("/dev/zero"), std::string("/dev/full")}) {
    TextFile file;
    EXPECT_EQ(test::FailureNumberOf([&] { file.Open(path); }), 75) << path;
    EXPECT_TRUE(file.AtEnd());
  }
}

TEST(TextFile, Failures) {
  TempDir dir;
  TextFile missing;
  EXPECT_EQ(test::FailureNumberOf([&] { missing.Open(dir / "nothing.txt"); }),
            53);
  TextFile folder;
  EXPECT_EQ(test::FailureNumberOf([&] { folder.Open(dir.path().string()); }),
            75);
  // Never opened: reading fails, but the end test answers so loops end.
  std::string line = "kept";
  EXPECT_EQ(test::FailureNumberOf([&] { folder.ReadLine(line); }), 52);
  EXPECT_EQ(line, "kept");
  EXPECT_TRUE(folder.AtEnd());

  TextFile empty;
  empty.Open(dir.Write("empty.txt", ""));
  EXPECT_EQ(test::FailureNumberOf([&] { empty.ReadLine(line); }), 62);
  EXPECT_EQ(line, "kept");
}

// A list saved as UTF-16, in either order: its text in UTF-8, the line ends
// and marks as in a list of bytes, and what is not a whole character a NUL,
// so that it names no file.
TEST(TextFile, Utf16ListsAreReadAsUtf8) {
  TempDir dir;
  struct Case {
    std::string text;  // the file's text after its mark, as UTF-8
    Lines lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc\r\n\r\nd", {"a", "b", "c", "", "d"}},
      {"", {}},
      {"\r\n", {""}},
      {"caf\xC3\xA9\r\n\xE8\x83\x8C\xE6\x99\xAF\xE8\xA1\xA8",
       {"caf\xC3\xA9", "\xE8\x83\x8C\xE6\x99\xAF\xE8\xA1\xA8"}},
      {"\xF0\x9F\x98\x80.png", {"\xF0\x9F\x98\x80.png"}},
      // A second mark is a character of the text.
      {"\xEF\xBB\xBF"
       "a",
       {"\xEF\xBB\xBF"
        "a"}},
      {std::string("x\0y", 3), {std::string("x\0y", 3)}},
      // Surrogates without their pair.
      {"a\xED\xA0\x80"
       "b\r\n",
       {std::string("a\0b", 3)}},
      {"a\xED\xB0\x80", {std::string("a\0", 2)}},
      {"a\r\nb\xED\xA0\x80", {"a", std::string("b\0", 2)}},
      {"\xED\xB0\x80\xED\xA0\x80", {std::string(2, '\0')}},
  };
  for (bool big_endian : {false, true}) {
    for (const Case& c : cases) {
      const std::string bytes =
          Utf16Bytes(u"\uFEFF" + Utf16Units(c.text), big_endian);
      EXPECT_EQ(ReadAll(dir.Write("list.txt", bytes)), c.lines)
          << (big_endian ? "BE: " : "LE: ") << c.text;
    }
  }
  // An odd byte at the end is half a character.
  EXPECT_EQ(
      ReadAll(dir.Write("list.txt", Utf16Bytes(u"\uFEFFa\r\nb", false) + "c")),
      (Lines{"a", std::string("b\0", 2)}));
  EXPECT_EQ(ReadAll(dir.Write("list.txt",
                              "\xFF\xFE"
                              "a")),
            (Lines{std::string(1, '\0')}));
}

// What one read of the file cuts in two is read whole: a surrogate pair, a
// CR LF.
TEST(TextFile, Utf16CharactersSplitAcrossTheBuffer) {
  TempDir dir;
  // The first read holds the mark and 32,767 units.
  const std::u16string x(32766, u'x');
  EXPECT_EQ(ReadAll(dir.Write(
                "list.txt", Utf16Bytes(u"\uFEFF" + x + u"\U0001F600", false))),
            (Lines{std::string(32766, 'x') + "\xF0\x9F\x98\x80"}));
  EXPECT_EQ(ReadAll(dir.Write("list.txt",
                              Utf16Bytes(u"\uFEFF" + x + u"\r\nend", true))),
            (Lines{std::string(32766, 'x'), "end"}));
}

// The longest line is counted in the bytes it has once turned: a
// character of two bytes in UTF-8 counts twice.
TEST(TextFile, Utf16LineTooLongIsPassedOverAndReported) {
  TempDir dir;
  const size_t max = TextFile::kMaxLine;
  for (const char16_t c : {u'x', u'\u00E9'}) {
    const size_t fit = c == u'x' ? max : max / 2;
    const std::u16string longest(fit, c);
    TextFile file;
    file.Open(dir.Write(
        "list.txt",
        Utf16Bytes(u"\uFEFF" + longest + c + u"\r\nb\n" + longest, false)));
    std::string line = "kept";
    EXPECT_EQ(test::FailureNumberOf([&] { file.ReadLine(line); }), 6);
    EXPECT_EQ(line, "kept");
    file.ReadLine(line);
    EXPECT_EQ(line, "b");
    file.ReadLine(line);
    EXPECT_EQ(line.size(), max);
    EXPECT_TRUE(file.AtEnd());
  }
}

TEST(TextFile, Utf16HoleOfTwoGigabytesIsPassedAtOnce) {
  TempDir dir;
  const std::string path = dir.Write("list.txt", "\xFF\xFE");
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string end = Utf16Bytes(u"\nend", false);
  ASSERT_EQ(pwrite(fd, end.data(), end.size(), off_t{2} << 30),
            static_cast<ssize_t>(end.size()));
  close(fd);
  TextFile file;
  file.Open(path);
  std::string line;
  EXPECT_EQ(test::FailureNumberOf([&] { file.ReadLine(line); }), 6);
  ASSERT_FALSE(file.AtEnd());
  file.ReadLine(line);
  EXPECT_EQ(line, "end");
  EXPECT_TRUE(file.AtEnd());
}

}  // namespace
}  // namespace tapestrel
