// Every input the fuzzers found a fault with, fed through the code path its
// fuzz target drives. Files live in tests/regressions/<target>/, a folder for
// each target that has found something; a picture's name starts with what
// its load must give: "refused-" (invalid, and refused by the vetting before
// any decoder sees it, since a decoder may misbehave only under memory
// limits), "invalid-", "out-of-memory-" or "loads-".
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/failure/checked.h"
#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/formats/picture_format.h"
#include "runtime/text/text.h"
#include "runtime/text/text_file.h"
#include "support/child_process.h"
#include "support/constants.h"
#include "support/picture_files.h"
#include "support/temp_dir.h"

namespace tapestrel {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

const fs::path kRegressions =
    fs::path(__FILE__).parent_path().parent_path() / "regressions";

// The inputs of one target; a missing or empty folder fails the test that
// asked, as it would otherwise pass having checked nothing.
std::vector<fs::path> FilesOf(const std::string& target) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(kRegressions / target, error), end;
       !error && it != end; it.increment(error))
    if (it->is_regular_file()) files.push_back(it->path());
  if (error)
    ADD_FAILURE() << (kRegressions / target) << ": " << error.message();
  else if (files.empty())
    ADD_FAILURE() << (kRegressions / target) << " holds no inputs";
  return files;
}

using test::Number;

TEST(Regressions, FileListLinesGiveTheBytesAfterTheirFirstComma) {
  const auto files = FilesOf("file_list");
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    TextFile list;
    list.Open(file.string());
    std::string line;
    while (!list.AtEnd()) {
      list.ReadLine(line);
      const size_t comma = line.find(',');
      if (comma == std::string::npos || comma >= 32766) continue;
      const int16_t at = InStr(1, line, ",");
      ASSERT_GT(at, 0);
      EXPECT_EQ(Trim(Mid(line, CheckedAdd<int16_t>(at, 1))),
                Trim(line.substr(comma + 1)));
    }
  }
}

std::string TargetOf(const PictureFormatRow& format) {
  return std::string("picture_") + format.name;
}

// A format joins once its target's folder is there.
std::vector<PictureFormatRow> FormatsWithRegressions() {
  std::vector<PictureFormatRow> formats;
  for (const PictureFormatRow& format : PictureFormats())
    if (fs::exists(kRegressions / TargetOf(format))) formats.push_back(format);
  return formats;
}

class PictureRegressions : public ::testing::TestWithParam<PictureFormatRow> {};

// A crash shows as this test failing for that file, not as the test run
// ending.
TEST_P(PictureRegressions, LoadAsExpected) {
  const PictureFormatRow& format = GetParam();
  const std::string_view signature = format.signatures.front();
  const std::string file_name = std::string("p.") + format.extension;
  for (const fs::path& file : FilesOf(TargetOf(format))) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = ReadBytes(file.string());
    // As the fuzz target gives it: with the format's signature.
    if (bytes.size() < signature.size() ||
        std::memcmp(bytes.data(), signature.data(), signature.size()))
      bytes.insert(bytes.begin(), signature.begin(), signature.end());
    TempDir folder;
    WriteBytes(folder / file_name, bytes);

    const test::ChildOutcome outcome = test::RunInChild([&] {
      return test::FailureNumberOf([&] {
        auto picture = LoadPicture(folder / file_name);
        std::vector<uint8_t> row(static_cast<size_t>(picture->width()) * 3);
        for (int32_t y = 0; y < picture->height(); ++y)
          picture->BlendRow(y, 0, row.data(), picture->width());
      });
    });
    ASSERT_TRUE(outcome.finished) << "signal " << outcome.signal;
    if (name.rfind("refused-", 0) == 0) {
      EXPECT_EQ(test::FailureNumberOf(
                    [&] { VetPicture(bytes.data(), bytes.size()); }),
                Number(Err::kInvalidPicture));
      EXPECT_EQ(outcome.value, Number(Err::kInvalidPicture));
    } else if (name.rfind("invalid-", 0) == 0) {
      EXPECT_EQ(outcome.value, Number(Err::kInvalidPicture));
    } else if (name.rfind("out-of-memory-", 0) == 0) {
      EXPECT_EQ(outcome.value, Number(Err::kOutOfMemory));
    } else {
      ASSERT_EQ(name.rfind("loads-", 0), 0u) << "name says no outcome";
      EXPECT_EQ(outcome.value, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureRegressions,
                         ::testing::ValuesIn(FormatsWithRegressions()),
                         [](const auto& info) { return TargetOf(info.param); });

}  // namespace
}  // namespace tapestrel
