#include "lib/worlds.h"

#include <sys/stat.h>

#include <algorithm>

#include "lib/app.h"
#include "lib/game_dirs.h"
#include "lib/router.h"
#include "util/encoding.h"
#include "util/regular_file.h"
#include "util/unicode.h"

namespace fs = std::filesystem;
using util::Json;

namespace lib {

namespace {
constexpr std::size_t kMaxIcon = 256 * 1024;  // smaller than this is embedded
}

std::uint64_t dir_size(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    fs::file_status st = it->symlink_status(e);
    if (e) continue;
    if (fs::is_directory(st)) {
      total += dir_size(it->path());
      continue;
    }
    struct stat raw{};
    if (::lstat(it->path().c_str(), &raw) == 0) total += static_cast<std::uint64_t>(raw.st_size);
  }
  return total;
}

std::optional<Json> read_world(const fs::path& entry) {
  const fs::path level = entry / "level.dat";
  std::error_code ec;
  if (!fs::is_regular_file(level, ec)) return std::nullopt;
  std::uint64_t last_played = 0;
  struct stat st{};
  if (::stat(level.c_str(), &st) == 0 && st.st_mtim.tv_sec > 0) last_played = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  Json icon = nullptr;
  // Whatever the folder holds under that name: only a regular file is opened, without
  // waiting, and never read past the limit.
  if (auto bytes = util::read_regular(entry / "icon.png", kMaxIcon - 1))
    icon = "data:image/png;base64," + util::base64_encode(*bytes);
  return Json{{"folder", util::utf8_lossy(entry.filename().string())},
              {"last_played", last_played},
              {"size", dir_size(entry)},
              {"icon", icon}};
}

Json list_worlds_in(const fs::path& game_dir) {
  std::vector<Json> worlds;
  std::error_code ec;
  fs::directory_iterator it(game_dir / "saves", ec), end;
  if (!ec) {
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      if (auto world = read_world(it->path())) worlds.push_back(std::move(*world));
    }
  }
  std::stable_sort(worlds.begin(), worlds.end(), [](const Json& a, const Json& b) {
    return a["last_played"].get<std::uint64_t>() > b["last_played"].get<std::uint64_t>();
  });
  Json out = Json::array();
  for (Json& w : worlds) out.push_back(std::move(w));
  return out;
}

util::Result<Json> list_worlds(App& app, const Args&) { return list_worlds_in(fetch_current_game_dir(app.env())); }

}  // namespace lib
