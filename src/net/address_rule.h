// The rule for the maker's web services (account API, update manifest, content stream,
// self-update): https to any host, or plain http only to "localhost" or "127.0.0.1".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 host keeps its brackets
};

// Parses an absolute URL; nothing when it does not parse.
std::optional<ParsedUrl> parse_url(std::string_view url);

bool is_allowed_service_url(const ParsedUrl& url);

}  // namespace net
