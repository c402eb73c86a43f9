// A page's message as its engine wrote it: any bytes read without throwing; what reads holds
// only valid UTF-8, nests no deeper than util::kMaxJsonDepth and writes out as JSON that reads
// back the same, and text that the bounded plain reading (util::parse_json) takes reads as it
// does.
#include "fuzz_support.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const util::Result<util::Json> read = util::parse_script_json(input);
  if (const std::optional<util::Json> plain = util::parse_json_quietly(input)) FUZZ_CHECK(read.ok() && *read == *plain);
  if (!read.ok()) return 0;
  std::string text;
  try {
    text = read->dump();
  } catch (const util::Json::exception&) {
    FUZZ_CHECK(!"a text of the value is not UTF-8");
  }
  FUZZ_CHECK(!util::too_deep_at(text));
  FUZZ_CHECK(util::Json::parse(text) == *read);
  return 0;
}
