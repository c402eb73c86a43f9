// Fake web services for tests: scripted HTTP routes on 127.0.0.1 (a port the system picks),
// a log of every request, and faults on demand (delays, held replies, short, corrupted and
// stalled bodies, redirects) plus server-sent event streams. Peers of later tests (account
// API, update manifest, game files, release mirror) are built on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace testkit {

// A barrier a reply waits at until the test opens it. Stopping the service opens every gate.
class Gate {
 public:
  void open();
  bool is_open() const;
  // Waits until opened; false after `timeout`.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until opened or `stop` is requested; false when not opened.
  bool wait(std::stop_token stop, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // How many replies are waiting at the gate now.
  int waiting() const;
  // Waits until at least `count` replies wait at the gate.
  bool wait_for_waiters(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  // A large body made on the fly instead of `body`: `size` bytes, `fill` gives each piece.
  std::uint64_t generated_size = 0;
  std::function<void(std::uint64_t offset, char* out, size_t length)> fill;

  std::chrono::milliseconds delay{0};          // before the reply starts
  std::shared_ptr<Gate> hold;                  // before the reply starts, until opened
  std::optional<std::uint64_t> truncate_at;    // announce the whole length, send this many bytes
  std::optional<std::uint64_t> corrupt_at;     // flip the bits of the byte at this offset
  std::optional<std::uint64_t> stall_at;       // after this many bytes wait for `stall`
  std::shared_ptr<Gate> stall;
  std::chrono::milliseconds piece_delay{0};    // pause before each piece of the body
  std::uint64_t piece_size = 65536;            // the most bytes one piece carries
  std::chrono::milliseconds trickle{0};        // when set: one byte of the body per this long
  bool chunked = false;                        // sent in chunks, its length never announced

  static Reply json(const util::Json& body, int status = 200);
  static Reply text(std::string body, int status = 200, std::string content_type = "text/plain");
  static Reply bytes(std::string body);
  static Reply redirect(std::string location, int status = 302);
  static Reply generated(std::uint64_t size,
                         std::function<void(std::uint64_t, char*, size_t)> fill);

  Reply& header(std::string name, std::string value);
  Reply& delayed(std::chrono::milliseconds ms);
  Reply& held(std::shared_ptr<Gate> gate);
  Reply& truncated(std::uint64_t at);
  Reply& corrupted(std::uint64_t at);
  Reply& stalled(std::uint64_t at, std::shared_ptr<Gate> gate);
  Reply& trickled(std::chrono::milliseconds pause);
  Reply& unannounced();  // chunked

  std::uint64_t size() const { return fill ? generated_size : body.size(); }
};

// One request as the service received it. Header names are lower-case.
struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> params;  // query parameters
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remote_port = 0;  // tells connections apart

  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  util::Json json() const;  // the body as JSON (null when it does not parse)
};

using Handler = std::function<Reply(const Request&)>;

// A server-sent event stream that the test pushes into; each connected client gets every
// message pushed after it connected.
class EventStream {
 public:
  void push(std::string_view event, std::string_view data);
  void push_raw(std::string text);  // exact bytes, for malformed streams
  void close();                     // ends every client's stream
  void drop_clients();              // ends the streams of the clients connected now; later ones stay
  int clients() const;
  bool wait_for_clients(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  friend class FakeService;
  struct Client {
    std::deque<std::string> queue;
    bool dropped = false;
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Client>> clients_;
  bool closed_ = false;
};

class FakeService {
 public:
  FakeService();  // listening before it returns
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;            // "http://127.0.0.1:<port>"
  std::string url(std::string_view path) const;

  // Routes match the exact path, or every path under a prefix ending in "*".
  // A later route for the same method and path replaces the earlier one.
  void route(const std::string& method, const std::string& path, Handler handler);
  void route(const std::string& method, const std::string& path, Reply reply);
  // Replies in order, one per request; the last one repeats.
  void script(const std::string& method, const std::string& path, std::vector<Reply> replies);
  // GET `path` answers with an event stream. With `admit`, a request it answers with a
  // status other than 200 gets that reply instead (a stream behind a credential check).
  std::shared_ptr<EventStream> stream(const std::string& path, Handler admit = {});

  std::vector<Request> requests() const;
  size_t request_count(std::string_view path = {}) const;
  // Distinct client connections that sent at least one request.
  size_t connections() const;
  void clear_log();

  // Stops listening; held and stalled replies are released.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace testkit
