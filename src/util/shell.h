// What the core needs of the window and page. The GTK shell implements it on the main
// thread; every method may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace util {

// The operations on the one window "main".
enum class WindowOp { Show, Unminimize, Minimize, SetFocus, ToggleMaximize, StartDragging, Close };

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends one event with its payload to the page; false when it could not be sent.
  virtual bool emit(std::string_view event, const util::Json& payload) = 0;

  // Sends several events of one name in one call, in order, and returns once the page has
  // run them (or cannot): how a sender of many lines goes no faster than the page takes them.
  // False when they could not be sent. Without a page to wait for: each one by `emit`.
  virtual bool emit_batch(std::string_view event, const std::vector<util::Json>& payloads) {
    bool sent = true;
    for (const util::Json& payload : payloads) sent = emit(event, payload) && sent;
    return sent;
  }

  // Sends lines of output as events of one name in one call, as emit_batch does: each event's
  // payload is `fields` with the member "line" added. A line holds no '\n'. Carrying the lines
  // as one text spares the page an object per line to parse.
  virtual bool emit_lines(std::string_view event, const util::Json& fields, const std::vector<std::string>& lines) {
    std::vector<util::Json> payloads;
    payloads.reserve(lines.size());
    for (const std::string& line : lines) {
      util::Json payload = fields;
      payload["line"] = line;
      payloads.push_back(std::move(payload));
    }
    return emit_batch(event, payloads);
  }

  // Runs one window operation; false when there is no window or the operation failed.
  virtual bool window(WindowOp op) = 0;

  // Whether the window is visible; nothing when there is no window.
  virtual std::optional<bool> is_visible() = 0;

  // Gives up the single-instance claim, so that the program about to replace this process
  // (the self-update's restart) makes its own instead of handing its start back to us.
  // Waits until it is given up; the process must end or be replaced right after.
  virtual void release_single_instance() {}

  // Takes the claim back after a restart that did not happen; false when another program
  // holds it now (or it cannot be asked for), so this one must end.
  virtual bool reclaim_single_instance() { return true; }
};

}  // namespace util
