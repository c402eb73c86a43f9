// The local profile's look that a client shows while playing offline.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace game {

// A path is set only when its file exists.
struct OfflineLook {
  std::optional<std::filesystem::path> skin;
  std::string skin_model = "classic";  // "slim" or "classic"
  std::optional<std::filesystem::path> cape;
};

}  // namespace game
