/*
 * Keeps every event and window operation the core sends in vectors guarded by one mutex, and
 * notifies one condition variable after each change so that wait_for and a held emit_batch
 * re-check their conditions. emit records an event whether or not a window exists; the flags from
 * set_window only decide return values, whether window() records, and what is_visible reports.
 */
#include "support/recording_shell.h"

namespace testkit {

bool RecordingShell::emit(std::string_view event, const util::Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
  changed_.notify_all();
  // The event is kept even with set_window(false, …); only the returned flag tells the caller it
  // reached no window.
  return has_window_;
}

bool RecordingShell::emit_batch(std::string_view event, const std::vector<util::Json>& payloads) {
  std::unique_lock lock(mutex_);
  // Blocks until hold_batches(false); neither the count nor the events of a waiting batch appear
  // before release.
  changed_.wait(lock, [&] { return !held_; });
  ++batches_;
  for (const util::Json& payload : payloads) events_.push_back({std::string(event), payload});
  changed_.notify_all();
  return has_window_;
}

void RecordingShell::hold_batches(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
  changed_.notify_all();
}

std::size_t RecordingShell::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

bool RecordingShell::window(util::WindowOp op) {
  std::lock_guard lock(mutex_);
  // Without a window nothing is recorded, and Show does not set visibility.
  if (!has_window_) return false;
  ops_.push_back(op);
  if (op == util::WindowOp::Show) visible_ = true;
  changed_.notify_all();
  return true;
}

std::optional<bool> RecordingShell::is_visible() {
  std::lock_guard lock(mutex_);
  if (!has_window_) return std::nullopt;
  return visible_;
}

void RecordingShell::set_window(bool exists, bool visible) {
  std::lock_guard lock(mutex_);
  has_window_ = exists;
  visible_ = visible;
}

std::vector<RecordedEvent> RecordingShell::events(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    // An empty name selects every event.
    if (name.empty() || e.name == name) out.push_back(e);
  }
  return out;
}

std::vector<util::WindowOp> RecordingShell::window_ops() const {
  std::lock_guard lock(mutex_);
  return ops_;
}

std::optional<RecordedEvent> RecordingShell::wait_for(
    std::string_view name, std::chrono::milliseconds timeout,
    const std::function<bool(const util::Json&)>& pred) const {
  std::unique_lock lock(mutex_);
  std::optional<RecordedEvent> found;
  // Scans all recorded events, so one that arrived before the call matches at once; the first
  // match wins, and nullopt means the timeout passed without one.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_) {
      if (e.name == name && (!pred || pred(e.payload))) {
        found = e;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace testkit
