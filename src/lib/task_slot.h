// The one-task rule: the busy flag that admits one setup, launch (or other long task) at a
// time, the cancel flag of the running task and the child process of its running step.
// A task holds a TaskLease for its whole run; the lease's end gives the flag back and, for a
// task the page follows, sends "task-done" exactly once, on every path.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "util/guarded.h"
#include "util/process.h"
#include "util/result.h"
#include "util/shell.h"

namespace lib {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using ChildSlot = util::Guarded<std::shared_ptr<util::Child>>;

class TaskSlot;

class TaskLease {
 public:
  TaskLease(TaskLease&& other) noexcept;
  TaskLease& operator=(TaskLease&&) = delete;
  ~TaskLease();  // an unfinished lease ends as a failure

  // From now on the end of the lease sends "task-done" of `kind` ("setup" or "play").
  void report_end(util::Shell& shell, std::string kind);
  // Gives the busy flag back, runs `before_done` (events that must precede the end), then
  // sends "task-done" with the outcome. Only the first call does anything.
  void finish(const util::Status& outcome, const std::function<void()>& before_done = {});
  bool finished() const { return slot_ == nullptr; }

 private:
  friend class TaskSlot;
  explicit TaskLease(TaskSlot& slot) : slot_(&slot) {}

  TaskSlot* slot_;
  util::Shell* shell_ = nullptr;
  std::string kind_;
};

class TaskSlot {
 public:
  // Takes the busy flag by compare-and-swap and clears the cancel flag. A Busy error
  // "Лаунчер уже занят — дождитесь окончания" when another task holds it.
  util::Result<TaskLease> try_begin();
  bool busy() const { return busy_.load(); }

  // Cancels the running task: sets its flag and kills the child of its running step.
  void cancel();
  const CancelFlag& cancel_flag() const { return cancel_; }
  // Where the running step publishes its child process, so cancel() reaches it.
  ChildSlot& child() { return child_; }

 private:
  friend class TaskLease;
  std::atomic<bool> busy_{false};
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
  ChildSlot child_;
};

}  // namespace lib

// Threads: the slot may be asked from any thread (the flags are atomic, the child slot has
// its own lock): commands take it on the page's thread, `cancel()` comes from a command or
// from the quit, the task reads the cancel flag on its own thread. A lease belongs to one
// thread at a time: it is taken on the command's thread and moves into the task's.
