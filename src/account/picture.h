// The pictures of a profile: the picture text the page sends (a PNG data URL or bare
// base64) and the size of a PNG read from its header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace account {

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
inline constexpr std::size_t kMaxPictureBytes = 524288;

// Decodes a picture text: an optional "data:image/png;base64," prefix, then standard base64
// in which white space is skipped and the first "=" ends the text. A character outside
// base64 reads "Повреждённая картинка"; more than 512 KiB, "Картинка слишком большая".
util::Result<std::string> decode_png_data_url(std::string_view text);

// The text without its data-URL prefix, as the account service takes it.
std::string_view strip_png_data_url(std::string_view text);

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PngSize&) const = default;
};

// Width and height from the IHDR header; nothing when the bytes are not a PNG.
std::optional<PngSize> png_dimensions(std::string_view bytes);

// The accepted sizes: a skin 64×64 or 64×32, a cape 64×32 or 22×17.
bool is_skin_size(PngSize size);
bool is_cape_size(PngSize size);
bool is_skin_png(std::string_view bytes);
bool is_cape_png(std::string_view bytes);

}  // namespace account
