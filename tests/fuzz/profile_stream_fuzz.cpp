// The profile change stream's event lines, fed in pieces whose sizes come from the input:
// no event is larger than the data limit, and splitting the bytes differently never
// changes what is dispatched.
#include "account/profile_stream.h"
#include "fuzz_support.h"

namespace {

struct Run {
  std::vector<std::string> events;
  bool goes_on = true;
};

Run run(std::string_view bytes, std::size_t piece) {
  account::ProfileEventParser parser;
  Run out;
  for (std::size_t at = 0; at < bytes.size() && out.goes_on; at += piece) {
    out.goes_on = parser.feed(bytes.substr(at, piece), [&](const std::optional<std::string>& event) {
      if (event) out.events.push_back(*event);
      return true;
    });
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes = fuzz::text(data + 1, size - 1);
  const Run whole = run(bytes, bytes.size() + 1);
  const Run split = run(bytes, piece);
  FUZZ_CHECK(whole.events == split.events && whole.goes_on == split.goes_on);
  for (const std::string& event : whole.events) FUZZ_CHECK(!event.empty() && event.size() <= account::kMaxEventData);
  return 0;
}
