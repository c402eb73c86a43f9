/*
 * Small helpers around Mojang's JSON documents. They cover capped network fetches with a SHA-1
 * check, parsing of network bodies and files with the source put in front of the error, and
 * lookups of required strings and sizes. Errors keep the kind reported by the lower layer; only
 * the message gains context.
 */
#include "mojang/json_io.h"

#include <algorithm>

#include "net/installer_client.h"
#include "util/digest.h"
#include "util/read_file.h"

namespace mojang {

using util::Json;

using util::parse_json;

std::uint64_t document_cap(std::optional<std::uint64_t> declared) {
  // e.g. a declared 20 KiB gives 20 KiB, a declared 100 MiB gives 16 MiB, and no declared size
  // gives 16 MiB.
  return std::min(declared.value_or(kMaxDocumentBytes), kMaxDocumentBytes);
}

util::Result<std::string> fetch_verified(std::string_view url, std::string_view sha1, std::uint64_t max_bytes,
                                         const Cancelled& cancelled) {
  auto body = net::get_bytes(url, max_bytes, cancelled);
  if (!body) return body;
  const std::string got = util::sha1_hex(*body);
  // The check is exact string equality with the sha1_hex text; on a mismatch the body is dropped.
  if (got != sha1)
    return util::error(util::ErrorKind::Network, std::string(url) + ": файл не тот (sha1 " + got +
                                                     ", ждали " + std::string(sha1) + ")");
  return body;
}

util::Result<Json> get_json(std::string_view url, std::uint64_t max_bytes, const Cancelled& cancelled) {
  auto body = net::get_bytes(url, max_bytes, cancelled);
  if (!body) return std::move(body).take_error();
  auto value = parse_json(*body);
  // The parse error's kind is kept and only the URL is put in front of its message.
  if (!value) return util::error(value.kind(), std::string(url) + ": " + value.error());
  return value;
}

util::Result<Json> read_json_file(const std::filesystem::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return std::move(bytes).take_error();
  auto value = parse_json(*bytes);
  if (!value) return util::error(value.kind(), path.string() + ": " + value.error());
  return value;
}

util::Result<std::string> json_required_str(const Json& value, std::string_view key) {
  const Json* v = member(value, key);
  // A key that is present but not a string gets the same message as a missing one.
  if (!v || !v->is_string())
    return util::error(util::ErrorKind::BadInput, "В манифесте нет поля " + std::string(key));
  return v->get<std::string>();
}

util::Result<Json> manifest_context_error(std::string_view name, std::string_view text) {
  auto value = parse_json(text);
  // The name only labels the error; on success the parsed value is returned unchanged.
  if (!value)
    return util::error(value.kind(), "Манифест " + std::string(name) + ": " + value.error());
  return value;
}

std::optional<std::uint64_t> json_size(const Json& value) {
  const Json* v = member(value, "size");
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A signed integer counts only when it is not negative. Floats, strings and negatives give
  // nothing; e.g. 123 gives 123, while -1 and 1.5 give none.
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace mojang
