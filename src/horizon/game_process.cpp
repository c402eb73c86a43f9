/*
 * Checks, under the game slot's lock, whether the stored child still runs, and clears an ended
 * one.
 */
#include "horizon/game_process.h"

namespace horizon {

bool is_game_running(lib::AppState& state) {
  return state.game.with([](std::shared_ptr<GameProcess>& game) {
    if (!game) return false;
    if (!game->child().try_wait()) return true;
    game.reset();
    return false;
  });
}

}  // namespace horizon
