/*
 * Turns each line the preparation program prints into a change of PrepareProgress and the log line
 * to write, and builds the failure detail of a run that did not exit with 0 from the last error,
 * the standard-error lines and the exit status.
 */
#include "horizon/prepare_protocol.h"

#include <algorithm>
#include <cmath>

#include "util/json.h"

namespace horizon {

using util::member;

namespace {

constexpr std::string_view kErrorPrefix = "error: ";

// NaN is caught first because std::clamp hands NaN back unchanged; otherwise 1.5 becomes 1 and
// -0.2 becomes 0.
double clamp_fraction(double value) {
  if (std::isnan(value)) return 0;
  return std::clamp(value, 0.0, 1.0);
}

}  // namespace

std::optional<std::string> apply_prepare_line(PrepareProgress& progress, std::string_view line) {
  const std::optional<util::Json> read = util::parse_json_quietly(line);
  if (read && read->is_object()) {
    const util::Json& value = *read;
    // A number fraction wins over the other keys, so a line with both fraction and message only
    // moves the fraction and logs nothing; a fraction that is not a number falls through to the
    // message check.
    if (const util::Json* fraction = member(value, "fraction"); fraction && fraction->is_number()) {
      progress.fraction = clamp_fraction(fraction->get<double>());
      return std::nullopt;
    }
    if (const util::Json* message = member(value, "message"); message && message->is_string()) {
      progress.message = message->get<std::string>();
      return std::string(kLogPrefix) + progress.message;
    }
    if (const util::Json* error = member(value, "error"); error && error->is_string()) {
      progress.last_error = error->get<std::string>();
      return std::string(kLogPrefix) + "ошибка: " + progress.last_error;
    }
  }
  // Text that is not JSON, and JSON that is not an object or has none of the three keys in the
  // right type, is logged as it came.
  return std::string(kLogPrefix) + std::string(line);
}

std::string prepare_failure_detail(const std::string& last_error, const std::vector<std::string>& stderr_lines,
                                   const util::ExitStatus& status) {
  std::string text;
  if (!last_error.empty()) text = last_error;
  else if (!stderr_lines.empty()) text = stderr_lines.back();
  else text = "код " + std::to_string(status.code ? *status.code : -1);
  std::string_view rest = text;
  while (rest.starts_with(kErrorPrefix)) rest.remove_prefix(kErrorPrefix.size());
  return std::string(rest);
}

}  // namespace horizon
