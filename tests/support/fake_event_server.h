// A bare server-sent event endpoint on 127.0.0.1 (a port the system picks) for the content
// stream: raw TCP, so the test decides every byte and every fault. Each connection's request
// head is read and recorded; the connection is then answered with the scripted status (200
// with "text/event-stream" unless set otherwise; any other status gets an empty body and is
// closed) and stays open, receiving whatever the test pushes, until the test drops it or the
// peer leaves. The body has no length and no chunking: it ends when the connection closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

struct EventConnection {
  std::string request;  // the request head as received
  std::chrono::steady_clock::time_point accepted;
  int status = 200;
};

class FakeEventServer {
 public:
  FakeEventServer();  // listening before it returns
  ~FakeEventServer();
  FakeEventServer(const FakeEventServer&) = delete;
  FakeEventServer& operator=(const FakeEventServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // The status of the following connections, one per connection; the last one repeats.
  void script_status(std::vector<int> statuses);

  // Sends the bytes to every open stream; false when none is open.
  bool push(std::string_view bytes);
  // One event: a "data: " line per line of `data`, then a blank line.
  bool push_event(std::string_view data);
  // Closes every open stream.
  void drop();

  size_t open_streams() const;
  std::vector<EventConnection> connections() const;
  // Waits until `count` connections were accepted in all.
  bool wait_for_connections(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until no stream is open (the peer left or was dropped).
  bool wait_for_no_streams(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void accept_loop();
  void serve(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<int> statuses_{200};
  size_t next_status_ = 0;
  std::vector<int> open_;
  std::vector<EventConnection> connections_;
  bool stopping_ = false;
  std::thread acceptor_;
};

}  // namespace testkit
