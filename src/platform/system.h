// The values of the game installation that depend on the operating system. The launcher is
// made for macOS; this build runs on Linux, so each macOS value is kept as a named constant
// beside the value this build uses.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// Platform key of Mojang's Java-runtime list.
inline constexpr std::string_view kMacJavaRuntimePlatform = "mac-os";
inline constexpr std::string_view kJavaRuntimePlatform = "linux";

// `os` → `name` of a library rule, and the key under `natives`, for this computer.
inline constexpr std::string_view kMacLibraryOs = "osx";
inline constexpr std::string_view kLibraryOs = "linux";

// The `os` text of the snapshot.
inline constexpr std::string_view kMacSnapshotOs = "macos";
inline constexpr std::string_view kSnapshotOs = "linux";

// The usual folder of the official launcher's files, reused when the settings name none:
// "minecraft" in the application-support folder on macOS, "~/.minecraft" here.
inline constexpr std::string_view kMacOtherMinecraftDir = "minecraft";  // under app support
inline constexpr std::string_view kOtherMinecraftDir = ".minecraft";    // under the home

// The other Minecraft folder's path, or nothing without a home directory.
std::optional<std::filesystem::path> other_minecraft_dir();

}  // namespace platform
