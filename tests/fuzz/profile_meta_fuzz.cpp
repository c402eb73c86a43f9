// "profile.json" and the looks the account service announces: a meta read back from its own
// text is the same meta, and any look can be compared with any last one.
#include "account/look.h"
#include "account/profile_files.h"
#include "fuzz_support.h"
#include "util/record_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  if (auto meta = account::parse_profile_meta(text)) {
    auto again = account::parse_profile_meta(account::profile_meta_json(*meta));
    FUZZ_CHECK(again && again->revision == meta->revision && again->model == meta->model &&
               again->cape_code == meta->cape_code);
    const std::string model = account::local_skin_model(meta);
    FUZZ_CHECK(model == "slim" || model == "classic");
  }
  if (auto value = util::parse_strict(text)) {
    const account::Look look = account::read_look(*value);
    FUZZ_CHECK(look.model == "slim" || look.model == "classic");
    (void)account::is_newer_look(text, *value);
    FUZZ_CHECK(account::is_newer_look("", *value));
    FUZZ_CHECK(account::is_newer_look(value->dump(), *value));  // a look is never older than itself
  }
  return 0;
}
