// A peer that holds its callers up, on 127.0.0.1 (a port the system picks): it accepts
// every connection and then either never answers, or answers an HTTP request with its
// head and then one byte of body per pause, for ever, or with its head and then nothing.
// Stopping it ends every connection.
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
    Head,     // after a request's head: an answer head, then silence
  };
  // `head` is the answer head of Trickle and Head (the status line and headers, without the
  // blank line); an empty one announces a plain 200 answer of a megabyte.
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

// One way a peer falls silent (before any answer, or after an answer head) and the text the
// caller under test must make of it.
struct Silence {
  StalledPeer::Mode mode;
  std::string head;  // the answer head of Mode::Head
  std::string error;

  std::unique_ptr<StalledPeer> peer() const { return std::make_unique<StalledPeer>(mode, std::chrono::milliseconds(0), head); }
};

}  // namespace testkit
