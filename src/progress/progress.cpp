#include "progress/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

namespace progress {

using namespace std::chrono;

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
  if (is_in_between(event.fraction) && duration_cast<milliseconds>(now - last_report_) < 50ms)
    return;
  last_report_ = now;
  shell_.emit("progress", to_json(event));
}

void Progress::log(std::string_view line) {
  {
    std::lock_guard lock(log_mutex_);
    if (log_) {
      std::fwrite(line.data(), 1, line.size(), log_.get());
      std::fputc('\n', log_.get());
      std::fflush(log_.get());
    }
  }
  emit_log(shell_, "launcher", line);
}

bool Progress::is_cancelled() const { return cancel_ && cancel_->load(); }

}  // namespace progress
