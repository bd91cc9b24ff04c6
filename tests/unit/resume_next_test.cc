#include "runtime/resume_next.h"

#include <gtest/gtest.h>

#include "runtime/failure/checked.h"
#include "support/recording_backend.h"

namespace tapestrel {
namespace {

using test::Message;
using test::TestRuntime;

TEST(ResumeNext, ReportTextAndIcon) {
  struct Case {
    Failure failure;
    std::string text;
  } cases[] = {
      {{53, "File not found"}, "Error 53 'File not found'"},
      {{-2147024891, "Access is denied."},
       "Error -2147024891 'Access is denied.'"},
      {{481, ""}, "Error 481 ''"},
  };
  for (const Case& c : cases) {
    TestRuntime t;
    ResumeNext rule{t.rt};
    rule([&] { throw c.failure; });
    EXPECT_EQ(t.ui.messages, (std::vector<Message>{{c.text, Icon::kWarning}}));
    EXPECT_EQ(t.rt.reports, 1);
  }
}

TEST(ResumeNext, EveryFailureOneReportThenTheNextStep) {
  TestRuntime t;
  ResumeNext rule{t.rt};
  int16_t counter = 32767;
  bool last_ran = false;
  rule([&] { counter = CheckedAdd<int16_t>(counter, 1); });
  rule([&] { Raise(Err::kFileNotFound); });
  rule([&] { last_ran = true; });
  EXPECT_EQ(counter, 32767);
  EXPECT_TRUE(last_ran);
  EXPECT_EQ(t.ui.Texts(),
            (std::vector<std::string>{"Error 6 'Overflow'",
                                      "Error 53 'File not found'"}));
}

TEST(ResumeNext, FailedTestGoesIntoTheFirstBranch) {
  TestRuntime t;
  ResumeNext rule{t.rt};
  EXPECT_TRUE(rule.test([]() -> bool { Raise(Err::kOutOfMemory); }));
  EXPECT_FALSE(rule.test([] { return false; }));
  EXPECT_EQ(t.ui.messages.size(), 1u);
}

TEST(ResumeNext, FailureWhileReportingLeavesForTheCallersRule) {
  TestRuntime t;
  ResumeNext outer{t.rt};
  bool inner_went_on = false;
  bool outer_went_on = false;
  outer([&] {
    ResumeNext inner{t.rt};
    t.ui.fail_next_messages = 1;
    inner([&] { Raise(Err::kInvalidPicture); });
    inner_went_on = true;
  });
  outer([&] { outer_went_on = true; });
  EXPECT_FALSE(inner_went_on);
  EXPECT_TRUE(outer_went_on);
  EXPECT_EQ(t.ui.Texts(),
            std::vector<std::string>{"Error -2147024882 'Message box failed'"});
}

TEST(ResumeNext, OutOfMemoryFromTheLibraryIsAFailure) {
  TestRuntime t;
  ResumeNext rule{t.rt};
  rule([] { throw std::bad_alloc(); });
  EXPECT_EQ(t.ui.Texts(), std::vector<std::string>{"Error 7 'Out of memory'"});
}

}  // namespace
}  // namespace tapestrel
