/*
 * Implements the watch's signals and the slot's rules for holding, replacing and killing the game.
 * Each signal changes the shared state under the watch mutex and notifies only after unlocking. A
 * GameProcess leaving the slot is moved out of the guarded callback, so its destructor, which
 * stops the watch, runs without the slot lock held.
 */
#include "game/game_process.h"

#include <utility>

namespace game {

void GameWatchState::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    // Resetting the write end closes it, so the stop pipe turns readable for the readers' poll and
    // they return.
    stop_write.reset();
  }
  changed.notify_all();
}

void GameWatchState::report_soon() {
  {
    std::lock_guard lock(mutex);
    stop_write.reset();
  }
  changed.notify_all();
}

void GameWatchState::report_now() {
  report_soon();
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return reported || stopping; });
}

GameProcess::~GameProcess() { watch_->stop(); }

void GameProcess::mark_started() {
  {
    std::lock_guard lock(watch_->mutex);
    watch_->started = true;
  }
  watch_->changed.notify_all();
}

bool GameSlot::running() {
  std::shared_ptr<GameProcess> ended;  // released outside the lock
  const bool runs = game_.with([&](std::shared_ptr<GameProcess>& game) {
    if (!game) return false;
    // While try_wait gives nothing the child still runs. An ended game stays in the slot until its
    // end has been reported, and only then is it moved out.
    if (!game->child().try_wait()) return true;
    if (game->end_reported()) ended = std::move(game);
    return false;
  });
  return runs;
}

void GameSlot::set(std::shared_ptr<GameProcess> game) {
  std::shared_ptr<GameProcess> old;  // released outside the lock
  game_.with([&](std::shared_ptr<GameProcess>& slot) { old = std::exchange(slot, std::move(game)); });
  // This blocks only when the replaced game has already ended, so its end is sent before the new
  // game's start.
  if (old && old->child().try_wait()) old->watch()->report_now();
}

void GameSlot::stop() {
  std::shared_ptr<GameProcess> ended;
  game_.with([&](std::shared_ptr<GameProcess>& game) {
    // A false kill with a collected exit means the game had already ended, so report_soon lets the
    // waiter report without waiting out the grace.
    if (game && !game->child().kill() && game->child().try_wait()) ended = game;
  });
  if (ended) ended->watch()->report_soon();
}

}  // namespace game
