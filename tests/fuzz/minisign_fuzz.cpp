// Minisign public keys and signature files, as the update configuration and update records
// carry them. Input: the key text, a NUL byte, then the signature text; without a NUL byte
// both readers get the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app_update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ms = app_update::minisign;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view key_text = split == std::string_view::npos ? input : input.substr(0, split);
  const std::string_view sig_text = split == std::string_view::npos ? input : input.substr(split + 1);

  const auto key = ms::read_public_key(key_text);
  const auto sig = ms::read_signature(sig_text);
  // Every refusal is a bad input, never another kind.
  if (!key.ok() && key.kind() != util::ErrorKind::BadInput) std::abort();
  if (!sig.ok() && sig.kind() != util::ErrorKind::BadInput) std::abort();
  // A parsed pair goes through the whole check.
  if (key.ok() && sig.ok()) (void)ms::verify(*key, *sig, input);
  return 0;
}
