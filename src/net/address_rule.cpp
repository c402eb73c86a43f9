#include "net/address_rule.h"

#include <curl/curl.h>

#include <memory>

namespace net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // The parser takes a C string: text with a NUL inside is no URL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme) return std::nullopt;
  // A "file:" URL has no host; it parses and is then refused by the rule.
  return ParsedUrl{ascii_lower(*scheme), host ? ascii_lower(*host) : std::string()};
}

bool is_allowed_service_url(const ParsedUrl& url) {
  if (url.scheme == "https") return true;
  return url.scheme == "http" && (url.host == "localhost" || url.host == "127.0.0.1");
}

}  // namespace net
