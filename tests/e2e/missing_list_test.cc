#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tapestrel::test {
namespace {

ProcessResult RunHeadless(const std::vector<std::string>& args,
                          const std::string& config_home) {
  std::vector<std::string> argv = {TAPESTREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, HeadlessRun(config_home));
}

TEST(MissingFileList, OneStopBoxAndNothingElse) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{}, ""},
      {{"\"" + dir / "list.txt" + "\""}, "\"" + dir / "list.txt" + "\""},
      {{dir / "no", "such.txt"}, dir / "no such.txt"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunHeadless(c.args, dir / "config");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err,
              "Tapestrel [error]: File list " + c.shown + "\r\nnot found!\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "config")) << "settings touched";
  }
}

}  // namespace
}  // namespace tapestrel::test
