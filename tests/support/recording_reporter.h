// A task reporter for installation tests: keeps every progress event and log line, and
// carries a cancel flag the test (or a hook) can raise.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "progress/progress.h"

namespace testkit {

class RecordingReporter : public progress::Reporter {
 public:
  void report(const progress::ProgressEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    if (on_report) on_report(event);
  }
  void log(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  bool is_cancelled() const override { return cancel.load(); }

  std::vector<progress::ProgressEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> details() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.detail);
    return out;
  }
  bool logged(std::string_view text) const {
    for (const auto& l : lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::atomic<bool> cancel{false};
  std::function<void(const progress::ProgressEvent&)> on_report;  // called under the lock

 private:
  mutable std::mutex mutex_;
  std::vector<progress::ProgressEvent> events_;
  std::vector<std::string> lines_;
};

}  // namespace testkit
