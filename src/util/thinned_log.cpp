/*
 * Thins repeated log lines per kind with one-minute windows kept in a map under a mutex; note
 * closes expired windows before it decides whether to write or count, and the destructor closes
 * the rest.
 */
#include "util/thinned_log.h"

#include <utility>

namespace util {

std::string thinned_note(std::string_view kind, std::uint64_t count) {
  return "Таких строк за минуту не записано: " + std::to_string(count) + " (" + std::string(kind) + ")";
}

ThinnedLog::ThinnedLog(Write write, Clock clock)
    : write_(std::move(write)), clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)) {}

ThinnedLog::~ThinnedLog() {
  std::lock_guard lock(mutex_);
  end_windows({}, true);
}

void ThinnedLog::note(std::string_view kind, const std::string& line) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  // Example: kind x is written at 0 s and counted at 10 s; at 70 s its count 1 is written, then
  // the new line opens a fresh window.
  end_windows(now, false);
  if (auto open = windows_.find(kind); open != windows_.end()) {
    ++open->second.held;
    return;
  }
  windows_.emplace(std::string(kind), Window{now});
  // write_ runs under the lock, so it must not call note on the same log.
  write_(line);
}

// Ends the windows a minute old (every one when `all`), writing what each held.
void ThinnedLog::end_windows(std::chrono::steady_clock::time_point now, bool all) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (!all && now - it->second.since < kWindow) {
      ++it;
      continue;
    }
    if (it->second.held > 0) write_(thinned_note(it->first, it->second.held));
    it = windows_.erase(it);
  }
}

}  // namespace util
