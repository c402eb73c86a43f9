// The launcher's content stream ("/launcher/stream", server-sent events) as pure steps that
// take bytes and give events, so they can be fed from a socket, a test table or a fuzzer:
//
// - `ContentStreamReader` cuts the body into lines and collects "data:" lines into one
//   event's data. Lines end at a line feed; every trailing CR and LF is removed. A line over
//   8,192 bytes (its line feed counted), a line that is not UTF-8, or data over 8,192 bytes
//   ends the connection, and what was pending is dropped: memory stays bounded whatever
//   the server sends.
// - `read_change` reads one event's data as a `Change`.
// - `ChangeTracker` decides, per event, whether to drop the manifest cache and which topics
//   to announce.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace remote {

inline constexpr std::size_t kMaxStreamLine = 8192;  // bytes, the line feed included
inline constexpr std::size_t kMaxEventData = 8192;
inline constexpr std::size_t kMaxRevisionBytes = 128;
inline constexpr std::size_t kMaxTopics = 3;

class ContentStreamReader {
 public:
  // Feeds the next bytes of the body. Appends to `events` the data of every event that an
  // empty line ends (an empty data buffer included). False once the connection must end;
  // later calls then do nothing.
  bool feed(std::string_view bytes, std::vector<std::string>& events);
  bool ended() const { return ended_; }

 private:
  void take_line(std::string_view line, std::vector<std::string>& events);
  void end();

  std::string line_;
  std::string data_;
  bool ended_ = false;
};

// One event: a revision of 1 to 128 bytes and 1 to 3 topics, each "news", "policy" or
// "app" (repeats allowed, order kept).
struct Change {
  std::string revision;
  std::vector<std::string> topics;
};

// The whole text must be one `Change` record (keys other than the two are skipped).
util::Result<Change> read_change(std::string_view data);

// The announcement for one event: the manifest cache is dropped and these topics sent.
using Announcement = std::vector<std::string>;

// The revision state of the watcher: the last revision lives across connections, the
// first-event and delivered flags per connection.
class ChangeTracker {
 public:
  void connection_opened();
  // One event's data. An invalid event changes nothing. A valid one counts as delivered
  // and ends the connection's first event; when its revision is new it is announced, with
  // every topic when it is the connection's first event (something may have been missed
  // while disconnected), else with its own. A first event that repeats the last revision
  // proves nothing was missed, so a later new revision on that connection is announced
  // with its own topics.
  std::optional<Announcement> on_event(std::string_view data);
  bool delivered() const { return delivered_; }
  const std::string& last_revision() const { return last_revision_; }

 private:
  std::string last_revision_;
  bool first_event_ = true;
  bool delivered_ = false;
};

}  // namespace remote
