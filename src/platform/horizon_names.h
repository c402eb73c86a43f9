// The names of a Horizon release for each system: the archive on the release mirror and the
// folder it unpacks to. The launcher is made for macOS; this build runs on Linux and uses the
// Linux names.
#pragma once

#include <string_view>

namespace platform {

inline constexpr std::string_view kMacHorizonArchive = "horizon-macos-x64.zip";
inline constexpr std::string_view kHorizonArchive = "horizon-linux-x64.zip";

// The archive's name without ".zip".
inline constexpr std::string_view kMacHorizonFolder = "horizon-macos-x64";
inline constexpr std::string_view kHorizonFolder = "horizon-linux-x64";

}  // namespace platform
