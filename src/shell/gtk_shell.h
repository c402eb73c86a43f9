// The core's view of the window and page (util::Shell): callable from any thread, carried out
// on the GTK main thread. Window operations and visibility queries wait for their answer
// (at once when called on the main thread itself); events are queued in order, and a batch
// of events waits until the page has run it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/shell.h"
#include "shell/bridge.h"
#include "shell/dispatcher.h"
#include "shell/window.h"

namespace shell {

class GtkShell : public util::Shell {
 public:
  explicit GtkShell(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  // Main thread: the page and window exist from now on (the window until it is destroyed).
  void attach(Bridge& bridge, Window& window) {
    bridge_ = &bridge;
    window_ = &window;
  }

  bool emit(std::string_view event, const util::Json& payload) override;
  // Waits until the page has run the whole batch (or the loop has ended).
  bool emit_batch(std::string_view event, const std::vector<util::Json>& payloads) override;
  // The same for lines, carried as one text.
  bool emit_lines(std::string_view event, const util::Json& fields, const std::vector<std::string>& lines) override;
  bool window(util::WindowOp op) override;
  std::optional<bool> is_visible() override;
  // Releases the application's bus name and waits for the bus to confirm it.
  void release_single_instance() override;
  bool reclaim_single_instance() override;

 private:
  // Runs `send` on the main thread with the call's `done`, and waits until that has run.
  bool until_page_ran(const std::function<bool(Bridge&, std::function<void()>)>& send);

  Dispatcher& dispatcher_;
  Bridge* bridge_ = nullptr;  // both written once on the main thread, read only there
  Window* window_ = nullptr;
};

}  // namespace shell
