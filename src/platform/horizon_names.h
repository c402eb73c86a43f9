// The names of a Horizon release for each system: the archive on the release mirror and the
// folder it unpacks to. The Linux names are the ones this build uses.
#pragma once

#include <string_view>

namespace platform {

inline constexpr std::string_view kHorizonArchiveName = "horizon-linux-x64.zip";
inline constexpr std::string_view kHorizonFolderName = "horizon-linux-x64";

// The macOS release of the same build.
inline constexpr std::string_view kMacHorizonArchiveName = "horizon-macos-x64.zip";
inline constexpr std::string_view kMacHorizonFolderName = "horizon-macos-x64";

}  // namespace platform
