// What the page's server panel lists: the top level of the server folder and the zip
// archives in the export folder. Neither takes a lock; both may run while the server runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace server_workspace {

struct InventoryEntry {
  std::string name;  // invalid UTF-8 replaced by U+FFFD
  bool folder = false;
  std::uint64_t size = 0;  // of the entry itself, links not followed
};

struct ServerInventory {
  std::string directory;
  std::vector<InventoryEntry> entries;  // files first, then folders, each by name
};
util::Json to_json(const ServerInventory& inventory);  // {directory, entries: [{name, kind, size}]}

struct ArchiveInfo {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // empty in a listing
};
util::Json to_json(const ArchiveInfo& info);  // {name, size, sha256}

// The top level of `server_dir` without excluded names and links; no entries when it is not
// a folder. Errors are the system's text.
util::Result<ServerInventory> list_inventory(const std::filesystem::path& server_dir);

// The regular "*.zip" files of `exports_dir`, greatest name first, at most 30; none when it
// is not a folder. Errors are the system's text.
util::Result<std::vector<ArchiveInfo>> list_archives(const std::filesystem::path& exports_dir);

inline constexpr std::size_t kListedArchives = 30;

}  // namespace server_workspace
