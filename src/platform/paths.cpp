/*
 * Finds the home directory, the per-user data directory under it, and the running executable's
 * path on Linux.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 when it has no fixed limit; the buffer then falls back to 16384 bytes.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // Success needs a zero return and a found entry with a non-empty directory; an unknown uid
  // leaves found null.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

fs::path app_support_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg);
  if (auto home = home_dir()) return *home / ".local" / "share";
  return fs::path(".");
}

std::optional<fs::path> exe_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace platform
