// The strict reader against the plain one, on any bytes: what reads strictly reads the same
// plainly, its members in the same order; what reads plainly but not strictly gives a key
// twice in one object; neither takes a value nested past util::kMaxJsonDepth.
#include <string>

#include "fuzz_support.h"
#include "util/json.h"
#include "util/record_json.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const util::Result<util::Json> strict = util::parse_strict(input);
  const std::optional<util::Json> plain = util::parse_json_quietly(input);
  if (strict.ok()) {
    FUZZ_CHECK(plain && *plain == *strict);  // order counts in this comparison
    FUZZ_CHECK(plain->dump() == strict->dump());
  } else if (plain) {
    FUZZ_CHECK(strict.error().starts_with("duplicate field `"));
  }
  const bool deep = util::too_deep_at(input).has_value();
  FUZZ_CHECK(!deep || (!strict.ok() && !plain));
  return 0;
}
