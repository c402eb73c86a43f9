// The pinned Minecraft files of a build ("research-lock.json", object "minecraft"), and the
// lock the launcher builds in for its own Java client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace versions {

struct MinecraftLock {
  std::string version;
  std::vector<std::string> accepted_manifest_sha1;  // the first one names the download
  std::string client_sha1;
  std::string server_sha1;
  std::uint32_t java_major = 25;
};

// Reads <build dir>/"research-lock.json". Errors read "<lock path>: <detail>".
// The version must be one plain name (it becomes part of paths) and every digest 40
// lowercase hexadecimal digits, since they come from a downloaded archive.
util::Result<MinecraftLock> read_research_lock(const std::filesystem::path& build_dir);
// The same rules on an already parsed file; errors are the detail alone.
util::Result<MinecraftLock> lock_from_json(const util::Json& file);

// True for 40 lowercase hexadecimal digits.
bool is_sha1_hex(std::string_view text);

// The lock of the Java client: Mojang's 1.21.1 files.
util::Result<MinecraftLock> java_client_lock();
// A lock file in the format of "research-lock.json" (a test build's Java lock). Errors name
// the path.
util::Result<MinecraftLock> read_lock_file(const std::filesystem::path& path);

}  // namespace versions
