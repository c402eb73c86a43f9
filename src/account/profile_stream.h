// The profile change stream: while a player is signed in, one thread keeps
// GET "/profile/stream" open (server-sent events on the long client), applies each
// announced look to the local profile and tells the page "profile-updated". The thread
// belongs to one generation and ends when the generation moves, at a sign-out or when its
// owner stops it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/look.h"

namespace account {

inline constexpr std::size_t kMaxStreamLine = 128000;  // bytes, with the line end
inline constexpr std::size_t kMaxEventData = 128000;

// The event lines of the stream: a line ends at "\n" and loses its trailing "\r"s and
// "\n"s; "event: ping" marks a keep-alive; "data:" lines are joined with nothing between
// them; an empty line ends the event. Other lines are ignored.
class ProfileEventParser {
 public:
  // Called after every line, with the data of the event that line ended (if any, and not
  // a keep-alive). Answering false ends the stream.
  using LineSink = std::function<bool(const std::optional<std::string>& event)>;

  // False once the stream must end: the sink said so, a line was too long or not UTF-8,
  // or an event's data grew too large. Nothing is read after that.
  bool feed(std::string_view bytes, const LineSink& sink);

 private:
  bool line_done(std::string_view line, const LineSink& sink);

  std::string line_;
  std::string data_;
  bool ping_ = false;
  bool ended_ = false;
};

// The waits of the stream between connections, in steps of `step` (100 ms in the program).
struct StreamPacing {
  std::chrono::milliseconds step{100};
  // Told each wait's length in whole seconds before it starts (tests record them).
  std::function<void(int seconds)> on_wait;
};

// The waits after a connection: 1 s after one that delivered an event (the back-off goes
// back to 2 s), else the back-off, which then doubles up to 30 s.
class StreamBackoff {
 public:
  int next(bool delivered);

 private:
  int backoff_ = 2;
};

// The thread body for `generation`; `emit` tells the page. Returns when the generation
// moves, the player signs out or `stop` is requested.
void watch_profile_stream(Looks& looks, std::uint64_t generation, const std::function<void()>& emit,
                          std::stop_token stop, const StreamPacing& pacing = {});

}  // namespace account
