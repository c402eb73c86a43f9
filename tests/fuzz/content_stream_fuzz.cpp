// The content stream as a server could send it: the reader cuts it into events the same way
// whatever the pieces, no event's data is over the limit or invalid UTF-8, and every
// announcement the tracker makes names one to three known topics.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "remote/content_stream.h"
#include "util/unicode.h"

namespace {

bool is_topic(const std::string& t) { return t == "news" || t == "policy" || t == "app"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size of the second reading.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes = fuzz::text(data + 1, size - 1);

  remote::ContentStreamReader whole;
  std::vector<std::string> events;
  const bool open = whole.feed(bytes, events);

  remote::ContentStreamReader pieces;
  std::vector<std::string> piece_events;
  bool pieces_open = true;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    pieces_open = pieces.feed(bytes.substr(at, piece), piece_events);
  FUZZ_CHECK(events == piece_events);
  FUZZ_CHECK(open == pieces_open);

  remote::ChangeTracker tracker;
  tracker.connection_opened();
  for (const std::string& event : events) {
    FUZZ_CHECK(event.size() <= remote::kMaxEventData);
    FUZZ_CHECK(util::is_valid_utf8(event));
    const std::string before = tracker.last_revision();
    if (auto topics = tracker.on_event(event)) {
      FUZZ_CHECK(!topics->empty() && topics->size() <= remote::kMaxTopics);
      FUZZ_CHECK(std::all_of(topics->begin(), topics->end(), is_topic));
      FUZZ_CHECK(tracker.last_revision() != before);
      FUZZ_CHECK(!tracker.last_revision().empty() && tracker.last_revision().size() <= remote::kMaxRevisionBytes);
    } else {
      FUZZ_CHECK(tracker.last_revision() == before);
    }
  }
  return 0;
}
