#include "horizon/checked_get.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "net/address_rule.h"
#include "net/installer_client.h"

namespace horizon {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One try: the hops of one request, each checked before it is sent. Only a failure of kind
// Network may be tried again; a refusal (kind Refused) or an answer too large (BadInput) is final.
util::Result<std::string> one_try(const net::ClientConfig& client, std::string url,
                                  const std::function<bool()>& cancelled, std::uint64_t max_body) {
  for (int hop = 0;; ++hop) {
    if (!is_allowed_address(url))
      return util::error(util::ErrorKind::Refused,
                         hop == 0 ? "адрес должен быть https" : "перенаправление на недопустимый адрес");
    auto response = net::fetch(client, net::build_get(url, cancelled), max_body);
    if (!response) return std::move(response).take_error();
    const auto location = response->header("Location");
    if (is_redirect(response->status) && location) {
      if (hop == kMaxRedirects) return util::error(util::ErrorKind::Refused, "слишком много перенаправлений");
      auto next = resolve_location(url, *location);
      if (!next) return util::error(util::ErrorKind::Refused, "перенаправление на недопустимый адрес");
      url = std::move(*next);
      continue;
    }
    if (response->is_error_status()) return util::error(util::ErrorKind::Network, net::status_error(response->status));
    return std::move(response->body);
  }
}

}  // namespace

bool is_allowed_address(std::string_view url) {
  auto parsed = net::parse_url(url);
  return parsed && net::is_allowed_service_url(*parsed);
}

std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
  if (base.find('\0') != std::string_view::npos || location.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string base_text(base), location_text(location);
  if (curl_url_set(handle.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Set on a handle that holds a URL, a relative reference is resolved against it.
  if (curl_url_set(handle.get(), CURLUPART_URL, location_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

util::Result<std::string> get_checked(const net::ClientConfig& client, std::string_view url,
                                      const std::function<bool()>& cancelled, std::uint64_t max_body) {
  net::ClientConfig config = client;
  config.follow_redirects = false;
  // The caller's cancel, or the client's owner closing (which ends a transfer at once): no
  // pause and no try follows either.
  const std::function<bool()> stopped = [&] { return (cancelled && cancelled()) || config.stop.stop_requested(); };
  std::string last;
  for (int tries = 0; tries < 3; ++tries) {
    if (tries > 0 && !net::sleep_unless_cancelled(net::retry_pause(tries), stopped)) return util::cancelled();
    auto body = one_try(config, std::string(url), cancelled, max_body);
    if (body) return body;
    if (stopped()) return util::cancelled();
    if (body.kind() != util::ErrorKind::Network) return util::error(body.kind(), std::string(url) + ": " + body.error());
    last = body.error();
  }
  return util::error(util::ErrorKind::Network, std::string(url) + ": " + last);
}

}  // namespace horizon
