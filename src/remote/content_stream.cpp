#include "remote/content_stream.h"

#include <algorithm>
#include <utility>

#include "util/record_json.h"
#include "util/unicode.h"

namespace remote {

namespace {

// The text with its leading Unicode white space removed (trailing white space stays).
std::string_view trim_start(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<size_t>(trimmed.data() - text.data()));
}

bool is_topic(const std::string& t) { return t == "news" || t == "policy" || t == "app"; }

}  // namespace

bool ContentStreamReader::feed(std::string_view bytes, std::vector<std::string>& events) {
  while (!ended_ && !bytes.empty()) {
    const size_t lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf);
    // A line that will be longer than the limit once its line feed comes ends the
    // connection now, so an endless line never grows the buffer past the limit.
    if (line_.size() + piece.size() + 1 > kMaxStreamLine) {
      end();
      break;
    }
    line_.append(piece);
    if (lf == std::string_view::npos) break;
    bytes.remove_prefix(lf + 1);
    take_line(line_, events);
    line_.clear();
  }
  return !ended_;
}

void ContentStreamReader::take_line(std::string_view line, std::vector<std::string>& events) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (!util::is_valid_utf8(line)) return end();
  if (line.empty()) {
    events.push_back(std::move(data_));
    data_.clear();
    return;
  }
  constexpr std::string_view kData = "data:";
  if (!line.starts_with(kData)) return;  // comments, event, id, retry and anything else
  if (!data_.empty()) data_.push_back('\n');
  const std::string_view value = trim_start(line.substr(kData.size()));
  // The buffer holds at most the limit here (plus the line feed); one byte past the limit
  // is enough to know the data is too long.
  const size_t room = kMaxEventData + 1 - std::min(data_.size(), kMaxEventData + 1);
  data_.append(value.substr(0, room));
  if (data_.size() > kMaxEventData) end();
}

void ContentStreamReader::end() {
  ended_ = true;
  line_.clear();
  line_.shrink_to_fit();
  data_.clear();
  data_.shrink_to_fit();
}

util::Result<Change> read_change(std::string_view data) {
  auto value = util::parse_strict(data);
  if (!value) return std::move(value).take_error();
  Change change;
  util::RecordReader r(*value, "struct Change", {"revision", "topics"});
  const bool has_revision = r.raw("revision") != nullptr;
  const bool has_topics = r.raw("topics") != nullptr;
  r.field("revision", change.revision);
  r.list<std::string>("topics", change.topics, util::read_string);
  if (auto status = r.finish(); !status) return std::move(status).take_error();
  if (!has_revision) return util::error(util::ErrorKind::BadInput, "missing field `revision`");
  if (!has_topics) return util::error(util::ErrorKind::BadInput, "missing field `topics`");
  if (change.revision.empty() || change.revision.size() > kMaxRevisionBytes)
    return util::error(util::ErrorKind::BadInput,
                       "invalid revision length " + std::to_string(change.revision.size()));
  if (change.topics.empty() || change.topics.size() > kMaxTopics)
    return util::error(util::ErrorKind::BadInput,
                       "invalid number of topics " + std::to_string(change.topics.size()));
  if (!std::all_of(change.topics.begin(), change.topics.end(), is_topic))
    return util::error(util::ErrorKind::BadInput, "unknown topic");
  return change;
}

void ChangeTracker::connection_opened() {
  first_event_ = true;
  delivered_ = false;
}

std::optional<Announcement> ChangeTracker::on_event(std::string_view data) {
  auto change = read_change(data);
  if (!change) return std::nullopt;
  delivered_ = true;
  const bool first = std::exchange(first_event_, false);
  if (change->revision == last_revision_) return std::nullopt;
  last_revision_ = change->revision;
  if (first) return Announcement{"news", "policy", "app"};
  return std::move(change->topics);
}

}  // namespace remote
