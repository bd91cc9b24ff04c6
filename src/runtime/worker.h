// Work done for one object beside its caller: the caller gives jobs, a
// thread of the worker's own does them in the order given. The Linux twins
// use it for whatever goes on while the run does something else (a
// picture's rows decoded ahead, the scan walk, the bitmap's bands written,
// early writeback).
//
// One caller gives, waits and stops; the jobs run on the thread, made at
// the first job, or, where no thread can be had, in Give itself, so that
// the work is done either way. A job's failure, whatever it throws (a
// std::bad_alloc as the out-of-memory failure), is kept and raised to the
// caller by the calls that wait for that job; the jobs given after it are
// not done.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/failure/failure.h"

namespace tapestrel {

template <class Job>
class Worker {
 public:
  // At most `bound` jobs are queued or being done. A caller that waits for
  // jobs is woken once `extra` more than it waits for are done too, or the
  // thread has nothing left to do: neither side is woken for every job.
  Worker(size_t bound, size_t extra, std::function<void(Job&)> work)
      : bound_(std::max<size_t>(bound, 1)),
        extra_(extra),
        work_(std::move(work)) {}
  ~Worker() { Stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Hands over the next job, once fewer than `bound` are on their way.
  // Nothing is done after a failure, or after Stop.
  void Give(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_ || failure_) return;
    if (!tried_) {
      tried_ = true;
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (...) {
      }
    }
    if (!thread_.joinable()) {
      // No thread could be had: done here.
      ++given_;
      lock.unlock();
      std::exception_ptr failed = Do(job);
      lock.lock();
      Ended(std::move(failed));
      return;
    }
    AwaitLocked(
        lock, [&] { return queue_.size() + busy_ < bound_; }, done_);
    if (failure_) return;  // found while this job waited for room
    ++given_;
    queue_.push_back(std::move(job));
    if (idle_) ready_.notify_one();
  }

  // Until the first `count` jobs given since the start (or the last Drop)
  // are done; raises the failure of any of them.
  void Await(uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    count = std::min(count, given_);
    AwaitLocked(
        lock,
        [&] { return done_ >= count || (failure_ && failed_at_ < count); },
        count + extra_);
    if (failure_ && failed_at_ < count) std::rethrow_exception(failure_);
  }
  // Until every job given is done; raises the failure of any.
  void Finish() { Await(UINT64_MAX); }

  // How many of the jobs given are done; raises the failure of any.
  uint64_t Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    return done_;
  }

  // Forgets the jobs given and their failure: the ones not begun are
  // dropped, the one being done is waited for. The count starts again.
  void Drop() {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.clear();
    AwaitLocked(
        lock, [&] { return !busy_; }, done_);
    given_ = done_ = 0;
    failure_ = nullptr;
  }

  // Drop, and the thread ends; later jobs are dropped too.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      queue_.clear();
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::exception_ptr Do(Job& job) {
    try {
      work_(job);
      return nullptr;
    } catch (...) {
      return CurrentFailure();
    }
  }

  // A job ended, under the lock: the ones after a failure are not done.
  void Ended(std::exception_ptr failed) {
    if (failed) {
      failure_ = std::move(failed);
      failed_at_ = done_;
      queue_.clear();
    } else {
      ++done_;
    }
  }

  // Waits under `lock` until `ready`, woken by the thread once `wake_at`
  // jobs are done, or nothing is left, or a job failed.
  template <class Ready>
  void AwaitLocked(std::unique_lock<std::mutex>& lock, Ready ready,
                   uint64_t wake_at) {
    while (!ready()) {
      if (!thread_.joinable() || stopped_) return;  // nothing more will end
      wake_at_ = wake_at;
      waiting_ = true;
      ended_.wait(lock);
      waiting_ = false;
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (queue_.empty() && !stopped_) {
        idle_ = true;
        ready_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        idle_ = false;
      }
      if (stopped_) break;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      std::exception_ptr failed = Do(job);
      lock.lock();
      busy_ = false;
      const bool failed_now = failed != nullptr;
      Ended(std::move(failed));
      if (waiting_ && (failed_now || queue_.empty() || done_ >= wake_at_))
        ended_.notify_one();
    }
  }

  const size_t bound_;
  const size_t extra_;
  std::function<void(Job&)> work_;

  std::mutex mutex_;
  std::condition_variable ready_;  // the thread waits for a job
  std::condition_variable ended_;  // the caller waits for jobs to end
  std::deque<Job> queue_;
  bool busy_ = false;     // a job is being done
  bool idle_ = false;     // the thread waits for a job
  bool waiting_ = false;  // the caller waits
  uint64_t wake_at_ = 0;  // jobs done that the waiting caller is woken at
  uint64_t given_ = 0;
  uint64_t done_ = 0;
  std::exception_ptr failure_;
  uint64_t failed_at_ = 0;  // the failed job, counted from 0
  bool stopped_ = false;
  bool tried_ = false;  // to make the thread
  std::thread thread_;
};

}  // namespace tapestrel
