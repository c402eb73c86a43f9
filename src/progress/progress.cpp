#include "progress/progress.h"

#include <cmath>
#include <system_error>
#include <thread>

#include "util/append_line.h"

namespace progress {

using namespace std::chrono;

std::string skipped_output_note(std::uint64_t count) {
  return "[Cubrel] Журнал не успевал: пропущено строк вывода программы: " + std::to_string(count);
}

std::string unlogged_output_note(std::uint64_t count) {
  return "[Cubrel] Не записано строк вывода программы: " + std::to_string(count) + " (в файл пишутся первые " +
         std::to_string(kOutputFileLines) + " строк за задачу)";
}

namespace {
bool is_in_between(const std::optional<double>& f) {
  if (!f) return false;
  if (std::isnan(*f)) return true;
  return *f != 0.0 && *f < 1.0;
}
}  // namespace

Progress::Progress(util::Shell& shell, std::shared_ptr<std::atomic<bool>> cancel,
                   const std::filesystem::path& log_file, Clock clock)
    : shell_(shell),
      cancel_(std::move(cancel)),
      clock_(clock ? std::move(clock) : Clock(steady_clock::now)),
      log_file_(log_file) {
  last_report_ = clock_() - seconds(1);
}

void Progress::report(const ProgressEvent& event) {
  std::lock_guard lock(report_mutex_);
  const auto now = clock_();
  if (is_in_between(event.fraction) && duration_cast<milliseconds>(now - last_report_) < kReportGap)
    return;
  last_report_ = now;
  shell_.emit("progress", to_json(event));
}

// The feed of the output lines and the thread that sends them.
struct Progress::Output {
  LineFeed feed{FeedFormat{"log", {{"source", "launcher"}}, skipped_output_note, Overflow::Oldest}, kOutputBacklog};
  std::jthread emitter;
};

Progress::~Progress() { end_output(); }

void Progress::write_log_file(std::string_view line) {
  if (!log_file_.empty()) util::append_line(log_file_, line);
}

void Progress::write_output_line(std::string_view line) {
  std::lock_guard lock(log_mutex_);
  if (output_logged_ < kOutputFileLines) {
    ++output_logged_;
    write_log_file(line);
  } else {
    ++output_unlogged_;
  }
}

// After the output before it, and after the note of what the log file did not take of it.
void Progress::log(std::string_view line) {
  end_output();
  write_log_file(line);
  emit_log(shell_, "launcher", line);
}

void Progress::output(std::string_view line) {
  write_output_line(line);
  std::lock_guard lock(output_mutex_);
  if (!output_) {
    auto started = std::make_unique<Output>();
    try {
      started->emitter =
          std::jthread([feed = &started->feed, &shell = shell_](std::stop_token stop) { feed->run(shell, stop); });
    } catch (const std::system_error&) {
      emit_log(shell_, "launcher", line);  // no thread to pace it: it goes out as a log line
      return;
    }
    output_ = std::move(started);
  }
  output_->feed.line(line);
}

// Lets the emitter send what is queued and end; the log file gets its note.
void Progress::end_output() {
  {
    std::lock_guard lock(log_mutex_);
    if (output_unlogged_ > 0) write_log_file(unlogged_output_note(std::exchange(output_unlogged_, 0)));
  }
  std::lock_guard lock(output_mutex_);
  if (!output_) return;
  output_->feed.close();
  output_->feed.wait_sent();
  output_.reset();
}

bool Progress::is_cancelled() const { return cancel_ && cancel_->load(); }

}  // namespace progress
