#include "progress/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <system_error>
#include <thread>

namespace progress {

using namespace std::chrono;

std::string skipped_output_note(std::uint64_t count) {
  return "[Cubrel] Журнал не успевал: пропущено строк вывода программы: " + std::to_string(count);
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
    : shell_(shell), cancel_(std::move(cancel)), clock_(clock ? std::move(clock) : Clock(steady_clock::now)) {
  last_report_ = clock_() - seconds(1);
  int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    log_.reset(::fdopen(fd, "a"));
    if (!log_) ::close(fd);
  }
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
  std::lock_guard lock(log_mutex_);
  if (log_) {
    std::fwrite(line.data(), 1, line.size(), log_.get());
    std::fputc('\n', log_.get());
    std::fflush(log_.get());
  }
}

void Progress::log(std::string_view line) {
  write_log_file(line);
  end_output();
  emit_log(shell_, "launcher", line);
}

void Progress::output(std::string_view line) {
  write_log_file(line);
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

// Lets the emitter send what is queued and end.
void Progress::end_output() {
  std::lock_guard lock(output_mutex_);
  if (!output_) return;
  output_->feed.close();
  output_->feed.wait_sent();
  output_.reset();
}

bool Progress::is_cancelled() const { return cancel_ && cancel_->load(); }

}  // namespace progress
