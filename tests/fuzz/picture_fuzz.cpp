// The pictures the page sends: a data URL or bare base64 decodes to at most 512 KiB, bare
// base64 of any bytes decodes back to them, and the PNG size reader reads only the header.
#include "account/picture.h"
#include "fuzz_support.h"
#include "util/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  if (auto decoded = account::decode_png_data_url(text)) {
    FUZZ_CHECK(decoded->size() <= account::kMaxPictureBytes);
    FUZZ_CHECK(decoded->size() <= text.size());
  }
  if (text.size() <= account::kMaxPictureBytes) {
    auto round = account::decode_png_data_url(util::base64_encode(text));
    FUZZ_CHECK(round && *round == text);
  }
  if (auto png = account::png_dimensions(text)) {
    FUZZ_CHECK(text.size() >= 24);
    FUZZ_CHECK(account::is_skin_png(text) == account::is_skin_size(*png));
    FUZZ_CHECK(account::is_cape_png(text) == account::is_cape_size(*png));
  }
  return 0;
}
