#include "lib/data_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace lib {

fs::path resolve_data_dir_from(const DataDirInputs& in) {
  // An empty CUBREL_HOME names no folder: it counts as unset, as the test overrides do.
  if (in.cubrel_home && !in.cubrel_home->empty()) return fs::path(*in.cubrel_home);
  if (in.exe_dir) {
    std::error_code ec;
    if (fs::is_regular_file(*in.exe_dir / "portable.txt", ec)) return *in.exe_dir / "data";
  }
  const fs::path target = in.app_support_dir / "Cubrel";
  const fs::path legacy = in.app_support_dir / "Quillmoor";
  std::error_code ec;
  struct stat st {};
  if (fs::is_directory(legacy, ec) && ::lstat(target.c_str(), &st) != 0) {
    fs::rename(legacy, target, ec);  // a failed move is ignored: the new folder is used anyway
  }
  return target;
}

std::optional<fs::path> exe_dir() {
  auto exe = platform::exe_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

fs::path process_data_dir() {
  DataDirInputs in;
  if (const char* home = std::getenv("CUBREL_HOME")) in.cubrel_home = home;
  in.exe_dir = exe_dir();
  in.app_support_dir = platform::app_support_dir();
  return resolve_data_dir_from(in);
}

}  // namespace lib
