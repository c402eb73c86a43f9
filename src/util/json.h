// JSON values as the program writes and answers them: records keep their field order, and
// a key is found in about log n steps however many an object has (util::IndexedMap), so
// reading a document costs time about linear in its size.
#pragma once

#include <nlohmann/json.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/indexed_map.h"
#include "util/result.h"

namespace util {

using Json = nlohmann::basic_json<IndexedMap>;

// Arrays and objects nest at most this deep in a value read from outside. Reading is not
// recursive, but copying, comparing and writing a value recurse once per level, so a deeper
// one could exhaust the stack (90,000 levels did).
inline constexpr int kMaxJsonDepth = 128;

// The byte (counted from 1, as the reader's errors count) of the first '[' or '{' of `text`
// that opens a level past kMaxJsonDepth, or nothing. Strings are skipped as JSON delimits them;
// what is no JSON at all is left for the reader to refuse.
std::optional<std::size_t> too_deep_at(std::string_view text);

// One JSON value read from outside: Json::parse's reading and its error texts, with nesting
// past kMaxJsonDepth refused as "recursion limit exceeded".
Result<Json> parse_json(std::string_view text);
// The same reading for a caller that needs no reason (one line of many): nothing where
// parse_json fails, and no exception thrown on the way.
std::optional<Json> parse_json_quietly(std::string_view text);

// Two-space indent, no final newline: the form of every JSON file the launcher writes.
inline std::string to_pretty(const Json& value) { return value.dump(2); }

// The member under `key` when `value` is an object holding it, else null.
inline const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// JSON text as a script engine writes it (JSON.stringify): a lone UTF-16 surrogate, which it
// writes as a \u escape (or, converted leniently, as the surrogate's three bytes), reads as
// U+FFFD, as does any other byte that is not UTF-8; all else reads as Json::parse reads it. So
// every text in the value is valid UTF-8. Nesting past kMaxJsonDepth does not read. The error
// names the byte where reading failed and nothing of the text (a message may carry a password).
Result<Json> parse_script_json(std::string_view text);

// serde-like description of a value's type, for "invalid type" texts:
// "integer `5`", "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe_value(const Json& value);

// The expected-type phrase of a value kind: "a string", "a boolean", "u32", ...
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace util
