#include "lib/worlds.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/game_dirs.h"
#include "lib/router.h"
#include "server_workspace/tree_walk.h"
#include "util/encoding.h"
#include "util/regular_file.h"
#include "util/unicode.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;
using util::Json;

namespace lib {

namespace {

constexpr std::size_t kMaxIcon = 256 * 1024;  // smaller than this is embedded

// A folder still to be read: its name beneath its parent's descriptor, which stays open while
// any of its folders waits. The walk goes depth first, so at most one parent per level is open.
struct PendingFolder {
  std::shared_ptr<const util::UniqueFd> parent;
  std::string name;
  int depth = 0;
};

// Adds the sizes of the entries of the open folder `fd` (at `depth`) to `total` and its folders
// to `pending`; false when one of them lies deeper than the walk goes.
bool read_folder(util::UniqueFd fd, int depth, std::vector<PendingFolder>& pending, std::uint64_t& total) {
  const auto shared = std::make_shared<const util::UniqueFd>(std::move(fd));
  // The listing reads through a descriptor of its own, closed with it; the folder's stays
  // for the folders in it.
  util::UniqueFd listed(::fcntl(shared->get(), F_DUPFD_CLOEXEC, 0));
  DIR* dir = listed ? ::fdopendir(listed.get()) : nullptr;
  if (!dir) return true;  // unreadable: counts nothing
  (void)listed.release();
  const std::unique_ptr<DIR, int (*)(DIR*)> closing(dir, ::closedir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    const bool known = entry->d_type != DT_UNKNOWN;
    if (!known && ::fstatat(shared->get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (known ? entry->d_type == DT_DIR : S_ISDIR(st.st_mode)) {
      if (depth + 1 > server_workspace::kMaxFolderDepth) return false;
      pending.push_back({shared, std::string(name), depth + 1});
      continue;
    }
    // A link counts its own size: it is never followed.
    if (known && ::fstatat(shared->get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> dir_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::vector<PendingFolder> pending;
  util::UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return 0;
  if (!read_folder(std::move(top), 0, pending, total)) return std::nullopt;
  while (!pending.empty()) {
    PendingFolder next = std::move(pending.back());
    pending.pop_back();
    util::UniqueFd fd(::openat(next.parent->get(), next.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) continue;  // gone or unreadable: counts nothing
    if (!read_folder(std::move(fd), next.depth, pending, total)) return std::nullopt;
  }
  return total;
}

Json dir_size_json(const fs::path& folder) {
  const auto size = dir_size(folder);
  return size ? Json(*size) : Json(nullptr);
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
              {"size", dir_size_json(entry)},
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
