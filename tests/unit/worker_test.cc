#include "runtime/worker.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/image/image.h"
#include "runtime/pictures/save/bitmap_saver.h"
#include "support/child_process.h"
#include "support/constants.h"
#include "support/picture_files.h"
#include "support/temp_dir.h"

namespace tapestrel {
namespace {

using test::Number;

// What the jobs did, by their numbers, and on which thread. Read by the
// test only once the worker says they are done.
struct Log {
  std::vector<int> done;
  std::vector<std::thread::id> on;
};

Worker<int> Logging(Log& log, size_t bound, size_t extra,
                    std::function<void(int)> also = {}) {
  return Worker<int>(bound, extra, [&log, also](int& job) {
    if (also) also(job);
    log.done.push_back(job);
    log.on.push_back(std::this_thread::get_id());
  });
}

TEST(Worker, DoesTheJobsInOrderOnAThreadOfItsOwn) {
  for (const size_t bound : {1, 3, 64}) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    Log log;
    Worker<int> worker = Logging(log, bound, 2);
    std::vector<int> given;
    for (int job = 0; job < 500; ++job) {
      worker.Give(job);
      given.push_back(job);
      if (job == 100) worker.Await(101);
    }
    worker.Finish();
    EXPECT_EQ(worker.Done(), 500u);
    EXPECT_EQ(log.done, given);
    for (const std::thread::id id : log.on)
      ASSERT_NE(id, std::this_thread::get_id());
  }
}

// Whatever a job throws comes back to the caller, once it waits for that
// job; the jobs before it stay done, the ones after it are never done.
TEST(Worker, AJobsFailureOfAnyKindIsRaisedToTheCaller) {
  const struct {
    const char* name;
    std::function<void()> raise;
    int32_t number;  // the failure raised; 0 for the exception itself
  } cases[] = {
      {"a failure", [] { Raise(Err::kDeviceIo); }, Number(Err::kDeviceIo)},
      {"memory that cannot be had", [] { throw std::bad_alloc(); },
       Number(Err::kOutOfMemory)},
      {"another exception", [] { throw std::length_error("long"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    Worker<int> worker = Logging(log, 4, 0, [&](int job) {
      if (job == 2) c.raise();
    });
    for (int job = 0; job < 6; ++job) worker.Give(job);
    worker.Await(2);  // before the failure: no failure
    auto number = [&](const std::function<void()>& call) {
      try {
        call();
      } catch (const Failure& f) {
        return f.number;
      } catch (const std::length_error&) {
        return 0;
      }
      ADD_FAILURE() << "nothing raised";
      return -1;
    };
    EXPECT_EQ(number([&] { worker.Await(3); }), c.number);
    EXPECT_EQ(number([&] { worker.Finish(); }), c.number);
    EXPECT_EQ(number([&] { worker.Done(); }), c.number);
    worker.Give(6);  // is not done
    EXPECT_EQ(number([&] { worker.Finish(); }), c.number);
    EXPECT_EQ(log.done, (std::vector<int>{0, 1}));
  }
}

TEST(Worker, DropForgetsTheJobsGivenAndTheirFailure) {
  Log log;
  Worker<int> worker = Logging(
      log, 8, 0, [](int job) { job == 1 ? Raise(Err::kDeviceIo) : void(); });
  for (int job = 0; job < 3; ++job) worker.Give(job);
  EXPECT_THROW(worker.Finish(), Failure);
  worker.Drop();
  for (int job = 10; job < 13; ++job) worker.Give(job);
  worker.Await(3);  // counted from the Drop
  EXPECT_EQ(worker.Done(), 3u);
  EXPECT_EQ(log.done, (std::vector<int>{0, 10, 11, 12}));
  worker.Stop();
  worker.Give(20);  // after Stop, dropped
  worker.Finish();
  EXPECT_EQ(log.done.size(), 4u);
}

// Becomes `user`, keeping only the right to search folders as root does,
// which it needs only where a folder above its own is closed to it (the
// root folder of a bare chroot): the process limit binds it all the same.
bool BecomeSearching(const test::UserIds& user) {
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 ||
      setgid(user.gid) != 0 || setuid(user.uid) != 0)
    return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct kept[_LINUX_CAPABILITY_U32S_3] = {};
  kept[0].effective = kept[0].permitted = 1u << CAP_DAC_READ_SEARCH;
  return syscall(SYS_capset, &header, kept) == 0;
}

// A run that can have no thread (a process limit reached) does the same
// work in the caller's thread: each job in Give, a failure raised alike, a
// picture decoded and its mirror tile saved to the same bytes.
TEST(Worker, WithoutAThreadToBeHadTheWorkIsDoneInGive) {
  // The process limit binds every user but root, whatever root's
  // capabilities: the child is user nobody when the tests run as root.
  const test::UserIds user =
      geteuid() == 0 ? test::Nobody() : test::UserIds{geteuid(), getegid()};
  test::TempDir folder;
  const std::string jpeg = folder / "p.jpg", png = folder / "p.png";
  // Rows wider than the ring of rows decoded ahead, and a tile of many
  // bands and early writeback pieces.
  const test::Pixels source = test::Pattern(1600, 900);
  test::WriteBytes(jpeg, test::Encode(test::PictureKind::kJpeg, source));
  test::WriteBytes(png, test::Encode(test::PictureKind::kPng, source));
  ASSERT_EQ(chown(folder.path().c_str(), user.uid, user.gid), 0);
  auto save_tiles = [&](const std::string& tag) {
    for (const std::string& picture : {jpeg, png}) {
      Image from(1600, 900, 0);
      from.DrawPicture(LoadPicture(picture), 0x808080);
      Image tile(3200, 1800);
      const int W = 1600, H = 900;
      StretchBlt(tile.dc(), 0, 0, W, H, from.dc(), 0, 0, W, H, SRCCOPY);
      StretchBlt(tile.dc(), W, 0, W, H, from.dc(), W - 1, 0, -W, H, SRCCOPY);
      StretchBlt(tile.dc(), 0, H, W, H, from.dc(), 0, H - 1, W, -H, SRCCOPY);
      StretchBlt(tile.dc(), W, H, W, H, from.dc(), W - 1, H - 1, -W, -H,
                 SRCCOPY);
      SavePicture(tile, picture + tag + ".bmp");
    }
  };
  save_tiles(".threads");

  constexpr int32_t kThreadMade = 1, kNotInGive = 2, kFailureLost = 3,
                    kNotTheUser = 4;
  const test::ChildOutcome outcome = test::RunInChild([&]() -> int32_t {
    if (geteuid() != user.uid && !BecomeSearching(user)) return kNotTheUser;
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return -2;
    try {
      std::thread([] {}).join();
      return kThreadMade;
    } catch (const std::system_error&) {
    }
    int done = 0;
    bool in_give = true;
    Worker<int> worker(4, 0, [&](int& job) {
      in_give = in_give && done == job;
      ++done;
      if (job == 3) Raise(Err::kDeviceIo);
    });
    for (int job = 0; job < 5; ++job) {
      worker.Give(job);
      if (done != std::min(job + 1, 4)) in_give = false;
    }
    if (!in_give) return kNotInGive;
    if (test::FailureNumberOf([&] { worker.Finish(); }) !=
        Number(Err::kDeviceIo))
      return kFailureLost;
    if (const int32_t number =
            test::FailureNumberOf([&] { save_tiles(".inline"); });
        number != 0)
      return 1000 + number;
    return 0;
  });
  ASSERT_TRUE(outcome.finished) << "ended by signal " << outcome.signal;
  ASSERT_NE(outcome.value, kNotTheUser)
      << "the child cannot become uid " << user.uid;
  ASSERT_NE(outcome.value, kThreadMade)
      << "uid " << user.uid
      << " could still make a thread past the process limit";
  ASSERT_EQ(outcome.value, 0)
      << "(1000 + N: the inline save failed with report N)";
  for (const std::string& picture : {jpeg, png}) {
    SCOPED_TRACE(picture);
    EXPECT_TRUE(test::ReadBytes(picture + ".inline.bmp") ==
                test::ReadBytes(picture + ".threads.bmp"));
  }
}

}  // namespace
}  // namespace tapestrel
