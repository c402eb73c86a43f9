/*
 * Waits on a private condition variable whose predicate never holds, so only the time running out
 * or a stop request ends the wait.
 */
#include "util/stop_sleep.h"

#include <condition_variable>
#include <mutex>

namespace util {

bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds time) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, time, [] { return false; });  // wakes only for a stop
  return !stop.stop_requested();
}

}  // namespace util
