#include "progress/line_feed.h"

#include <algorithm>
#include <utility>

namespace progress {

LineFeed::LineFeed(FeedFormat format, FeedLimits limits) : format_(std::move(format)), limits_(limits) {}

void LineFeed::line(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  const std::uint64_t number = offered_++;
  if (text.size() > limits_.bytes) {
    ++dropped_;  // it could never fit: the kept lines stay
    ready_.notify_one();
    return;
  }
  const auto full = [&] { return lines_.size() >= limits_.lines || bytes_ + text.size() > limits_.bytes; };
  if (format_.drop == Overflow::Oldest)
    while (full() && !lines_.empty()) drop_oldest();
  if (full()) {
    ++dropped_;  // its number stays unsent: the gap shows where it was
  } else {
    lines_.push_back({number, std::string(text)});
    bytes_ += text.size();
  }
  ready_.notify_one();
}

void LineFeed::state(std::string event, util::Json payload) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // Only dropped lines lie between the queued state and this one: the newer one says it all.
  if (!states_.empty() && states_.back().event == event && (lines_.empty() || lines_.back().number < states_.back().after))
    states_.pop_back();
  states_.push_back({offered_, std::move(event), std::move(payload)});
  ready_.notify_one();
}

void LineFeed::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_.notify_all();
}

std::uint64_t LineFeed::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool LineFeed::due() const { return accounted_ < offered_ || !states_.empty(); }

std::uint64_t LineFeed::first_kept() const { return lines_.empty() ? offered_ : lines_.front().number; }

void LineFeed::drop_oldest() {
  bytes_ -= lines_.front().text.size();
  lines_.pop_front();
  ++dropped_;
  merge_due_states();
}

// States that no kept line separates any more: of two of one name only the newer stays.
void LineFeed::merge_due_states() {
  const std::uint64_t first = first_kept();
  for (std::size_t i = 0; i + 1 < states_.size() && states_[i + 1].after <= first;) {
    if (states_[i].event == states_[i + 1].event) states_.erase(states_.begin() + static_cast<std::ptrdiff_t>(i));
    else ++i;
  }
}

// The next call to the page: the note of the gap before the next kept line, if any, and the
// lines after it up to the next gap or state or the batch's bounds; else the next state alone.
LineFeed::Batch LineFeed::take() {
  Batch batch;
  std::size_t bytes = 0;
  while (batch.lines.size() < limits_.batch_lines && bytes < limits_.batch_bytes) {
    const std::uint64_t before_state = states_.empty() ? offered_ : states_.front().after;
    const std::uint64_t lost_until = std::min(before_state, first_kept());
    if (accounted_ < lost_until) {
      if (batch.gap > 0 || !batch.lines.empty()) break;  // the next call's note
      batch.gap = lost_until - accounted_;
      accounted_ = lost_until;
      continue;
    }
    if (!lines_.empty() && lines_.front().number < before_state) {
      Kept& next = lines_.front();
      bytes += next.text.size();
      bytes_ -= next.text.size();
      accounted_ = next.number + 1;
      batch.lines.push_back(std::move(next.text));
      lines_.pop_front();
      continue;
    }
    if (batch.gap == 0 && batch.lines.empty() && !states_.empty()) {
      batch.state_event = std::move(states_.front().event);
      batch.state = std::move(states_.front().payload);
      states_.pop_front();
    }
    break;
  }
  return batch;
}

void LineFeed::run(util::Shell& shell, std::stop_token stop) {
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mutex_);
      const bool woke = ready_.wait(lock, stop, [&] { return due() || closed_; });
      if (!woke || stop.stop_requested() || !due()) {
        ended_ = true;
        ended_changed_.notify_all();
        return;
      }
      batch = take();
    }
    if (!batch.state_event.empty()) {
      shell.emit_batch(batch.state_event, {std::move(batch.state)});
      continue;
    }
    // The note goes ahead of its lines without a wait of its own: the page runs calls in
    // order, and a wait between the two would let the backlog overflow into a new gap.
    if (batch.gap > 0) {
      util::Json note = format_.fields;
      note["line"] = format_.gap_note(batch.gap);
      note["dropped"] = batch.gap;
      shell.emit(format_.event, note);
    }
    if (!batch.lines.empty()) shell.emit_lines(format_.event, format_.fields, batch.lines);
  }
}

bool LineFeed::wait_sent(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return ended_changed_.wait(lock, stop, [&] { return ended_; });
}

}  // namespace progress
