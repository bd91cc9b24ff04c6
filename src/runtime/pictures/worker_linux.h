// The end of a thread that works for one object and waits on `wake` under
// `mutex` until `stopped` is set.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tapestrel {

inline void StopWorker(std::mutex& mutex, bool& stopped,
                       std::condition_variable& wake, std::thread& worker) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  wake.notify_one();
  if (worker.joinable()) worker.join();
}

}  // namespace tapestrel
