// Names of the Horizon build archive and of the folder it unpacks to, per system.
#pragma once

#include <string_view>

namespace platform {

inline constexpr std::string_view kHorizonArchiveLinux = "horizon-linux-x64.zip";
inline constexpr std::string_view kHorizonFolderLinux = "horizon-linux-x64";
inline constexpr std::string_view kHorizonArchiveMacos = "horizon-macos-x64.zip";
inline constexpr std::string_view kHorizonFolderMacos = "horizon-macos-x64";

// The names this build uses.
inline constexpr std::string_view kHorizonArchive = kHorizonArchiveLinux;
inline constexpr std::string_view kHorizonFolder = kHorizonFolderLinux;

}  // namespace platform
