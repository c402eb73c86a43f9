/*
 * Reads the update server's JSON answer into a Release and converts its RFC 3339 timestamp to Unix
 * seconds. read_release treats an empty or blank body as no update and rejects a body that is not
 * a JSON object. It validates each field before storing it and returns the first failure as a
 * BadInput error carrying the common prefix. parse_rfc3339 checks the fixed layout and the field
 * ranges, then turns the civil date into a day count and subtracts the zone offset.
 */
#include "app_update/release.h"

#include "util/json.h"
#include "util/record_json.h"

namespace app_update {

namespace {

using util::Json;

util::Error bad(const std::string& what) {
  return util::error(util::ErrorKind::BadInput, "Ответ сервера обновлений не читается: " + what);
}

// Reads exactly n decimal digits starting at position `at`; a short text or a non-digit returns
// false, so these positions need no separate length check.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is shifted to begin in March, so February and its leap day come last; for 1970-01-01,
  // y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 × 146097 + 135080 − 719468 gives
  // 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; parse_rfc3339 tests the month range before it calls this.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  // A JSON null counts as an absent field, so an optional field set to null is skipped.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

util::Result<std::string> required_text(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return bad(std::string("нет поля ") + key);
  // An empty string is refused in the same way as a value of the wrong type.
  if (!value->is_string() || value->get_ref<const std::string&>().empty())
    return bad(std::string("поле ") + key + " должно быть непустым текстом");
  return value->get<std::string>();
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The first digits call checks bounds itself; the size test after it protects the fixed
  // positions up to index 18.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return std::nullopt;
  // A second of 60 is allowed as a leap second, and the day is checked against the month's real
  // length.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  size_t at = 19;
  // At least one digit must follow a decimal point, but the fraction is then ignored, so the
  // result is truncated to whole seconds.
  if (at < s.size() && s[at] == '.') {
    const size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  // A zone designator is required; a time with neither Z nor an offset is refused.
  if (at >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    int oh, om;
    if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // The offset is subtracted later, so a clock time written with +01:00 gives 3600 fewer seconds
    // than the same clock time written with Z.
    offset = (oh * 60 + om) * 60 * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Any character after the zone designator is refused.
  if (at != s.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // A leap second counts as the last second of its minute.
  return days * 86400 + hour * 3600 + minute * 60 + std::min(second, 59) - offset;
}

util::Result<std::optional<Release>> read_release(std::string_view body) {
  const std::string_view trimmed = [&] {
    std::string_view t = body;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\r' || t.front() == '\t'))
      t.remove_prefix(1);
    return t;
  }();
  // A blank body means no update is offered: the result is an empty optional, not an error.
  if (trimmed.empty()) return std::optional<Release>();
  // The untrimmed body is parsed; trimming served only to detect emptiness.
  auto parsed = util::parse_strict(body);
  if (!parsed) return bad(parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) return bad("ожидался объект JSON");

  Release r;
  auto version = required_text(doc, "version");
  if (!version) return std::move(version).take_error();
  // The version must parse as a semantic version, and it is kept both as text and in parsed form.
  auto semver = parse_semver(*version);
  if (!semver) return bad("версия «" + *version + "» не по правилам семантических версий");
  r.version = std::move(*version);
  r.semver = std::move(*semver);

  auto url = required_text(doc, "url");
  if (!url) return std::move(url).take_error();
  r.url = std::move(*url);
  auto signature = required_text(doc, "signature");
  if (!signature) return std::move(signature).take_error();
  r.signature = std::move(*signature);

  if (const Json* notes = member(doc, "notes")) {
    if (!notes->is_string()) return bad("поле notes должно быть текстом");
    r.notes = notes->get<std::string>();
  }
  if (const Json* published = member(doc, "published_at")) {
    auto seconds = published->is_string() ? parse_rfc3339(published->get_ref<const std::string&>()) : std::nullopt;
    if (!seconds) return bad("поле published_at должно быть датой RFC 3339");
    r.published_at = *seconds;
  }
  if (const Json* size = member(doc, "size")) {
    // Signed and unsigned JSON integers are both accepted when not negative; numbers with
    // fractions fail.
    if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<std::int64_t>() >= 0))
      return bad("поле size должно быть целым числом байт");
    r.size = size->get<std::uint64_t>();
    // Zero is refused as a size, as is anything above kMaxPackageBytes, the same ceiling
    // download_package uses when no size is given.
    if (*r.size == 0 || *r.size > kMaxPackageBytes) return bad("недопустимый размер пакета");
  }
  return std::optional<Release>(std::move(r));
}

}  // namespace app_update
