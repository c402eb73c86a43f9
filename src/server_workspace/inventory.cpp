#include "server_workspace/inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "server_workspace/names.h"
#include "util/unicode.h"

namespace server_workspace {

namespace {

util::Error system_error(int err) { return util::error(util::ErrorKind::Io, std::strerror(err)); }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool is_folder(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each entry of the folder but "." and "..", with its status read without following links.
template <class Visit>
util::Status each_entry(const std::filesystem::path& dir, Visit&& visit) {
  Dir d(::opendir(dir.c_str()));
  if (!d) return system_error(errno);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return system_error(errno);
      return {};
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error(errno);
    visit(name, st);
  }
}

}  // namespace

util::Json to_json(const ServerInventory& inventory) {
  util::Json entries = util::Json::array();
  for (const InventoryEntry& e : inventory.entries)
    entries.push_back(util::Json{{"name", e.name}, {"kind", e.folder ? "folder" : "file"}, {"size", e.size}});
  return util::Json{{"directory", inventory.directory}, {"entries", std::move(entries)}};
}

util::Json to_json(const ArchiveInfo& info) {
  return util::Json{{"name", info.name}, {"size", info.size}, {"sha256", info.sha256}};
}

util::Result<ServerInventory> list_inventory(const std::filesystem::path& server_dir) {
  ServerInventory inventory{server_dir.string(), {}};
  if (!is_folder(server_dir)) return inventory;
  auto listed = each_entry(server_dir, [&](std::string_view raw, const struct stat& st) {
    const std::string name = util::utf8_lossy(raw);
    if (is_excluded_name(name) || S_ISLNK(st.st_mode)) return;
    inventory.entries.push_back({name, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)});
  });
  if (!listed) return std::move(listed).take_error();
  std::sort(inventory.entries.begin(), inventory.entries.end(), [](const InventoryEntry& a, const InventoryEntry& b) {
    if (a.folder != b.folder) return !a.folder;  // "file" before "folder"
    return a.name < b.name;
  });
  return inventory;
}

util::Result<std::vector<ArchiveInfo>> list_archives(const std::filesystem::path& exports_dir) {
  std::vector<ArchiveInfo> archives;
  if (!is_folder(exports_dir)) return archives;
  auto listed = each_entry(exports_dir, [&](std::string_view name, const struct stat& st) {
    if (S_ISREG(st.st_mode) && name.ends_with(".zip"))
      archives.push_back({util::utf8_lossy(name), static_cast<std::uint64_t>(st.st_size), ""});
  });
  if (!listed) return std::move(listed).take_error();
  std::sort(archives.begin(), archives.end(), [](const ArchiveInfo& a, const ArchiveInfo& b) { return a.name > b.name; });
  if (archives.size() > kListedArchives) archives.resize(kListedArchives);
  return archives;
}

}  // namespace server_workspace
