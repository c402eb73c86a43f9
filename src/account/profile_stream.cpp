/*
 * Turns the profile stream's bytes into events and keeps one signed-in generation's stream open.
 * watch_profile_stream connects again and again through read_stream, which feeds each received
 * piece to a ProfileEventParser. The parser's sink parses each event's data as a look, applies it
 * through Looks and calls emit when it was applied. Between connections StreamBackoff picks the
 * wait and pause sleeps it in steps. The thread ends once a stop is requested or the generation
 * moves.
 */
#include "account/profile_stream.h"

#include <thread>

#include "account/api.h"
#include "util/record_json.h"
#include "util/unicode.h"

namespace account {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

bool ProfileEventParser::feed(std::string_view bytes, const LineSink& sink) {
  while (!ended_ && !bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    // take includes the newline, so line_ collects a whole line with its end even when the line is
    // split across several pieces.
    const std::size_t take = nl == std::string_view::npos ? bytes.size() : nl + 1;
    if (line_.size() + take > kMaxStreamLine) {
      ended_ = true;  // a line without end is not held beyond the limit
      break;
    }
    line_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    // A piece with no newline leaves its tail in line_ until a later feed completes the line.
    if (nl == std::string_view::npos) break;
    // Moving out and clearing line_ leaves an empty buffer for the next line before the sink runs.
    std::string line = std::move(line_);
    line_.clear();
    if (!line_done(line, sink)) ended_ = true;
  }
  return !ended_;
}

bool ProfileEventParser::line_done(std::string_view line, const LineSink& sink) {
  if (!util::is_valid_utf8(line)) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::optional<std::string> event;
  if (line.empty()) {
    // A blank line passes the data on only when the event had data and no ping line. Data and ping
    // are reset either way, so data sent with a ping is dropped.
    if (!ping_ && !data_.empty()) event = std::move(data_);
    data_.clear();
    ping_ = false;
  } else if (line == "event: ping") {
    ping_ = true;
  } else if (line.size() >= 5 && line.starts_with("data:")) {
    // All leading whitespace is dropped, not just one space; "data:  {}" adds "{}".
    std::string_view rest = line.substr(5);
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    if (data_.size() + rest.size() > kMaxEventData) return false;
    data_.append(rest);
  }
  return sink(event);
}

// With no events from the start, the waits are 2, 4, 8, 16, 30, 30 s. One delivering connection
// waits 1 s and restarts that sequence at 2.
int StreamBackoff::next(bool delivered) {
  if (delivered) {
    backoff_ = 2;
    return 1;
  }
  const int wait = backoff_;
  backoff_ = std::min(backoff_ * 2, 30);
  return wait;
}

namespace {

// One connection: true when it delivered at least one event.
bool read_stream(Looks& looks, std::uint64_t generation, const std::function<void()>& emit,
                 const std::stop_token& stop) {
  Context& ctx = looks.context();
  auto moved = [&] { return stop.stop_requested() || ctx.generation() != generation; };
  bool delivered = false;
  ProfileEventParser parser;
  auto on_line = [&](const std::optional<std::string>& event) {
    if (event) {
      // delivered is set for any event that util::parse_strict accepts, whether or not apply takes
      // it, so such events keep the wait at 1 s.
      if (auto look = util::parse_strict(*event)) {
        delivered = true;
        auto applied = looks.apply(*look, generation);
        if (applied && *applied && emit) emit();
      }
    }
    // Answering false once stopped or moved makes feed return false to api_stream's callback.
    return !moved();
  };
  (void)api_stream(ctx, generation, "/profile/stream",
                   [&](std::string_view piece) { return parser.feed(piece, on_line); }, moved);
  return delivered;
}

// Waits `seconds` in steps; false when the thread must end instead.
bool pause(int seconds, const StreamPacing& pacing, const std::function<bool()>& moved) {
  if (pacing.on_wait) pacing.on_wait(seconds);
  // With 100 ms steps, ten steps make each second, and a stop or a moved generation is seen within
  // one step.
  for (int i = 0; i < seconds * 10; ++i) {
    if (moved()) return false;
    std::this_thread::sleep_for(pacing.step);
  }
  return !moved();
}

}  // namespace

void watch_profile_stream(Looks& looks, std::uint64_t generation, const std::function<void()>& emit,
                          std::stop_token stop, const StreamPacing& pacing) {
  Context& ctx = looks.context();
  auto moved = [&] { return stop.stop_requested() || ctx.generation() != generation; };
  StreamBackoff backoff;
  // A user id of 0 at any check also ends the loop.
  while (!moved() && ctx.user_id() != 0) {
    const bool delivered = read_stream(looks, generation, emit, stop);
    if (!pause(backoff.next(delivered), pacing, moved)) return;
  }
}

}  // namespace account
