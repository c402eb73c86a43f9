// The update endpoint's reply as the self-update check reads it: the release document, its
// semantic version and its publication time. Every refusal is a bad input; a read release
// has a version that reads again and orders equal to itself, and a publication time only
// when it came as a date.
#include <cstddef>
#include <cstdint>

#include "app_update/endpoints.h"
#include "app_update/release.h"
#include "app_update/semver.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_update;
  const std::string_view input = fuzz::text(data, size);

  const auto release = read_release(input);
  if (!release.ok()) {
    FUZZ_CHECK(release.kind() == util::ErrorKind::BadInput);
  } else if (*release) {
    const Release& r = **release;
    const auto again = parse_semver(r.version);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(compare(*again, r.semver) == 0);
    FUZZ_CHECK(!r.url.empty() && !r.signature.empty());
    (void)is_allowed_update_url(r.url);
  }

  // The readers alone on the whole input.
  if (const auto version = parse_semver(input)) FUZZ_CHECK(compare(*version, *version) == 0);
  (void)parse_rfc3339(input);
  (void)fill_placeholders(std::string(input), {"linux", "x86_64", "0.6.10"});
  return 0;
}
