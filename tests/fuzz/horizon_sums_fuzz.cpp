// Checksum lists ("SHA256SUMS") from the release mirror or beside a local archive.
// Input: the wanted file name, a NUL byte, then the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "horizon/checksums.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view name = split == std::string_view::npos ? std::string_view("horizon-linux-x64.zip")
                                                                 : input.substr(0, split);
  const std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);
  auto sum = horizon::sha256_from_sums(text, name);
  // A found checksum names a build folder later: it must be 64 lowercase hex digits.
  if (sum) {
    if (!horizon::is_sha256_hex(*sum)) std::abort();
    for (char c : *sum) {
      if (c >= 'A' && c <= 'F') std::abort();
    }
  }
  // The local list's reading finds a line whenever the strict one does, and the same sum then.
  auto listed = horizon::checksum_from_sums(text, name);
  if (sum && !listed) std::abort();
  if (listed && horizon::is_sha256_hex(*listed) && sum != listed) std::abort();
  return 0;
}
