/*
 * Formats the dates shown in build labels. A day count since the epoch becomes a civil date by
 * integer arithmetic alone, file dates come from the modification time, and a release's
 * published_at text is cut to 10 bytes and reordered.
 */
#include "horizon/source_labels.h"

#include <sys/stat.h>

#include <vector>

namespace horizon {

namespace {

std::string two_digits(unsigned value) {
  // Only the last two decimal digits are written, which is enough for days and months.
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian date of a day count since 1970-01-01 (days >= 0); exact for any
// 64-bit time, which the standard calendar types are not.
CivilDate civil_from_days(std::int64_t days) {
  // Traced for days = 0: z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1, month 1
  // and year 369 + 1600 + 1 = 1970.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::vector<std::string> split_dashes(const std::string& text) {
  // Starts with one empty part, so n dashes give n + 1 parts, and the empty piece between two
  // adjacent dashes is kept.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '-') parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

std::string format_date(std::int64_t seconds) {
  if (seconds < 0) return "?";
  // Integer division drops the time of day, so 86399 seconds still falls on day 0.
  const CivilDate d = civil_from_days(seconds / 86400);
  return two_digits(d.day) + "." + two_digits(d.month) + "." + std::to_string(d.year);
}

std::string format_file_date(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "?";
  // Only the whole seconds of the modification time are used.
  return format_date(static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

std::string nightly_label(const util::Json& published_at) {
  if (!published_at.is_string()) return "Nightly";
  const std::string& text = published_at.get_ref<const std::string&>();
  // The 10 bytes must end on a character boundary of the text.
  if (text.size() < 10 || (text.size() > 10 && is_continuation(text[10]))) return "Nightly";
  // Any three dash-separated pieces are reordered without checking that they are digits, so
  // "AAAA-BB-CC" gives "CC.BB.AAAA"; a third dash within the 10 bytes gives "Nightly".
  const auto parts = split_dashes(text.substr(0, 10));
  if (parts.size() != 3) return "Nightly";
  return "Nightly · " + parts[2] + "." + parts[1] + "." + parts[0];
}

std::string archive_label(const std::filesystem::path& archive) {
  return "Локальная сборка · " + format_file_date(archive);
}

std::string folder_label(const std::filesystem::path& folder) {
  return "Локальная папка · " + format_file_date(folder / "horizon-client");
}

}  // namespace horizon
