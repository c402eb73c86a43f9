/*
 * UTF-8 helpers built on one strict decoder: decode rejects overlong forms, surrogates and values
 * above U+10FFFF, and it advances one byte on any failure, so every caller makes progress and
 * handles bad bytes one at a time. to_lower maps case through glibc's C.UTF-8 locale and handles
 * two special cases by hand; trim, is_valid_utf8 and utf8_lossy all walk the text with decode.
 */
#include "util/unicode.h"

#include <locale.h>
#include <wctype.h>

#include <optional>

namespace util {

namespace {

// Decodes one scalar value at `i`; nothing for an invalid sequence (i then moves by one).
std::optional<char32_t> decode(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xe0) == 0xc0) { len = 2; cp = b0 & 0x1f; min = 0x80; }
  else if ((b0 & 0xf0) == 0xe0) { len = 3; cp = b0 & 0x0f; min = 0x800; }
  else if ((b0 & 0xf8) == 0xf0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else { ++i; return std::nullopt; }
  if (i + len > s.size()) { ++i; return std::nullopt; }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) { ++i; return std::nullopt; }
    cp = (cp << 6) | (b & 0x3f);
  }
  // Example: C0 80 decodes to 0, which is below the two-byte minimum 0x80, so the overlong form is
  // refused.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) { ++i; return std::nullopt; }
  i += len;
  return cp;
}

// Writes the shortest form; the range limits match decode's minimums.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// glibc's C.UTF-8 carries the whole Unicode case table.
locale_t unicode_locale() {
  // Created once. If the locale cannot be loaded it stays 0, case tests then fail, and non-ASCII
  // letters stay as they are.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

bool is_cased_letter(char32_t c, locale_t loc) {
  return loc && (iswupper_l(static_cast<wint_t>(c), loc) || iswlower_l(static_cast<wint_t>(c), loc));
}

}  // namespace

std::string to_lower(std::string_view s) {
  const locale_t loc = unicode_locale();
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  bool prev_cased = false;
  while (i < s.size()) {
    const size_t at = i;
    auto cp = decode(s, i);
    // Refused bytes are copied through one at a time and end any cased word.
    if (!cp) {
      out.append(s.substr(at, i - at));
      prev_cased = false;
      continue;
    }
    char32_t c = *cp;
    if (c == 0x130) {  // İ lower-cases to i + combining dot above
      out += "i\xcc\x87";
      prev_cased = true;
      continue;
    }
    // Only the one following scalar value is inspected. Example: in "ΟΔΟΣ" the last Σ follows a
    // cased letter and ends the text, so it becomes ς; in "ΣΑ" it becomes σ.
    if (c == 0x3a3) {  // Σ: final sigma when it ends a cased word
      size_t j = i;
      bool next_cased = false;
      if (j < s.size()) {
        if (auto n = decode(s, j)) next_cased = is_cased_letter(*n, loc);
      }
      encode(prev_cased && !next_cased ? 0x3c2 : 0x3c3, out);
      prev_cased = true;
      continue;
    }
    const char32_t lower = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
    // ASCII is folded without the locale, so A–Z still lower-case when the locale failed to load.
    encode(c < 0x80 ? static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + 32 : c) : lower, out);
    prev_cased = is_cased_letter(c, loc);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    auto cp = decode(s, next);
    if (!cp || !is_white_space(*cp)) break;
    begin = next;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = end - 1;  // step back to the start of the last scalar value
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    size_t probe = start;
    auto cp = decode(s, probe);
    // The scalar value must end exactly at `end`; a stray continuation byte or an invalid tail
    // stops the trim and stays in place.
    if (!cp || probe != end || !is_white_space(*cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (!decode(s, i)) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = i;
    if (auto cp = decode(s, i)) {
      out.append(s.substr(at, i - at));
    } else {
      // Each refused byte gets its own U+FFFD: a truncated E2 82 becomes two.
      out += "\xef\xbf\xbd";
    }
  }
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that start a sequence; for invalid input this is not a scalar-value count.
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

}  // namespace util
