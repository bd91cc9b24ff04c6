#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/every_format_cases.h"
#include "e2e/hostile_picture_cases.h"
#include "e2e/path_cases.h"
#include "e2e/whole_run.h"
#include "support/constants.h"
#include "support/hive.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tapestrel::test {
namespace {

class NativeRunner : public Runner {
 public:
  std::string ProgramPath(const std::string& native_path) override {
    return native_path;
  }
  char Separator() override { return '/'; }
  void ResetSettings() override {
    std::filesystem::remove_all(config_.path() / "tapestrel");
  }
  void PutSetting(const std::string& name, const std::string& text) override {
    if (!std::filesystem::exists(Hive())) CreateHive(Hive(), true);
    PutHiveValue(Hive(), kDesktopKey, name, 1, text + '\0');
  }
  RunOutcome Run(const std::string& list_argument) override {
    ProcessResult r = RunProcess({TAPESTREL_BINARY, list_argument},
                                 HeadlessRun(config_.path().string()));
    return {r.exit_status, r.signal, ParseReports(r.err)};
  }
  std::optional<std::string> Setting(const std::string& name) override {
    std::optional<std::string> data = ReadHiveValue(Hive(), kDesktopKey, name);
    if (!data) return std::nullopt;
    // Stored with exactly one terminating null.
    EXPECT_FALSE(data->empty());
    EXPECT_EQ(data->back(), '\0');
    EXPECT_EQ(data->find('\0'), data->size() - 1);
    data->pop_back();
    return data;
  }
  std::string Hive() {
    return (config_.path() / "tapestrel/registry.sqlite").string();
  }

 private:
  TempDir config_;
};

class WholeRunNative : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(WholeRunNative, LeavesWhatTheRulesSay) {
  NativeRunner runner;
  CheckWholeRun(runner, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeRunNative,
                         ::testing::ValuesIn(WholeRunCases()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });
// The largest tile of a 15000-pixel-wide picture, 179,023 bytes within the
// bound: this build holds it. (The Windows build's tile also takes one block
// of its 32-bit address space, which under Wine holds less.)
const std::vector<WholeRunCase> kAtTheBound = {
    {.name = "MirrorTileAtTheImageBoundFits",
     .pictures = {{"a.gif", "gif-screen", 15000, 11932}},
     .list = {"{dir}/wall.bmp", "m,{dir}/a.gif"},
     .bitmap = BitmapIs::kTileSize,
     .from = "a.gif",
     .tile = "1",
     .old_bitmap = true},
};
INSTANTIATE_TEST_SUITE_P(AtTheBound, WholeRunNative,
                         ::testing::ValuesIn(kAtTheBound),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Paths, WholeRunNative,
                         ::testing::ValuesIn(PathCases()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });
// Longer than a Windows path, within what Linux takes.
const std::vector<WholeRunCase> kBeyondTheWindowsLimit = {
    LongBitmapPath(260), LongBitmapPath(261), LongBitmapPath(400)};
INSTANTIATE_TEST_SUITE_P(LongPaths, WholeRunNative,
                         ::testing::ValuesIn(kBeyondTheWindowsLimit),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(HostilePictures, WholeRunNative,
                         ::testing::ValuesIn(HostilePictureCases()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(EveryFormat, WholeRunNative,
                         ::testing::ValuesIn(EveryFormatCases()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tapestrel::test
