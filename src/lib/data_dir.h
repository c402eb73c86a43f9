// The one data directory under which the launcher keeps everything.
#pragma once

#include <filesystem>
#include <optional>

namespace lib {

// What the resolution looks at, so it can be exercised without touching the process.
struct DataDirInputs {
  std::optional<std::string> cubrel_home;           // CUBREL_HOME, when present
  std::optional<std::filesystem::path> exe_dir;     // directory of the running executable
  std::filesystem::path app_support_dir;            // the user's application-support folder
};

// CUBREL_HOME when set and not empty; else "data" beside the executable when "portable.txt"
// is a regular file there; else "<app support>/Cubrel", moving a lone
// "<app support>/Quillmoor" there first.
std::filesystem::path resolve_data_dir_from(const DataDirInputs& in);

// Resolved from the real environment (the application does it once, at start-up).
std::filesystem::path process_data_dir();

// The directory holding the running executable, or nothing.
std::optional<std::filesystem::path> exe_dir();

}  // namespace lib
