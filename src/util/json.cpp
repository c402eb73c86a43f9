#include "util/json.h"

#include <optional>

#include "util/unicode.h"

namespace util {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementEscape = "\\uFFFD";

// The UTF-16 unit of the escape "\uXXXX" at `at`, when there is one.
std::optional<unsigned> escaped_unit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = s[k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A surrogate as three bytes (ED A0..BF 80..BF), which no UTF-8 holds.
bool surrogate_bytes(std::string_view s, std::size_t at) {
  if (at + 3 > s.size()) return false;
  const auto b1 = static_cast<unsigned char>(s[at + 1]), b2 = static_cast<unsigned char>(s[at + 2]);
  return static_cast<unsigned char>(s[at]) == 0xED && b1 >= 0xA0 && b1 <= 0xBF && b2 >= 0x80 && b2 <= 0xBF;
}

// Bytes from 0x80 up: a surrogate's three bytes as one U+FFFD, other bytes that are not UTF-8
// as one each (0xED leads a sequence and never continues one, so cutting there splits none).
void append_mended_bytes(std::string& out, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t cut = at;
    while (cut < bytes.size() && !surrogate_bytes(bytes, cut)) ++cut;
    out += utf8_lossy(bytes.substr(at, cut - at));
    if (cut == bytes.size()) break;
    out += kReplacement;
    at = cut + 3;
  }
}

// The text with every lone surrogate and every byte that is not UTF-8 as U+FFFD. JSON's own
// syntax is ASCII, so nothing else changes: an escape the reader refuses stays for it to say so.
std::string mend_script_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_text = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      std::size_t end = i;
      while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80) ++end;
      append_mended_bytes(out, s.substr(i, end - i));
      i = end;
    } else if (c == '"') {
      in_text = !in_text;
      out += c;
      ++i;
    } else if (c != '\\' || !in_text || i + 1 == s.size()) {
      out += c;
      ++i;
    } else if (const std::optional<unsigned> unit = escaped_unit(s, i); unit && (is_high(*unit) || is_low(*unit))) {
      const std::optional<unsigned> next = is_high(*unit) ? escaped_unit(s, i + 6) : std::nullopt;
      if (next && is_low(*next)) {
        out.append(s.substr(i, 12));
        i += 12;
      } else {
        out += kReplacementEscape;
        i += 6;
      }
    } else {
      out.append(s.substr(i, 2));  // any other escape, "\"" and "\\" among them
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::optional<std::size_t> too_deep_at(std::string_view text) {
  int depth = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_text) {
      if (c == '\\') ++i;
      else if (c == '"') in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

Result<Json> parse_json(std::string_view text) {
  if (too_deep_at(text)) return error(ErrorKind::BadInput, "recursion limit exceeded");
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return error(ErrorKind::BadInput, e.what());
  }
}

std::optional<Json> parse_json_quietly(std::string_view text) {
  if (too_deep_at(text)) return std::nullopt;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<Json> parse_script_json(std::string_view text) {
  if (const std::optional<std::size_t> at = too_deep_at(text))
    return error(ErrorKind::BadInput, "JSON не читается с байта " + std::to_string(*at));
  Json value = Json::parse(text, nullptr, false);
  if (!value.is_discarded()) return value;
  try {
    return Json::parse(mend_script_text(text));
  } catch (const Json::parse_error& e) {
    return error(ErrorKind::BadInput, "JSON не читается с байта " + std::to_string(e.byte));
  } catch (const Json::exception&) {
    return error(ErrorKind::BadInput, "JSON не читается");
  }
}

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_value(value) + ", expected " + std::string(expected);
}

}  // namespace util
