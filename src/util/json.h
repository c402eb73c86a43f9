// JSON values as the program writes and answers them: records keep their field order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

// serde-like description of a value's type, for "invalid type" texts:
// "integer `5`", "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe_value(const Json& value);

// The expected-type phrase of a value kind: "a string", "a boolean", "u32", ...
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace util
