// Where installed builds and the launcher's own Minecraft files live under the data directory.
// Every operation takes the data directory, so it can be used on any folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace versions {

inline constexpr std::string_view kJavaTag = "java-1.21.1";
inline constexpr std::string_view kJavaVersion = "1.21.1";

std::filesystem::path versions_json_path(const std::filesystem::path& data);
std::filesystem::path versions_dir(const std::filesystem::path& data);
std::filesystem::path version_dir(const std::filesystem::path& data, std::string_view tag);
std::filesystem::path horizon_client_path(const std::filesystem::path& data, std::string_view tag);
std::filesystem::path horizon_prepare_path(const std::filesystem::path& data, std::string_view tag);
std::filesystem::path research_lock_path(const std::filesystem::path& build_dir);
std::filesystem::path own_minecraft_dir(const std::filesystem::path& data);
// "minecraft/versions/1.21.1/1.21.1.jar"
std::filesystem::path java_client_jar(const std::filesystem::path& data);
std::filesystem::path java_ready_marker_path(const std::filesystem::path& data);

// The game directories of the two clients.
std::filesystem::path horizon_game_dir(const std::filesystem::path& data);  // <data>/"game"
std::filesystem::path java_game_dir(const std::filesystem::path& data);     // <data>/"game-java-1.21.1"

}  // namespace versions
