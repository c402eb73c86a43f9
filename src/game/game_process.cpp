#include "game/game_process.h"

#include <utility>

namespace game {

GameProcess::~GameProcess() {
  {
    std::lock_guard lock(gate_mutex_);
    stopping_ = true;
  }
  gate_.notify_all();
  stop_write_.reset();
  for (std::thread& t : threads_) {
    if (!t.joinable()) continue;
    // The last owner may be one of our own threads; it ends by itself right after.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

void GameProcess::mark_started() {
  {
    std::lock_guard lock(gate_mutex_);
    started_ = true;
  }
  gate_.notify_all();
}

bool GameSlot::running() {
  std::shared_ptr<GameProcess> ended;  // released outside the lock: it joins its threads
  const bool runs = game_.with([&](std::shared_ptr<GameProcess>& game) {
    if (!game) return false;
    if (!game->child().try_wait()) return true;
    if (game->end_reported()) ended = std::move(game);
    return false;
  });
  return runs;
}

void GameSlot::set(std::shared_ptr<GameProcess> game) {
  std::shared_ptr<GameProcess> old;  // released outside the lock: it joins its threads
  game_.with([&](std::shared_ptr<GameProcess>& slot) { old = std::exchange(slot, std::move(game)); });
}

void GameSlot::stop() {
  game_.with([](std::shared_ptr<GameProcess>& game) {
    if (game) game->child().kill();
  });
}

}  // namespace game
