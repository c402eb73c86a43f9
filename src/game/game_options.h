// What a game start reads of the player's settings, for either client.
#pragma once

#include <cstdint>
#include <string>

namespace game {

struct GameOptions {
  std::string nickname;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  bool fullscreen = false;
  std::uint32_t render_distance = 0;  // chunks; 0 leaves the game's own value
  std::string extra_args;
};

}  // namespace game
