// The owner of every long task's thread (setup, launch, the window fail-safe, the server's
// threads and the tasks to come). Each task runs on a thread of its own; closing the runner
// refuses new tasks, asks the running ones to stop and joins them, so nothing a task uses is
// destroyed under it. Work that runs elsewhere (a command on the pool) watches the
// environment's `closing()`.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace lib {

class TaskRunner {
 public:
  using Body = std::function<void(std::stop_token)>;

  TaskRunner() = default;
  ~TaskRunner() { close(); }
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts `body` on a thread of its own; false (and `body` dropped) once closed.
  bool start(Body body);
  // Refuses new tasks, requests stop of the running ones and waits for them. Idempotent.
  void close();

 private:
  struct Running {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  void reap_finished();  // under mutex_

  std::mutex mutex_;
  bool closed_ = false;
  std::list<Running> running_;
};

}  // namespace lib
