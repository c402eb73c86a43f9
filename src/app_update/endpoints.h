// Where the launcher asks for updates, and which addresses it accepts for them.
//
// The candidates, in order: the built-in catalogue's `api_url` (trailing "/" removed)
// followed by "/launcher/update/{{target}}/{{arch}}/{{current_version}}", then the
// configured default endpoint. A candidate that is no absolute URL or breaks the address
// rule is dropped; two equal ones are kept once. The placeholders stay as written until
// `fill_placeholders` puts in this computer's system, architecture and the running version,
// also where a URL parser has percent-encoded the braces. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/address_rule.h"

namespace app_update {

inline constexpr std::string_view kUpdatePath = "/launcher/update/{{target}}/{{arch}}/{{current_version}}";

// https to any host, or plain http only to "localhost" or "127.0.0.1".
bool is_allowed_update_url(const net::ParsedUrl& url);
// The same for a text: false when it does not parse as an absolute URL.
bool is_allowed_update_url(std::string_view url);

std::vector<std::string> endpoint_candidates(std::string_view api_url, std::string_view default_endpoint);

struct Placeholders {
  std::string_view target;           // "linux"
  std::string_view arch;             // "x86_64"
  std::string_view current_version;  // "0.6.10"
};
std::string fill_placeholders(std::string url, const Placeholders& values);

}  // namespace app_update
