/*
 * Owns the started threads until join, which waits for each and empties the list, so the
 * destructor's join then has nothing left.
 */
#include "util/worker_pool.h"

#include <system_error>

namespace util {

unsigned WorkerPool::start(unsigned count, const std::function<void(unsigned index)>& body) {
  unsigned started = 0;
  for (; started < count; ++started) {
    try {
      // Indexes continue from the threads already held, so a second start numbers its threads
      // after the first.
      threads_.emplace_back(body, static_cast<unsigned>(threads_.size()));
    } catch (const std::system_error& e) {
      start_failure_ = e.what();
      break;
    }
  }
  return started;
}

void WorkerPool::join() {
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

std::string thread_start_text(const std::string& failure) { return "Не удалось запустить поток: " + failure; }

}  // namespace util
