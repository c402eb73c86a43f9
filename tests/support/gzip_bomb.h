// Compressed answers for the body caps: a gzip stream made here, piece by piece, so that a
// reply of a few kilobytes inflates to as many bytes as a test asks for, and no fixture or
// inflated copy is ever held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testkit {

// A gzip stream that inflates to `size` zero bytes (about a thousandth of that on the wire).
std::string gzip_of_zeros(std::uint64_t size);

// A gzip stream of `bytes`.
std::string gzip_of(std::string_view bytes);

}  // namespace testkit
