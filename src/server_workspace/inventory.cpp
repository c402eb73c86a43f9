/*
 * Builds the server panel's two listings from single-level reads. each_entry opens a folder, walks
 * its names through each_name and reads each entry's status without following links. The listers
 * then filter, sort and cap what it collects, and to_json turns the results into the page's
 * objects. A path that is not a folder gives an empty answer, not an error.
 */
#include "server_workspace/inventory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "server_workspace/dir_listing.h"
#include "server_workspace/names.h"
#include "util/unicode.h"
#include "util/unique_fd.h"

namespace server_workspace {

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder here, while the entries listed
  // below are read without following links.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each entry of the folder but "." and "..", and but those `skip` names, with its status read
// without following links. An entry gone between the listing and the status read is left out.
template <class Skip, class Visit>
util::Status each_entry(const std::filesystem::path& dir, Skip&& skip, Visit&& visit) {
  util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return system_error(errno);
  return each_name(fd.get(), [&](const std::string& name) -> util::Status {
    if (skip(name)) return {};
    struct stat st {};
    if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? util::Status() : system_error(errno);
    visit(name, st);
    return {};
  });
}

}  // namespace

util::Json to_json(const ServerInventory& inventory) {
  util::Json entries = util::Json::array();
  for (const InventoryEntry& e : inventory.entries)
    entries.push_back(
        util::Json{{"name", e.name}, {"kind", e.folder ? "folder" : "file"}, {"size", e.size}});
  return util::Json{{"directory", inventory.directory}, {"entries", std::move(entries)}};
}

util::Json to_json(const ArchiveInfo& info) {
  return util::Json{{"name", info.name}, {"size", info.size}, {"sha256", info.sha256}};
}

util::Result<ServerInventory> list_inventory(const std::filesystem::path& server_dir) {
  ServerInventory inventory{server_dir.string(), {}};
  if (!is_folder(server_dir)) return inventory;
  // Exclusion is judged on the name's lossy UTF-8 form, the same form that is shown.
  auto excluded = [](std::string_view raw) { return is_excluded_name(util::utf8_lossy(raw)); };
  auto listed = each_entry(server_dir, excluded, [&](std::string_view raw, const struct stat& st) {
    // Links are left out entirely, whether they point at files or at folders.
    if (S_ISLNK(st.st_mode)) return;
    inventory.entries.push_back(
        {util::utf8_lossy(raw), S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)});
  });
  if (!listed) return std::move(listed).take_error();
  std::sort(inventory.entries.begin(), inventory.entries.end(),
            [](const InventoryEntry& a, const InventoryEntry& b) {
              if (a.folder != b.folder) return !a.folder;  // "file" before "folder"
              // Names compare bytewise, so upper-case letters come first: "Zeta" sorts before
              // "alpha".
              return a.name < b.name;
            });
  return inventory;
}

util::Result<std::vector<ArchiveInfo>> list_archives(const std::filesystem::path& exports_dir) {
  std::vector<ArchiveInfo> archives;
  if (!is_folder(exports_dir)) return archives;
  auto none = [](std::string_view) { return false; };
  auto listed = each_entry(exports_dir, none, [&](std::string_view name, const struct stat& st) {
    if (S_ISREG(st.st_mode) && name.ends_with(".zip"))
      archives.push_back({util::utf8_lossy(name), static_cast<std::uint64_t>(st.st_size), ""});
  });
  if (!listed) return std::move(listed).take_error();
  // Export names share one prefix and differ only in their nanosecond digits, so while those
  // digits have equal length, descending name order puts the newest export first.
  std::sort(archives.begin(), archives.end(),
            [](const ArchiveInfo& a, const ArchiveInfo& b) { return a.name > b.name; });
  // The cut comes after the sort, so the entries kept are the greatest names, not the first ones
  // read.
  if (archives.size() > kListedArchives) archives.resize(kListedArchives);
  return archives;
}

}  // namespace server_workspace
