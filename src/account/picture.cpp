/*
 * Turns the picture text the page sends into PNG bytes, and reads a PNG's size from its header to
 * decide whether the bytes are accepted as a skin or a cape.
 */
#include "account/picture.h"

#include "util/encoding.h"

namespace account {

namespace {

bool is_skipped_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Four bytes, high byte first: 00 00 00 40 reads as 64.
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

std::string_view strip_png_data_url(std::string_view text) {
  if (text.starts_with(kPngDataUrlPrefix)) text.remove_prefix(kPngDataUrlPrefix.size());
  return text;
}

util::Result<std::string> decode_png_data_url(std::string_view text) {
  text = strip_png_data_url(text);
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    if (is_skipped_space(c)) continue;
    const int v = util::base64_value(c);
    if (v < 0) return util::error(util::ErrorKind::BadInput, "Повреждённая картинка");
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    // Each character adds 6 bits, and a byte is taken once 8 bits are held. Four characters give
    // three bytes; two give one byte, and their 4 leftover bits are dropped.
    if (count >= 8) {
      count -= 8;
      // Checked before the push, so at most kMaxPictureBytes bytes come out.
      if (out.size() == kMaxPictureBytes)
        return util::error(util::ErrorKind::BadInput, "Картинка слишком большая");
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

std::optional<PngSize> png_dimensions(std::string_view bytes) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // Needs the 8-byte signature, then the IHDR chunk name at 12, so the width at 16 and the height
  // at 20 lie within 24 bytes.
  if (bytes.size() < 24 || !bytes.starts_with(kSignature) || bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  return PngSize{big_endian(bytes, 16), big_endian(bytes, 20)};
}

bool is_skin_size(PngSize s) { return s.width == 64 && (s.height == 64 || s.height == 32); }
bool is_cape_size(PngSize s) { return (s.width == 64 && s.height == 32) || (s.width == 22 && s.height == 17); }

bool is_skin_png(std::string_view bytes) {
  auto size = png_dimensions(bytes);
  return size && is_skin_size(*size);
}

bool is_cape_png(std::string_view bytes) {
  auto size = png_dimensions(bytes);
  return size && is_cape_size(*size);
}

}  // namespace account
