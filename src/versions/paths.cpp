/*
 * Joins fixed names onto the data directory, or onto a build directory for research_lock_path;
 * nothing touches the disk.
 */
#include "versions/paths.h"

namespace fs = std::filesystem;

namespace versions {

fs::path versions_json_path(const fs::path& data) { return data / "versions.json"; }
fs::path versions_dir(const fs::path& data) { return data / "versions"; }
// The tag is appended as given; under std::filesystem's operator/ an absolute tag would replace
// the whole path, which is why stored tags must be plain names.
fs::path version_dir(const fs::path& data, std::string_view tag) { return versions_dir(data) / tag; }
fs::path horizon_client_path(const fs::path& data, std::string_view tag) {
  return version_dir(data, tag) / "horizon-client";
}
fs::path horizon_prepare_path(const fs::path& data, std::string_view tag) {
  return version_dir(data, tag) / "horizon-prepare";
}
fs::path research_lock_path(const fs::path& build_dir) { return build_dir / "research-lock.json"; }
fs::path own_minecraft_dir(const fs::path& data) { return data / "minecraft"; }
fs::path java_client_jar(const fs::path& data) {
  // Example: data /d gives /d/minecraft/versions/1.21.1/1.21.1.jar.
  return own_minecraft_dir(data) / "versions" / kJavaVersion / (std::string(kJavaVersion) + ".jar");
}
fs::path java_ready_marker_path(const fs::path& data) { return data / "java-1.21.1-ready.json"; }

fs::path horizon_game_dir(const fs::path& data) { return data / "game"; }
fs::path java_game_dir(const fs::path& data) { return data / "game-java-1.21.1"; }

}  // namespace versions
