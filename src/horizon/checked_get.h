// GETs of the release mirror's documents. The shared client would follow any redirect;
// here the client follows none and every hop is followed by hand, so each address on the
// way (the first one included) must pass the address rule of the maker's services: https,
// or plain http to "localhost" or "127.0.0.1" only. Blocking; the setup task's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.h"
#include "util/result.h"

namespace horizon {

inline constexpr int kMaxRedirects = 10;

// True when `url` parses and passes the address rule.
bool is_allowed_address(std::string_view url);

// `base` with a redirect's Location resolved against it (relative references allowed);
// nothing when the result is no URL.
std::optional<std::string> resolve_location(std::string_view base, std::string_view location);

// The body of `url`, fetched with `client` (its redirect setting is ignored). Up to 3 tries
// with 0.7 s and 1.4 s between them; a status from 400 to 599 fails a try. A refused
// address or more than 10 redirects ends at once, and so does a body over `max_body` bytes
// (as received or decoded). Errors read "<url>: <reason>"; a set `cancelled`, or a stop
// of `client` (its owner closing), ends the tries and their pauses with "Отменено".
util::Result<std::string> get_checked(const net::ClientConfig& client, std::string_view url,
                                      const std::function<bool()>& cancelled = {},
                                      std::uint64_t max_body = net::kNoLimit);

}  // namespace horizon
