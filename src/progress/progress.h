// The reporter handed to a setup or launch task. Installation steps are written against
// `Reporter` only; `Progress` is the real one, sending events and appending "launcher.log"
// (util::append_line, which keeps the file's size bounded).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "progress/events.h"
#include "progress/line_feed.h"
#include "util/shell.h"

namespace progress {

// The backlog between a program's output and the page: as the game's, fewer lines than the
// journal keeps, so the note of a flood's last gap stays in view with the lines after it.
inline constexpr FeedLimits kOutputBacklog{3000, 2u << 20};

// The journal line telling of `count` output lines the page was not sent.
std::string skipped_output_note(std::uint64_t count);

// The most output lines of one task that "launcher.log" takes: a program that prints without
// end (a preparation in a loop) fills the log with nothing else.
inline constexpr std::uint64_t kOutputFileLines = 5000;

// The log file's line in place of the `count` output lines past kOutputFileLines.
std::string unlogged_output_note(std::uint64_t count);

// The pace of in-between reports: at most one per this long.
inline constexpr std::chrono::milliseconds kReportGap{50};

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void report(const ProgressEvent& event) = 0;
  virtual void log(std::string_view line) = 0;
  // A line of a child program's output, which may come without end: logged as `log` logs,
  // but on its way to the page a reporter may pace it and drop what the page cannot take.
  virtual void output(std::string_view line) { log(line); }
  virtual bool is_cancelled() const = 0;
};

class Progress : public Reporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Appends to `log_file`; where it cannot be written, the lines still reach the page.
  Progress(util::Shell& shell, std::shared_ptr<std::atomic<bool>> cancel,
           const std::filesystem::path& log_file, Clock clock = {});
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Sends what the page was not sent of the output yet (see `output`).
  ~Progress() override;

  // In-between reports (0 < fraction < 1, or not a number) are dropped within kReportGap of
  // the last sent one; a step's start, end and open-ended reports always go out.
  void report(const ProgressEvent& event) override;
  // Waits first until the output before it has been sent, so the journal keeps the order.
  void log(std::string_view line) override;
  // To "launcher.log" at once (the task's first kOutputFileLines; of the rest, only their
  // count goes there, as one unlogged_output_note where the output ends), to the page
  // through a feed (LineFeed, kOutputBacklog) whose emitter thread starts with the first line
  // and ends at the next `log` or the reporter's end: while the page is behind, the oldest
  // lines it was not sent are dropped, with one skipped_output_note per gap in their place.
  void output(std::string_view line) override;
  bool is_cancelled() const override;

 private:
  struct Output;

  void write_log_file(std::string_view line);
  void write_output_line(std::string_view line);
  void end_output();

  util::Shell& shell_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  Clock clock_;
  std::mutex report_mutex_;
  std::chrono::steady_clock::time_point last_report_;
  const std::filesystem::path log_file_;
  std::mutex log_mutex_;
  std::uint64_t output_logged_ = 0;    // output lines written to the log file
  std::uint64_t output_unlogged_ = 0;  // since the last unlogged_output_note
  std::mutex output_mutex_;
  std::unique_ptr<Output> output_;  // while output lines are on their way
};

}  // namespace progress

// Threads: a reporter belongs to one task, but its methods may be called from any thread of
// that task at once (an unpack's or a download's workers report, log and ask for the cancel
// flag side by side); `Progress` keeps one lock for the reports, one for its count of the
// output in the log file and one for the output feed.
