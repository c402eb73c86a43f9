/*
 * Implements the busy flag and its lease. try_begin takes the flag and hands out a lease. The
 * lease's finish gives the flag back and, once report_end has named a kind, sends task-done.
 * cancel sets the cancel flag and kills the published child.
 */
#include "lib/task_slot.h"

#include <utility>

#include "progress/events.h"

namespace lib {

namespace {
constexpr const char* kBusy = "Лаунчер уже занят — дождитесь окончания";
constexpr const char* kInterrupted = "Задача прервана";
}  // namespace

TaskLease::TaskLease(TaskLease&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), shell_(other.shell_), kind_(std::move(other.kind_)) {}

TaskLease::~TaskLease() {
  // Does nothing when already finished; without report_end it only frees the flag.
  finish(util::error(util::ErrorKind::Failed, kInterrupted));
}

void TaskLease::report_end(util::Shell& shell, std::string kind) {
  shell_ = &shell;
  kind_ = std::move(kind);
}

void TaskLease::finish(const util::Status& outcome, const std::function<void()>& before_done) {
  TaskSlot* slot = std::exchange(slot_, nullptr);
  if (!slot) return;
  slot->busy_.store(false);  // before the page hears the end, so it may start the next task
  if (before_done) before_done();
  if (shell_) progress::emit_task_done(*shell_, kind_, outcome);
}

util::Result<TaskLease> TaskSlot::try_begin() {
  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true)) return util::error(util::ErrorKind::Busy, kBusy);
  // Cleared only after the flag is won, so a cancel meant for the previous task does not stop this
  // one.
  cancel_->store(false);
  return TaskLease(*this);
}

void TaskSlot::cancel() {
  cancel_->store(true);
  // Runs under the child slot's lock; with no child published, only the flag is set.
  child_.with([](std::shared_ptr<util::Child>& child) {
    if (child) child->kill();
  });
}

}  // namespace lib
