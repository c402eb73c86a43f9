/*
 * Builds gzip streams by handing deflate one piece at a time from a supplier callback, so no input
 * larger than one piece is ever held at once. gzip_of_zeros feeds slices of one shared 64 KiB
 * buffer of zeros; gzip_of feeds its view once; both end the stream with an empty piece.
 */
#include "support/gzip_bomb.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

namespace testkit {

namespace {

// Deflates what `next` hands over (an empty piece ends the input) into one gzip stream.
std::string gzip_pieces(const std::function<std::string_view()>& next) {
  z_stream z{};
  // Window bits 15 + 16 make zlib write a gzip header and trailer instead of a zlib wrapper; level
  // 9 gives the smallest output.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out;
  char buffer[16384];
  for (bool last = false; !last;) {
    const std::string_view piece = next();
    // The empty piece is still passed through, so deflate runs with Z_FINISH and writes the
    // trailer.
    last = piece.empty();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    // A completely filled buffer means deflate may hold more output, so the loop repeats until a
    // call leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string gzip_of_zeros(std::uint64_t size) {
  static const std::string zeros(1 << 16, '\0');
  std::uint64_t left = size;
  return gzip_pieces([&] {
    // For size 100000 the pieces are 65536, then 34464, then an empty one that ends the stream;
    // size 0 ends it on the first call.
    const std::uint64_t take = std::min<std::uint64_t>(left, zeros.size());
    left -= take;
    return std::string_view(zeros).substr(0, take);
  });
}

std::string gzip_of(std::string_view bytes) {
  bool given = false;
  // exchange returns the old flag: the first call yields `bytes`, the second an empty view. Empty
  // `bytes` ends the stream at once.
  return gzip_pieces([&] { return std::exchange(given, true) ? std::string_view() : bytes; });
}

}  // namespace testkit
