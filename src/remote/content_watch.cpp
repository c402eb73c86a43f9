/*
 * Keeps one change-stream connection open at a time and reopens it until a stop. Each pass sends a
 * GET whose only header is an event-stream Accept, cuts the body with a fresh ContentStreamReader,
 * and hands each event's data to a ChangeTracker that lives across passes. For each event the
 * tracker announces, it calls the sink's invalidate and then announce. Between passes the loop
 * sleeps for a back-off that resets only after a 2xx connection that delivered a valid event. The
 * stop token is read by the request's cancel check and also wakes the sleep.
 */
#include "remote/content_watch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "net/address_rule.h"

namespace remote {

using namespace std::chrono_literals;

namespace {

// Opens one connection and reads it to its end; true when the server answered 2xx.
bool read_connection(const std::string& url, const ContentWatchOptions& options, const std::stop_token& stop,
                     ChangeTracker& tracker, const ContentWatchSink& sink) {
  net::Request request;
  request.url = url;
  request.headers = {{"Accept", "text/event-stream"}};
  request.cancelled = [&stop] { return stop.stop_requested(); };

  bool opened = false;
  ContentStreamReader reader;
  std::vector<std::string> events;
  net::BodySink body;
  body.on_head = [&](const net::Response& head) {
    opened = head.status >= 200 && head.status <= 299;
    // Only a 2xx answer resets the tracker's per-connection flags, so the first valid event of
    // each accepted connection is announced with every topic.
    if (opened) tracker.connection_opened();
    return opened;
  };
  body.on_data = [&](std::string_view piece) {
    // feed appends to `events`, so without this clear the events of earlier pieces would be
    // announced again.
    events.clear();
    const bool goes_on = reader.feed(piece, events);
    // Events completed before a line that ends the connection are still handled, even though
    // `goes_on` is then false.
    for (const std::string& data : events) {
      if (auto topics = tracker.on_event(data)) {
        if (sink.invalidate) sink.invalidate();
        if (sink.announce) sink.announce(*topics);
      }
    }
    return goes_on;
  };
  // How the connection ended (its end, a read error, a time-out) tells nothing more.
  (void)net::stream(options.client, request, body);
  return opened;
}

// Sleeps for `wait` or until a stop is requested.
void sleep_for(std::chrono::milliseconds wait, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate never holds, so only the time-out or a stop request on the token ends this wait.
  woken.wait_for(lock, stop, wait, [] { return false; });
}

}  // namespace

// With the defaults, failures after the start wait 4, 8, 16 and then 30 s (32 s is capped), while
// a connection that delivered an event waits 2 s again.
std::chrono::milliseconds Backoff::next(std::chrono::milliseconds last, bool delivered) const {
  return delivered ? start : std::min(2 * last, cap);
}

ContentWatchOptions ContentWatchOptions::defaults() {
  ContentWatchOptions o;
  o.client.connect_timeout = 5s;
  o.client.idle_timeout = 75s;
  o.client.follow_redirects = false;
  o.client.user_agent.reset();
  o.client.gzip = false;  // no Accept-Encoding: the request carries Accept alone
  return o;
}

util::Result<std::string> content_stream_url(std::string_view api_url) {
  while (!api_url.empty() && api_url.back() == '/') api_url.remove_suffix(1);
  std::string url = std::string(api_url) + "/launcher/stream";
  auto parsed = net::parse_url(url);
  if (!parsed) return util::error(util::ErrorKind::BadInput, "Некорректный API");
  if (!net::is_allowed_service_url(*parsed))
    return util::error(util::ErrorKind::Refused, "API должен использовать HTTPS");
  return url;
}

void run_content_watch(const std::string& url, const ContentWatchOptions& options, std::stop_token stop,
                       const ContentWatchSink& sink) {
  ChangeTracker tracker;
  std::chrono::milliseconds backoff = options.backoff.start;
  while (!stop.stop_requested()) {
    const bool opened = read_connection(url, options, stop, tracker, sink);
    // `opened` is needed because delivered() is reset only by connection_opened, so after a
    // refused connection it would still report the previous connection.
    backoff = options.backoff.next(backoff, opened && tracker.delivered());
    sleep_for(backoff, stop);
  }
}

}  // namespace remote
