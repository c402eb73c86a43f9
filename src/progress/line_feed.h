// Output lines of a child program on their way from its reader threads to the page. The
// readers never wait: a line goes into a bounded backlog, and when the backlog is full lines
// are dropped by the feed's rule and the page gets one note per gap saying how many: a line
// event of its own whose payload also carries the count as "dropped", so a page that drops the
// note in turn knows how many lines it stood for. One emitter sends what is queued in batches
// (many lines in one script call), each after the page has run the one before, so a page that falls behind holds neither the readers nor the
// launcher's memory. States (status events of the run) travel in order with the lines, are
// never dropped and never count against the backlog; a state with nothing but dropped lines
// before the next state of its name gives way to that one, so they cannot pile up either.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/shell.h"

namespace progress {

struct FeedLimits {
  std::size_t lines = 20000;  // the backlog
  std::size_t bytes = 8u << 20;
  std::size_t batch_lines = 2000;  // one script call
  std::size_t batch_bytes = 256u << 10;
};

// Which lines go when the backlog is full.
enum class Overflow { Newest, Oldest };

// How the feed's lines read on the page.
struct FeedFormat {
  std::string event;                                         // the lines' event
  util::Json fields = util::Json::object();                  // a line's payload but its "line"
  std::function<std::string(std::uint64_t count)> gap_note;  // the line telling of `count` dropped
                                                             // lines (its payload adds "dropped")
  Overflow drop = Overflow::Oldest;
};

class LineFeed {
 public:
  explicit LineFeed(FeedFormat format, FeedLimits limits = {});
  LineFeed(const LineFeed&) = delete;
  LineFeed& operator=(const LineFeed&) = delete;

  // Any thread; neither waits for the page.
  void line(std::string_view text);
  void state(std::string event, util::Json payload);
  // After the last item: the emitter ends once it has sent everything.
  void close();

  // The emitter: sends until the feed is closed and sent, or `stop` asks.
  void run(util::Shell& shell, std::stop_token stop);
  // Waits until the emitter has ended: everything sent after `close`, or stopped. False when
  // `stop` asks first.
  bool wait_sent(std::stop_token stop = {});

  std::uint64_t dropped() const;

 private:
  struct Kept {
    std::uint64_t number;  // the line's place among all lines offered
    std::string text;
  };
  struct State {
    std::uint64_t after;  // the number of lines offered before it
    std::string event;
    util::Json payload;
  };
  // Taken under the lock and sent after it is let go: a gap's note and the lines after it,
  // else one state.
  struct Batch {
    std::uint64_t gap = 0;  // the lines the note stands for
    std::vector<std::string> lines;
    std::string state_event;
    util::Json state;
  };

  // Under mutex_.
  bool due() const;
  std::uint64_t first_kept() const;
  void drop_oldest();
  void merge_due_states();
  Batch take();

  const FeedFormat format_;
  const FeedLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable_any ready_;  // something to send, or closed
  std::condition_variable_any ended_changed_;
  std::deque<Kept> lines_;
  std::deque<State> states_;
  std::size_t bytes_ = 0;
  std::uint64_t offered_ = 0;    // lines offered so far
  std::uint64_t accounted_ = 0;  // lines sent or told of as dropped
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
  bool ended_ = false;
};

}  // namespace progress
