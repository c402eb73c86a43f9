// Where the user's per-application data lives on this system, and where the program runs from.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// On macOS the per-user location is "Library/Application Support" under the home directory.
inline constexpr const char* kMacAppSupportSubdir = "Library/Application Support";

// The home directory: HOME when set and not empty, else the user database's entry.
std::optional<std::filesystem::path> home_dir();

// Linux: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; "." without a home.
std::filesystem::path app_support_dir();

// The running executable's path (/proc/self/exe), or nothing.
std::optional<std::filesystem::path> exe_path();

}  // namespace platform
