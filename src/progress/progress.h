// The reporter handed to a setup or launch task. Installation steps are written against
// `Reporter` only; `Progress` is the real one, sending events and appending "launcher.log".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "util/shell.h"
#include "progress/events.h"

namespace progress {

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void report(const ProgressEvent& event) = 0;
  virtual void log(std::string_view line) = 0;
  virtual bool is_cancelled() const = 0;
};

class Progress : public Reporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Opens `log_file` for appending; without it the lines still reach the page.
  Progress(util::Shell& shell, std::shared_ptr<std::atomic<bool>> cancel,
           const std::filesystem::path& log_file, Clock clock = {});
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // In-between reports (0 < fraction < 1, or not a number) are dropped within 50 ms of the
  // last sent one; a step's start, end and open-ended reports always go out.
  void report(const ProgressEvent& event) override;
  void log(std::string_view line) override;
  bool is_cancelled() const override;

 private:
  util::Shell& shell_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  Clock clock_;
  std::mutex report_mutex_;
  std::chrono::steady_clock::time_point last_report_;
  std::mutex log_mutex_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_{nullptr, &std::fclose};
};

}  // namespace progress

// Threads: a reporter belongs to one task, but its methods may be called from any thread of
// that task at once (an unpack's or a download's workers report, log and ask for the cancel
// flag side by side); `Progress` keeps one lock for the reports and one for the log.
