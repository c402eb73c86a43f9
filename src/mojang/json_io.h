// The small JSON and network steps of the installation: verified fetches, JSON from the
// network and from files, and required keys of Mojang's documents.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace mojang {

using Cancelled = std::function<bool()>;

// get_bytes, then the body's SHA-1 must equal `sha1`:
// "<url>: файл не тот (sha1 <got>, ждали <expected>)".
util::Result<std::string> fetch_verified(std::string_view url, std::string_view sha1,
                                         const Cancelled& cancelled = {});
// get_bytes and parse; a parse error reads "<url>: <JSON error>".
util::Result<util::Json> get_json(std::string_view url, const Cancelled& cancelled = {});
// "<path>: <system or JSON error>".
util::Result<util::Json> read_json_file(const std::filesystem::path& path);
// The string under `key` of an object, else "В манифесте нет поля <key>".
util::Result<std::string> json_required_str(const util::Json& value, std::string_view key);
// Parses `text`; an error reads "Манифест <name>: <JSON error>".
util::Result<util::Json> manifest_context_error(std::string_view name, std::string_view text);

using util::member;
// A size: only a non-negative integer counts.
std::optional<std::uint64_t> json_size(const util::Json& value);

}  // namespace mojang
