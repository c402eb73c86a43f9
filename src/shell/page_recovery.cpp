/*
 * Counts quick losses in a row: the fourth (row_ 4 > kReloadsInARow 3) gives up.
 */
#include "shell/page_recovery.h"

namespace shell {

PageRecovery::Step PageRecovery::lost(Clock::time_point at) {
  if (loaded_at_ && at - *loaded_at_ >= kSettled) row_ = 0;
  loaded_at_.reset();
  ++row_;
  return row_ > kReloadsInARow ? Step::GiveUp : Step::Reload;
}

}  // namespace shell
