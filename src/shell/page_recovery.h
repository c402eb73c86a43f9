// What to do when the page's web process is lost (a crash, the system's out-of-memory killer,
// a GPU driver fault): load the page again, so the window gets its controls back while the
// game, a task or the local server run on. Losses that come in a row, each soon after the
// page had loaded again, mean it cannot run here: after a few the launcher gives up.
// Plain logic on the times it is given; the shell calls it on the GTK main thread.
#pragma once

#include <chrono>
#include <optional>

namespace shell {

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kReloadsInARow = 3;
  // A page that stayed up this long after loading starts a new row at its next loss.
  static constexpr std::chrono::seconds kSettled{60};

  enum class Step { Reload, GiveUp };

  // The page finished loading at `at`.
  void loaded(Clock::time_point at) { loaded_at_ = at; }
  // The page was lost at `at`: load it again, or give up.
  Step lost(Clock::time_point at);

 private:
  int row_ = 0;
  std::optional<Clock::time_point> loaded_at_;  // since the last loss
};

}  // namespace shell
