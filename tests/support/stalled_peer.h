// A peer that holds its callers up, on 127.0.0.1 (a port the system picks): it accepts
// every connection and then either never answers, or answers an HTTP request with its
// head and then one byte of body per pause, for ever. Stopping it ends every connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace testkit {

class StalledPeer {
 public:
  enum class Mode {
    Silent,   // reads what comes and never answers
    Trickle,  // after a request's head: an answer head, then a byte per pause
  };
  // `head` is the answer head of Trickle (the status line and headers, without the blank
  // line); an empty one announces a plain 200 answer of a megabyte.
  StalledPeer(Mode mode, std::chrono::milliseconds pause = std::chrono::milliseconds(0), std::string head = {});
  ~StalledPeer();
  StalledPeer(const StalledPeer&) = delete;
  StalledPeer& operator=(const StalledPeer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::string address() const;   // "127.0.0.1:<port>"
  int connections() const;
  // Waits until at least `count` connections were accepted; false after 20 s.
  bool wait_for_connections(int count) const;

  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
