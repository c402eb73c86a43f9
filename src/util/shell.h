// What the core needs of the window and page. The GTK shell implements it on the main
// thread; every method may be called from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "util/json.h"

namespace util {

// The operations on the one window "main".
enum class WindowOp { Show, Unminimize, Minimize, SetFocus, ToggleMaximize, StartDragging, Close };

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends one event with its payload to the page; false when it could not be sent.
  virtual bool emit(std::string_view event, const util::Json& payload) = 0;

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
