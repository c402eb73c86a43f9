// A page's message as its engine wrote it: any bytes read without throwing; what reads holds
// only valid UTF-8 and writes out as JSON that reads back the same, and text that plain JSON
// reading takes reads as it does.
#include "fuzz_support.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const util::Result<util::Json> read = util::parse_script_json(input);
  const util::Json strict = util::Json::parse(input, nullptr, false);
  if (!strict.is_discarded()) FUZZ_CHECK(read.ok() && *read == strict);
  if (!read.ok()) return 0;
  std::string text;
  try {
    text = read->dump();
  } catch (const util::Json::exception&) {
    FUZZ_CHECK(!"a text of the value is not UTF-8");
  }
  FUZZ_CHECK(util::Json::parse(text) == *read);
  return 0;
}
