/*
 * Runs a cpp-httplib server on a loopback port in its own thread and answers every request with
 * one handler. That handler logs the request, then picks a refusal from a stream's admit check, an
 * event stream, the newest matching route, or a 404; route replies go through Impl::answer, which
 * applies delays, gates, corruption, truncation, stalls and trickling by choosing among a plain
 * body, a chunked provider and a length-announcing provider. Gates and EventStreams are shared
 * between test and server, each with its own mutex and condition variable, and stop() opens every
 * remembered gate and closes every stream before stopping the server.
 */
#include "support/fake_service.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace testkit {

using namespace std::chrono_literals;

// ---- Gate ----

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool Gate::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  changed_.notify_all();
  // Entering and leaving are both announced, so wait_for_waiters sees this waiter while it blocks;
  // false means the timeout passed with the gate still shut.
  bool opened = changed_.wait_for(lock, timeout, [&] { return open_; });
  --waiting_;
  changed_.notify_all();
  return opened;
}

bool Gate::wait(std::stop_token stop, std::chrono::milliseconds timeout) {
  // The callback takes the mutex before notifying, so a stop requested between the waiter's
  // predicate check and its blocking still wakes it.
  std::stop_callback wake(stop, [this] {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  ++waiting_;
  changed_.notify_all();
  changed_.wait_for(lock, timeout, [&] { return open_ || stop.stop_requested(); });
  --waiting_;
  changed_.notify_all();
  // Returns whether the gate opened, so a stop request ends the wait but yields false.
  return open_;
}

int Gate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool Gate::wait_for_waiters(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts only threads inside wait() right now, not ones that already left.
  return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
}

// ---- Reply ----

Reply Reply::json(const util::Json& body, int status) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply Reply::text(std::string body, int status, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::bytes(std::string body) {
  return text(std::move(body), 200, "application/octet-stream");
}

// A redirect has an empty body, only the status and a Location header.
Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply Reply::generated(std::uint64_t size, std::function<void(std::uint64_t, char*, size_t)> fill) {
  Reply r;
  r.content_type = "application/octet-stream";
  r.generated_size = size;
  // The body is produced by `fill(offset, buffer, length)` while it is sent, so it never has to
  // exist in memory whole.
  r.fill = std::move(fill);
  return r;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}
Reply& Reply::delayed(std::chrono::milliseconds ms) {
  delay = ms;
  return *this;
}
Reply& Reply::held(std::shared_ptr<Gate> gate) {
  hold = std::move(gate);
  return *this;
}
Reply& Reply::truncated(std::uint64_t at) {
  truncate_at = at;
  return *this;
}
Reply& Reply::corrupted(std::uint64_t at) {
  corrupt_at = at;
  return *this;
}
Reply& Reply::stalled(std::uint64_t at, std::shared_ptr<Gate> gate) {
  stall_at = at;
  stall = std::move(gate);
  return *this;
}

Reply& Reply::trickled(std::chrono::milliseconds pause) {
  trickle = pause;
  return *this;
}
Reply& Reply::unannounced() {
  chunked = true;
  return *this;
}

// ---- Request ----

std::optional<std::string> Request::header(std::string_view name) const {
  // The asked name is lower-cased because to_request stores header names lower-cased; the first
  // match wins.
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  for (const auto& [k, v] : headers) {
    if (k == lower) return v;
  }
  return std::nullopt;
}

util::Json Request::json() const {
  // Parses without exceptions, so a malformed body does not throw here.
  return util::Json::parse(body, nullptr, /*allow_exceptions=*/false);
}

// ---- EventStream ----

void EventStream::push(std::string_view event, std::string_view data) {
  std::string text;
  if (!event.empty()) text += "event: " + std::string(event) + "\n";
  size_t start = 0;
  for (;;) {
    // Each line of data becomes its own data line: "a\nb" gives "data: a\ndata: b\n", an empty
    // string gives one "data: " line, and the trailing blank line ends the event.
    size_t nl = data.find('\n', start);
    text += "data: " + std::string(data.substr(start, nl - start)) + "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  push_raw(text + "\n");
}

void EventStream::push_raw(std::string text) {
  std::lock_guard lock(mutex_);
  // Only clients connected now get the text; a client that connects later never sees it.
  for (auto& c : clients_) c->queue.push_back(text);
  changed_.notify_all();
}

void EventStream::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void EventStream::drop_clients() {
  std::lock_guard lock(mutex_);
  // Only current clients are marked; clients connecting afterwards are served normally, whereas
  // close() ends later ones too.
  for (auto& c : clients_) c->dropped = true;
  changed_.notify_all();
}

int EventStream::clients() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(clients_.size());
}

bool EventStream::wait_for_clients(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return static_cast<int>(clients_.size()) >= count; });
}

// ---- FakeService ----

namespace {

struct Route {
  std::string method;
  std::string path;  // exact, or a prefix when it ends in '*'
  Handler handler;
};

bool path_matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

Request to_request(const httplib::Request& req) {
  Request r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.params) r.params[k] = v;
  for (const auto& [k, v] : req.headers) {
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // httplib adds these for its own bookkeeping; the client never sent them.
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
        lower == "local_port")
      continue;
    r.headers.emplace_back(lower, v);
  }
  r.body = req.body;
  r.remote_port = req.remote_port;
  return r;
}

}  // namespace

struct FakeService::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<Route> routes;
  std::vector<Request> log;
  std::set<int> ports_seen;
  std::vector<std::shared_ptr<EventStream>> streams;
  std::map<std::string, std::shared_ptr<EventStream>> stream_paths;
  std::map<std::string, Handler> stream_admits;
  std::vector<std::shared_ptr<Gate>> gates;  // every gate a reply used, opened at stop
  std::atomic<bool> stopping{false};

  std::optional<Handler> find(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    // Searched newest first, so a later wildcard route shadows an earlier exact one it also
    // matches.
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if (it->method == method && path_matches(it->path, path)) return it->handler;
    }
    return std::nullopt;
  }

  void remember_gate(const std::shared_ptr<Gate>& gate) {
    if (!gate) return;
    std::lock_guard lock(mutex);
    gates.push_back(gate);
  }

  void answer(const Reply& reply, httplib::Response& res) {
    // Gates are remembered before any waiting, so stop() can open them and release this handler.
    remember_gate(reply.hold);
    remember_gate(reply.stall);
    if (reply.delay > 0ms) std::this_thread::sleep_for(reply.delay);
    // A held reply waits at most 60 seconds, then proceeds as if opened.
    if (reply.hold) reply.hold->wait(60s);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    // Copied into a shared pointer because the content providers run after this function returns.
    auto shared = std::make_shared<Reply>(reply);
    // A stored body has its chosen byte inverted once, before a path is chosen; an offset past the
    // end changes nothing.
    if (shared->corrupt_at && !shared->fill && *shared->corrupt_at < shared->body.size())
      shared->body[*shared->corrupt_at] = static_cast<char>(~shared->body[*shared->corrupt_at]);
    const std::uint64_t total = shared->size();
    const bool plain = !shared->fill && !shared->truncate_at && !shared->stall_at &&
                       shared->piece_delay == 0ms && shared->trickle == 0ms;
    // No provider is needed: the body goes out whole with its length.
    if (plain && !shared->chunked) {
      res.set_content(shared->body, shared->content_type);
      return;
    }
    if (shared->chunked) {  // the whole body (generated ones may be endless) in pieces
      auto sent = std::make_shared<std::uint64_t>(0);
      res.set_chunked_content_provider(shared->content_type, [this, shared, sent, total](size_t, httplib::DataSink& sink) {
        // Ends the body when everything is sent or the server is stopping; truncation, stalls,
        // piece delays and trickling do not apply on this path.
        if (stopping || *sent >= total) {
          sink.done();
          return true;
        }
        // Each call writes at most piece_size bytes, starting where the previous piece ended.
        std::string piece(std::min<std::uint64_t>(shared->piece_size, total - *sent), '\0');
        if (shared->fill) {
          shared->fill(*sent, piece.data(), piece.size());
        } else {
          piece.assign(shared->body, *sent, piece.size());
        }
        *sent += piece.size();
        return sink.write(piece.data(), piece.size());
      });
      return;
    }
    // The announced length is always `total`, even when truncation sends fewer bytes.
    res.set_content_provider(
        total, shared->content_type,
        [this, shared, total](size_t offset, size_t length, httplib::DataSink& sink) {
          const std::uint64_t limit = shared->truncate_at.value_or(total);
          if (offset >= limit) return false;  // cut the body short: the connection closes
          // At or past stall_at with the gate shut, waits in 100 ms slices until the gate opens or
          // the server stops, giving up once the client can no longer be written to.
          if (shared->stall_at && offset >= *shared->stall_at && shared->stall &&
              !shared->stall->is_open()) {
            while (!stopping && !shared->stall->wait(100ms)) {
              if (!sink.is_writable()) return false;
            }
          }
          if (shared->piece_delay > 0ms) std::this_thread::sleep_for(shared->piece_delay);
          // A piece ends at the smallest of what httplib asked for, piece_size and the truncation
          // limit.
          std::uint64_t end = std::min<std::uint64_t>({offset + length, offset + shared->piece_size, limit});
          if (shared->trickle > 0ms) {
            const auto due = std::chrono::steady_clock::now() + shared->trickle;
            while (std::chrono::steady_clock::now() < due) {
              if (stopping || !sink.is_writable()) return false;
              std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                  100ms, due - std::chrono::steady_clock::now()));
            }
            // Trickling sends a single byte per pause, checking every 100 ms that the client is
            // still there.
            end = offset + 1;
          }
          // Before the stall point a piece stops exactly at stall_at: with stall_at 10 and offset
          // 0, bytes 0 to 9 go out and the next call, at offset 10, stalls.
          if (shared->stall_at && offset < *shared->stall_at && shared->stall &&
              !shared->stall->is_open())
            end = std::min<std::uint64_t>(end, *shared->stall_at);
          std::string piece(end - offset, '\0');
          if (shared->fill) {
            shared->fill(offset, piece.data(), piece.size());
            // A generated body gets its corrupt byte flipped inside whichever piece covers that
            // offset.
            if (shared->corrupt_at && *shared->corrupt_at >= offset && *shared->corrupt_at < end)
              piece[*shared->corrupt_at - offset] = static_cast<char>(~piece[*shared->corrupt_at - offset]);
          } else {
            piece.assign(shared->body, offset, end - offset);
          }
          return sink.write(piece.data(), piece.size());
        });
  }

  void serve_stream(const std::shared_ptr<EventStream>& stream, httplib::Response& res) {
    auto client = std::make_shared<EventStream::Client>();
    {
      std::lock_guard lock(stream->mutex_);
      // Registered before the response starts, so wait_for_clients sees the client as soon as the
      // handler runs.
      stream->clients_.push_back(client);
      stream->changed_.notify_all();
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, client](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(stream->mutex_);
          // Waits in 100 ms slices so a vanished client is noticed even when nothing is pushed.
          while (client->queue.empty() && !stream->closed_ && !stopping && !client->dropped) {
            stream->changed_.wait_for(lock, 100ms);
            if (!sink.is_writable()) return false;
          }
          // Queued text goes out before the stream ends, so events pushed before close() or
          // drop_clients() still arrive; one queued item is written per call.
          if (!client->queue.empty()) {
            std::string text = std::move(client->queue.front());
            client->queue.pop_front();
            lock.unlock();
            return sink.write(text.data(), text.size());
          }
          lock.unlock();
          sink.done();
          return true;
        },
        [stream, client](bool) {
          // Runs when the response ends for any reason and removes the client, so clients() counts
          // only live connections.
          std::lock_guard lock(stream->mutex_);
          auto& all = stream->clients_;
          all.erase(std::remove(all.begin(), all.end(), client), all.end());
          stream->changed_.notify_all();
        });
  }
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  auto& server = impl_->server;
  // 64 worker threads, so many held, stalled or streaming replies can be in progress at once.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(1000000);
  server.set_tcp_nodelay(true);  // no Nagle pause between a head and its body
  // httplib waits out an idle keep-alive connection when it stops, so keep that wait short.
  server.set_keep_alive_timeout(1);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Request request = to_request(req);
    {
      std::lock_guard lock(impl_->mutex);
      impl_->log.push_back(request);
      // connections() is the number of distinct client ports, so several requests on one
      // keep-alive connection count once.
      impl_->ports_seen.insert(req.remote_port);
    }
    std::shared_ptr<EventStream> stream;
    Handler admit;
    {
      std::lock_guard lock(impl_->mutex);
      auto it = impl_->stream_paths.find(req.path);
      // Streams answer only GET; other methods on a stream path fall through to the routes.
      if (req.method == "GET" && it != impl_->stream_paths.end()) {
        stream = it->second;
        if (auto a = impl_->stream_admits.find(req.path); a != impl_->stream_admits.end()) admit = a->second;
      }
    }
    std::optional<Reply> refused;
    if (stream && admit) {
      Reply verdict = admit(request);
      // Only a non-200 verdict becomes the reply; a 200 verdict just lets the client into the
      // stream.
      if (verdict.status != 200) refused = std::move(verdict);
    }
    if (refused) {
      impl_->answer(*refused, res);
    } else if (stream) {
      impl_->serve_stream(stream, res);
    } else if (auto handler = impl_->find(req.method, req.path)) {
      impl_->answer((*handler)(request), res);
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
  };
  // Regular handlers (not a pre-routing one) so that request bodies are read first.
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Delete(".*", handle);
  server.Patch(".*", handle);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
  port_ = static_cast<std::uint16_t>(port);
  // The constructor returns only after the server reports running, so tests can connect at once.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(1ms);
}

FakeService::~FakeService() { stop(); }

void FakeService::stop() {
  // exchange lets stop() run once; the destructor's later call returns immediately.
  if (impl_->stopping.exchange(true)) return;
  std::vector<std::shared_ptr<Gate>> gates;
  std::vector<std::shared_ptr<EventStream>> streams;
  {
    std::lock_guard lock(impl_->mutex);
    gates = impl_->gates;
    streams = impl_->streams;
  }
  // Gates open and streams close before the server stops, so handlers blocked in holds, stalls or
  // stream waits can return and the join below can finish.
  for (auto& g : gates) g->open();
  for (auto& s : streams) s->close();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeService::url(std::string_view path) const { return base_url() + std::string(path); }

void FakeService::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  auto& routes = impl_->routes;
  // Routing the same method and path again replaces the old route instead of stacking behind it.
  routes.erase(std::remove_if(routes.begin(), routes.end(),
                              [&](const Route& r) { return r.method == method && r.path == path; }),
               routes.end());
  routes.push_back({method, path, std::move(handler)});
}

void FakeService::route(const std::string& method, const std::string& path, Reply reply) {
  route(method, path, [reply = std::move(reply)](const Request&) { return reply; });
}

void FakeService::script(const std::string& method, const std::string& path,
                         std::vector<Reply> replies) {
  auto queue = std::make_shared<std::pair<std::mutex, std::deque<Reply>>>();
  for (auto& r : replies) queue->second.push_back(std::move(r));
  route(method, path, [queue](const Request&) {
    std::lock_guard lock(queue->first);
    // Replies are given in order and the last one repeats for every later request.
    Reply next = queue->second.front();
    if (queue->second.size() > 1) queue->second.pop_front();
    return next;
  });
}

std::shared_ptr<EventStream> FakeService::stream(const std::string& path, Handler admit) {
  auto stream = std::make_shared<EventStream>();
  std::lock_guard lock(impl_->mutex);
  impl_->streams.push_back(stream);
  // A second stream on the same path takes over the path; the earlier stream stays in the list
  // that stop() closes.
  impl_->stream_paths[path] = stream;
  if (admit) impl_->stream_admits[path] = std::move(admit);
  return stream;
}

std::vector<Request> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

size_t FakeService::request_count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  // An empty path counts every request.
  if (path.empty()) return impl_->log.size();
  return static_cast<size_t>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                           [&](const Request& r) { return r.path == path; }));
}

size_t FakeService::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ports_seen.size();
}

void FakeService::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
  // Clearing the log also resets the connection count.
  impl_->ports_seen.clear();
}

}  // namespace testkit
