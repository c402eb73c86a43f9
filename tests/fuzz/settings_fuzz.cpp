// The settings file: any bytes load as settings within their ranges, and a record that
// reads is written and read back unchanged.
#include "fuzz_support.h"
#include "brand/brand.h"
#include "lib/settings.h"
#include "util/record_json.h"

namespace {
bool in_ranges(const lib::Settings& s) {
  return s.width >= 640 && s.width <= 7680 && s.height >= 480 && s.height <= 4320 &&
         (s.render_distance == 0 || (s.render_distance >= 2 && s.render_distance <= 32)) &&
         s.download_jobs >= 1 && s.download_jobs <= 32;
}
const lib::Settings& defaults() {
  static const lib::Settings d = lib::Settings::defaults(brand::load_builtin().value());
  return d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  FUZZ_CHECK(in_ranges(lib::settings_from_text(input, defaults())));

  auto value = util::parse_strict(input);
  if (!value) return 0;
  auto settings = lib::read_settings(*value, defaults());
  if (!settings) return 0;
  auto again = lib::read_settings(util::Json::parse(util::to_pretty(lib::to_json(*settings))), defaults());
  FUZZ_CHECK(again.ok() && *again == *settings);
  lib::clamp_numbers(*settings);
  FUZZ_CHECK(in_ranges(*settings));
  return 0;
}
