/*
 * Builds the official launcher's usual folder as the home directory joined with
 * kOtherMinecraftDir.
 */
#include "platform/system.h"

#include "platform/paths.h"

namespace platform {

std::optional<std::filesystem::path> other_minecraft_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / kOtherMinecraftDir;
}

}  // namespace platform
