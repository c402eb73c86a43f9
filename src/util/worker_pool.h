// A few threads that each run one body to its end, for work shared out from a common queue
// (the caller's): the threads are joined when the pool goes, so nothing outlives what they
// work on. Made, started and destroyed on one thread; the bodies run on the pool's threads.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace util {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool() { join(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `count` threads running `body(i)`, i counting from 0. When the system refuses a
  // thread, no more are started; the answer is how many run (see start_failure()).
  unsigned start(unsigned count, const std::function<void(unsigned index)>& body);
  // The system's text for the thread it refused, empty when every thread started.
  const std::string& start_failure() const { return start_failure_; }
  // The threads started and not yet joined.
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // Waits for every started thread to end.
  void join();

 private:
  std::vector<std::thread> threads_;
  std::string start_failure_;
};

// "Не удалось запустить поток: {text}".
std::string thread_start_text(const std::string& failure);

}  // namespace util
