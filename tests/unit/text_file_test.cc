#include "runtime/text/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/failure/failure.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tapestrel {
namespace {

using test::TempDir;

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
  using Lines = std::vector<std::string>;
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

}  // namespace
}  // namespace tapestrel
