/*
 * Builds the installer's two client settings and a GET that retries, on top of fetch. http_client
 * is made once, and document_client copies it and adds only a total cap. get_bytes makes up to
 * three fetches on document_client, pausing between them through sleep_unless_cancelled and
 * retry_pause, and status_error turns a 400–599 answer into a failed try.
 */
#include "net/installer_client.h"

#include <thread>

#include "util/app_version.h"

namespace net {

using namespace std::chrono;

const ClientConfig& http_client() {
  // The lambda runs once, on the first call; callers that arrive at the same time wait for it, and
  // every caller gets the same object.
  static const ClientConfig config = [] {
    ClientConfig c;
    c.user_agent = "Cubrel/" + std::string(util::app_version());
    c.connect_timeout = seconds(15);
    // No cap on the whole request: a 26 MB jar on a slow link takes as long as it takes,
    // while a silent peer frees its file after a minute for the next try.
    c.idle_timeout = seconds(60);
    c.follow_redirects = true;
    c.gzip = true;
    return c;
  }();
  return config;
}

const ClientConfig& document_client() {
  static const ClientConfig config = [] {
    ClientConfig c = http_client();
    c.total_timeout = seconds(600);
    return c;
  }();
  return config;
}

Request build_get(std::string url, std::function<bool()> cancelled) {
  Request r;
  r.method = "GET";
  r.url = std::move(url);
  r.cancelled = std::move(cancelled);
  return r;
}

std::string status_error(long status) {
  // The text splits at 500: 404 reads "HTTP status 404 (ошибка запроса)", while 503 reads "HTTP
  // status 503 (ошибка сервера)".
  return "HTTP status " + std::to_string(status) + (status < 500 ? " (ошибка запроса)" : " (ошибка сервера)");
}

bool sleep_unless_cancelled(milliseconds pause, const std::function<bool()>& cancelled) {
  const auto end = steady_clock::now() + pause;
  while (steady_clock::now() < end) {
    if (cancelled && cancelled()) return false;
    // Steps of at most 20 ms notice a cancel within about that long, and the min keeps the last
    // step from running past end.
    std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(20), end - steady_clock::now()));
  }
  return !(cancelled && cancelled());
}

util::Result<std::string> get_bytes(std::string_view url, std::uint64_t max_body,
                                    const std::function<bool()>& cancelled) {
  std::string last;
  for (int tries = 0; tries < 3; ++tries) {
    if (tries > 0 && !sleep_unless_cancelled(retry_pause(tries), cancelled))
      return util::cancelled();
    auto r = fetch(document_client(), build_get(std::string(url), cancelled), max_body);
    if (!r) {
      // A cancel that is set while the try failed for another reason still wins over that try's
      // error.
      if (r.kind() == util::ErrorKind::Cancelled || (cancelled && cancelled()))
        return util::cancelled();
      last = r.error();
      continue;
    }
    if (r->is_error_status()) {
      last = status_error(r->status);
      continue;
    }
    return std::move(r->body);
  }
  return util::error(util::ErrorKind::Network, std::string(url) + ": " + last);
}

}  // namespace net
