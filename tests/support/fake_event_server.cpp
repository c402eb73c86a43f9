/*
 * Runs a small server-sent-events server on a loopback port. One background thread accepts
 * connections one at a time, reads and records each request head, and answers with the next
 * scripted status. A 200 leaves the socket open in a list that push, push_event and drop use from
 * the test's thread; any other status gets an empty body and is closed at once. One mutex guards
 * the script, the connection log and the open sockets, and a condition variable wakes waiters
 * whenever these change.
 */
#include "support/fake_event_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace testkit {

namespace {

// Reads the request head (up to the blank line), waiting at most 5 s in all.
std::string read_head(int fd) {
  std::string head;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Also stops at 64 KiB, on timeout, or when the peer closes or errors; whatever was read is
  // returned and recorded as is.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[1024];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  return head;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer fail the send instead of raising SIGPIPE; a partial send
    // loops on the rest.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

FakeEventServer::FakeEventServer() {
  // Port 0 in the zeroed address lets the system choose a free port, which getsockname reads back.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("fake event server: cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// stopping_ is set first so the accept loop returns after shutdown or its next 100 ms poll. The
// listener is closed only after join, so the thread never polls a closed descriptor.
FakeEventServer::~FakeEventServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  drop();
}

std::string FakeEventServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeEventServer::script_status(std::vector<int> statuses) {
  std::lock_guard lock(mutex_);
  statuses_ = std::move(statuses);
  // Restarts the script. Past its end the last status repeats, e.g. {503, 200} answers 503 once
  // and then 200 for every later connection.
  next_status_ = 0;
}

void FakeEventServer::accept_loop() {
  for (;;) {
    pollfd p{listener_, POLLIN, 0};
    // The 100 ms timeout bounds how long a stop takes to be noticed.
    if (poll(&p, 1, 100) < 0) return;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!(p.revents & POLLIN)) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Served inline, so one slow request head delays later connections.
    serve(fd);
  }
}

// Answers one connection on the accepting thread; the test pushes from its own thread.
void FakeEventServer::serve(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  EventConnection connection{read_head(fd), std::chrono::steady_clock::now(), 200};
  {
    std::lock_guard lock(mutex_);
    connection.status = statuses_[std::min(next_status_, statuses_.size() - 1)];
    // next_status_ keeps counting past the end, and min clamps it to the last entry.
    ++next_status_;
  }
  const bool ok = connection.status == 200;
  const std::string head = ok ? "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                                "Connection: close\r\n\r\n"
                              : "HTTP/1.1 " + std::to_string(connection.status) +
                                    " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // Sent outside the lock so a slow peer does not block pushes. The connection is logged even if
  // the head failed to send, so it still counts for wait_for_connections.
  const bool sent = send_all(fd, head);
  std::lock_guard lock(mutex_);
  connections_.push_back(std::move(connection));
  if (ok && sent) {
    open_.push_back(fd);
  } else {
    close(fd);
  }
  changed_.notify_all();
}

// Writes the same bytes to each open stream in turn under the lock, and answers whether any stream
// is still open afterwards.
bool FakeEventServer::push(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // A stream whose peer left is closed here.
  auto gone = std::remove_if(open_.begin(), open_.end(), [&](int fd) {
    if (send_all(fd, bytes)) return false;
    close(fd);
    return true;
  });
  open_.erase(gone, open_.end());
  changed_.notify_all();
  return !open_.empty();
}

// Each line of data becomes its own "data:" line, and a blank line ends the event, e.g. "a\nb"
// sends "data: a\ndata: b\n\n".
bool FakeEventServer::push_event(std::string_view data) {
  std::string text;
  for (;;) {
    const size_t nl = data.find('\n');
    text += "data: " + std::string(data.substr(0, nl)) + "\n";
    if (nl == std::string_view::npos) break;
    data.remove_prefix(nl + 1);
  }
  return push(text + "\n");
}

// Shuts down both directions before closing so clients see the stream end; later connections are
// still accepted.
void FakeEventServer::drop() {
  std::lock_guard lock(mutex_);
  for (int fd : open_) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
  open_.clear();
  changed_.notify_all();
}

// Counts without removing, so a departed peer stays listed until the next push or drop.
size_t FakeEventServer::open_streams() const {
  std::lock_guard lock(mutex_);
  // A peer that left shows as readable with nothing to read.
  return static_cast<size_t>(std::count_if(open_.begin(), open_.end(), [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return !(poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0);
  }));
}

std::vector<EventConnection> FakeEventServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Counts every connection answered so far, whatever its status.
bool FakeEventServer::wait_for_connections(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= count; });
}

// Polls every 20 ms, since a peer leaving notifies no one.
bool FakeEventServer::wait_for_no_streams(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (open_streams() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testkit
