// A Shell that records what the core asked of the window and page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/shell.h"
#include "util/json.h"

namespace testkit {

struct RecordedEvent {
  std::string name;
  util::Json payload;
};

class RecordingShell : public util::Shell {
 public:
  bool emit(std::string_view event, const util::Json& payload) override;
  // Records each payload as an event and counts the call; while held, waits to be let go, as
  // a page that takes nothing would.
  bool emit_batch(std::string_view event, const std::vector<util::Json>& payloads) override;
  bool window(util::WindowOp op) override;
  std::optional<bool> is_visible() override;

  // Test controls: whether a window exists and whether it is visible.
  void set_window(bool exists, bool visible);

  // While held, batches wait in emit_batch (the first one blocks its sender).
  void hold_batches(bool held);
  std::size_t batches() const;  // emit_batch calls recorded

  std::vector<RecordedEvent> events(std::string_view name = {}) const;
  std::vector<util::WindowOp> window_ops() const;
  // Waits until an event `name` matching `pred` arrives (or has arrived).
  std::optional<RecordedEvent> wait_for(
      std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(10),
      const std::function<bool(const util::Json&)>& pred = {}) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<util::WindowOp> ops_;
  std::size_t batches_ = 0;
  bool held_ = false;
  bool has_window_ = true;
  bool visible_ = false;
};

}  // namespace testkit
