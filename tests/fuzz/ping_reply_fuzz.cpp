// Fuzz target: the bytes of a status response as a game server could send them after the
// length prefix. Checks what the page relies on: an unreadable reply is exactly the offline
// result, a read one carries valid UTF-8 texts and serialises without throwing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "remote/server_ping.h"
#include "util/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const remote::PingResult result = remote::parse_status_response(bytes);
  if (!result.online) {
    if (!(result == remote::PingResult{})) std::abort();
    return 0;
  }
  if (result.ping_ms != 0) std::abort();
  if (!util::is_valid_utf8(result.motd) || !util::is_valid_utf8(result.version)) std::abort();
  for (const auto& name : result.sample)
    if (!util::is_valid_utf8(name)) std::abort();
  (void)remote::to_json(result).dump();
  return 0;
}
