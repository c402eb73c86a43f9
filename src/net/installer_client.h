// The one HTTP client of the game installation (Mojang's files, the release mirror), and a
// GET that retries for small documents held in memory. Blocking; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/http.h"
#include "util/result.h"

namespace net {

// User agent "Cubrel/<version>", connect 15 s, then every wait for more of the answer at
// most 60 s without a byte (no cap on the whole request), redirects followed, no proxy,
// gzip decoded.
const ClientConfig& http_client();

// The same client for documents read whole (metadata, checksum lists, release documents):
// each request also ends after 600 s in all, however its peer trickles.
const ClientConfig& document_client();

// A GET on the shared client; `cancelled` (optional) aborts the transfer.
Request build_get(std::string url, std::function<bool()> cancelled = {});

// A document on `document_client`, read whole but never past `max_body` bytes of its decoded
// body: up to 3 tries with 0.7 s and then 1.4 s between them; a status from 400 to 599, or a
// body over the cap ("ответ больше <max_body> байт"), fails a try.
// After three failures: "<url>: <last error>" (kind Network). A set `cancelled` ends the
// pauses and the transfer at once with `util::cancelled()`.
util::Result<std::string> get_bytes(std::string_view url, std::uint64_t max_body,
                                    const std::function<bool()>& cancelled = {});

// The pause before try number `tries_made + 1`: 700 ms times the tries already made.
inline std::chrono::milliseconds retry_pause(int tries_made) {
  return std::chrono::milliseconds(700 * tries_made);
}

// Sleeps `pause` in short steps; false (early) when `cancelled` turns true.
bool sleep_unless_cancelled(std::chrono::milliseconds pause, const std::function<bool()>& cancelled);

// The error text of an answer status from 400 to 599.
std::string status_error(long status);

}  // namespace net
