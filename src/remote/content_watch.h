// The content-change watcher: one long-lived connection to the content stream at
// "<api_url>/launcher/stream", read with `ContentStreamReader` and `ChangeTracker`, and
// reopened after a back-off whenever it fails or ends. Each new revision drops the cached
// manifest and is announced through the sink. Runs on the caller's thread until stopped.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http.h"
#include "remote/content_stream.h"
#include "util/result.h"

namespace remote {

// The wait before the next connection: `start` after a connection that delivered an event,
// otherwise twice the last wait, at most `cap` (4, 8, 16, 30, 30, … s from the start).
struct Backoff {
  std::chrono::milliseconds start{2000};
  std::chrono::milliseconds cap{30000};

  std::chrono::milliseconds next(std::chrono::milliseconds last, bool delivered) const;
};

struct ContentWatchOptions {
  // Connect in 5 s; a wait for the answer or for more of the body ends after 75 s without a
  // byte (the server's keep-alive comments count); no redirects, no user agent, no gzip.
  net::ClientConfig client;
  Backoff backoff;

  static ContentWatchOptions defaults();
};

// "<api_url without trailing slashes>/launcher/stream" when it passes the service address
// rule; "Некорректный API" or "API должен использовать HTTPS" otherwise.
util::Result<std::string> content_stream_url(std::string_view api_url);

struct ContentWatchSink {
  std::function<void()> invalidate;                    // drop the cached manifest
  std::function<void(const Announcement&)> announce;  // "content-changed" with these topics
};

// Connects, reads and reconnects until `stop` is requested; a stop ends a connection or a
// back-off wait within about 100 ms. Nothing is reported but the announcements.
void run_content_watch(const std::string& url, const ContentWatchOptions& options,
                       std::stop_token stop, const ContentWatchSink& sink);

}  // namespace remote
