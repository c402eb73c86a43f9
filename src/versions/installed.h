// The list of installed Horizon builds ("versions.json") and the fixed record of the
// Minecraft Java installation. Reads take no lock: the file is only written inside an
// admitted task or by reinstall, always through write_atomic.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace versions {

// Fields in declaration order: the key order of every JSON form.
struct Installed {
  std::string tag;
  std::string label;
  std::string source_sha256;
  std::string minecraft;
  std::uint64_t installed_at = 0;

  util::Json serialize() const;         // object in field order
  util::Json serialize_pretty() const;  // free-form value: keys sorted
  bool operator==(const Installed&) const = default;
};

// The stored list: one JSON array of records (objects with all five keys, or arrays of the
// five values). Any read or parse error is an error for the whole file; a record whose tag
// is not one plain name (util::is_plain_name) is skipped.
util::Result<std::vector<Installed>> read_installed_list(const std::filesystem::path& path);
// Two-space indent, no final newline; "[]" for an empty list.
std::string format_installed_list(const std::vector<Installed>& list);
util::Status write_installed_list(const std::filesystem::path& data, const std::vector<Installed>& list);

// The listed builds whose "horizon-client" exists, newest first (stable).
std::vector<Installed> list_installed(const std::filesystem::path& data);
// The listed build with this tag, else the newest, else nothing.
std::optional<Installed> find_installed(const std::filesystem::path& data, std::string_view tag);

// The record that stands for Minecraft Java 1.21.1; never stored.
Installed java_record();

}  // namespace versions
