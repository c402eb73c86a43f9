#include "lib/task_runner.h"

namespace lib {

bool TaskRunner::start(Body body) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  reap_finished();
  Running& task = running_.emplace_back();
  task.thread = std::jthread([body = std::move(body), done = task.done](std::stop_token stop) {
    try {
      body(stop);
    } catch (...) {
      // A task ends its own lease on every path; nothing more can be told from here.
    }
    done->store(true);
  });
  return true;
}

void TaskRunner::close() {
  std::list<Running> tasks;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    tasks.swap(running_);
  }
  for (Running& task : tasks) task.thread.request_stop();
  tasks.clear();  // joins each
}

void TaskRunner::reap_finished() {
  running_.remove_if([](const Running& task) { return task.done->load(); });
}

}  // namespace lib
