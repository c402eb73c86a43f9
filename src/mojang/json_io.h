// The small JSON and network steps of the installation: verified fetches, JSON from the
// network and from files, and required keys of Mojang's documents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace mojang {

using Cancelled = std::function<bool()>;

// The cap of a Mojang document read whole whose parent names no size of its own (the version
// file, the Java-runtime list), and the most a named size may raise it to: far above the
// real ones (a version file is about 40 KiB, the runtime list 20 KiB, a runtime manifest
// 100 KiB).
inline constexpr std::uint64_t kMaxDocumentBytes = 16u << 20;

// The cap for a document whose parent names `declared` bytes: that size, never above
// kMaxDocumentBytes; kMaxDocumentBytes without one.
std::uint64_t document_cap(std::optional<std::uint64_t> declared);

// get_bytes up to `max_bytes` decoded bytes ("<url>: ответ больше <max_bytes> байт" past
// them), then the body's SHA-1 must equal `sha1`:
// "<url>: файл не тот (sha1 <got>, ждали <expected>)".
util::Result<std::string> fetch_verified(std::string_view url, std::string_view sha1, std::uint64_t max_bytes,
                                         const Cancelled& cancelled = {});
// get_bytes up to `max_bytes` and parse; a parse error reads "<url>: <JSON error>".
util::Result<util::Json> get_json(std::string_view url, std::uint64_t max_bytes, const Cancelled& cancelled = {});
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
