#include "runtime/text_file.h"

#include <gtest/gtest.h>

#include "runtime/failure.h"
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
