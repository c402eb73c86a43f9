// PNG-shaped bytes for profile tests: the signature and an IHDR header of the given size
// (all the launcher reads of a picture), then `fill` bytes that tell pictures apart.
#pragma once

#include <cstdint>
#include <string>

#include "util/encoding.h"

namespace testkit {

inline std::string png_bytes(std::uint32_t width, std::uint32_t height, char fill = 'x', std::size_t extra = 32) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  out += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  }
  out += std::string(extra, fill);
  return out;
}

inline std::string png_data_url(std::uint32_t width, std::uint32_t height, char fill = 'x') {
  return "data:image/png;base64," + util::base64_encode(png_bytes(width, height, fill));
}

}  // namespace testkit
