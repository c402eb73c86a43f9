// JSON values as the program writes and answers them: records keep their field order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

using Json = nlohmann::ordered_json;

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
// every text in the value is valid UTF-8. The error names the byte where reading failed and
// nothing of the text (a message may carry a password).
Result<Json> parse_script_json(std::string_view text);

// serde-like description of a value's type, for "invalid type" texts:
// "integer `5`", "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe_value(const Json& value);

// The expected-type phrase of a value kind: "a string", "a boolean", "u32", ...
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace util
