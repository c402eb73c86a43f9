// The catalogue through the strict record reader: any text either fails or gives a catalogue
// that is written and read back unchanged; the strict reader agrees with the plain one.
#include "brand/brand.h"
#include "fuzz_support.h"
#include "util/record_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);

  auto strict = util::parse_strict(input);
  const util::Json plain = util::Json::parse(input.begin(), input.end(), nullptr, false);
  if (strict) {
    FUZZ_CHECK(!plain.is_discarded() && *strict == plain);
  } else {
    FUZZ_CHECK(plain.is_discarded() || strict.error().starts_with("duplicate field `") ||
               strict.error() == "recursion limit exceeded");
  }

  auto brand = brand::parse_brand(input);
  if (!brand) return 0;
  const std::string written = brand::to_json(*brand).dump();
  auto again = brand::parse_brand(written);
  FUZZ_CHECK(again.ok() && brand::to_json(*again).dump() == written);

  for (const auto& server : brand->servers) {
    const auto [host, port] = brand::normalize_address(server.address);
    if (!host.empty())
      FUZZ_CHECK(brand::normalize_address(host + ":" + std::to_string(port)) == std::make_pair(host, port));
    FUZZ_CHECK(brand::is_brand_server(*brand, server.address));
  }
  return 0;
}
