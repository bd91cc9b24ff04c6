#include "runtime/failure/failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tapestrel {
namespace {

int32_t NumberOf(Err err) { return MakeFailure(err).number; }

// One fault per row, as each system tells it, and the failure both builds
// give for it when opening a file to read and when replacing the wallpaper.
TEST(SystemErrors, TheSameFaultGivesTheSameFailureOnBothBuilds) {
  const struct {
    const char* fault;
    int errno_code;
    uint32_t windows_code;
    int32_t read;
    int32_t replace;
  } rows[] = {
      {"missing name", ENOENT, 2, 53, 76},
      {"missing folder on the way", ENOENT, 3, 53, 76},
      {"a file used as a folder", ENOTDIR, 3, 53, 76},
      {"a name no Windows file may have", ENOENT, 123, 53, 76},
      {"a loop of links", ELOOP, 1921, 53, 76},
      {"a name too long", ENAMETOOLONG, 206, 53, 52},
      {"access refused", EACCES, 5, 70, 70},
      {"operation not permitted", EPERM, 5, 70, 70},
      {"read-only medium", EROFS, 19, 70, 70},
      {"file busy", ETXTBSY, 32, 70, 70},
      {"out of memory", ENOMEM, 8, 7, 7},
      {"disk full", ENOSPC, 112, 57, 57},
      {"device error", EIO, 30, 57, 57},
      {"anything else", EINVAL, 87, 75, 75},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    EXPECT_EQ(NumberOf(FailureOfErrno(FileOp::kOpenToRead, row.errno_code)),
              row.read);
    EXPECT_EQ(
        NumberOf(FailureOfWindowsError(FileOp::kOpenToRead, row.windows_code)),
        row.read);
    EXPECT_EQ(NumberOf(FailureOfErrno(FileOp::kReplace, row.errno_code)),
              row.replace);
    EXPECT_EQ(
        NumberOf(FailureOfWindowsError(FileOp::kReplace, row.windows_code)),
        row.replace);
  }
}

}  // namespace
}  // namespace tapestrel
