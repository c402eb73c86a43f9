// What the launcher's self-update needs of the system: the names the update endpoints use
// for this computer, whether the user may replace the program's files, and the restart that
// replaces the running process's image with the new program.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace platform {

// "{{target}}" and "{{arch}}" of the update endpoints.
inline constexpr std::string_view kMacUpdateTarget = "darwin";
inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kMacUpdateArch = "aarch64";
#if defined(__aarch64__)
inline constexpr std::string_view kUpdateArch = "aarch64";
#else
inline constexpr std::string_view kUpdateArch = "x86_64";
#endif

// True when the user may replace `program` where it is: the file and its folder are
// writable. A launcher installed by the system (under /usr) is not.
bool user_can_replace(const std::filesystem::path& program);

// Replaces the running process's image with `program`, started without arguments and with
// this process's environment; the process id stays. Every descriptor but the standard
// streams is marked close-on-exec first, so nothing of this process (the single-instance
// bus connection, sockets, files) lives on in the new program; blocked and ignored signals
// are set back to their defaults. Returns only when the exec failed: the system's text, with
// the signal mask and the ignored signals as they were (the close-on-exec marks stay; they
// change nothing while no exec happens).
util::Status replace_process(const std::filesystem::path& program);

}  // namespace platform
