// The page <-> native bridge. Page -> native: the injected `window.cubrel` posts the JSON text
// of {id, kind, name, args} to the script message handler "cubrel"; kinds are "invoke" (a command
// of the router), "window" (an operation on the page's own window) and "dialog" (the open
// dialog). The answer (lib::answer_json: {ok: true, value} or {ok: false, error, error_kind}, a
// failure rejecting with an Error of the sentence that carries the `kind`) goes back by its id:
// `answer` calls window.__cubrelAnswer(id, text), however long after the message it comes.
// Every call gets an answer: a post the launcher cannot read (one nested deeper than
// util::kMaxJsonDepth among them) is refused at once, and a call whose command dropped its
// reply or whose answer did not reach the page gets "Нет ответа лаунчера"; each time the
// launcher's log says why, thinned (util::ThinnedLog: of each kind, one line a minute and the
// count of the rest). A lone UTF-16 surrogate in a call's texts, which JSON.stringify writes
// as a \u escape, reads as U+FFFD. A raw lone surrogate in a text posted by hand is another
// matter: WebKit's conversion of the posted text to UTF-8 ends at it, so the launcher gets the
// text cut there, cannot read it, and the post is refused with "Нет ответа лаунчера".
// Native -> page: `emit` calls window.__cubrelEmit(event, payload), `emit_batch`
// window.__cubrelEmitBatch(event, payloads) and `emit_lines` window.__cubrelEmitLines(event,
// fields, text). All pass their data as the
// call's arguments and hold no script value of WebKit's past the message's handler: a value
// kept longer may belong to a script context WebKit has since let go (see bridge.cpp).
// Runs on the GTK main thread; command answers arrive from any thread and are handed back to
// it through the dispatcher. Test builds add the kinds "test_emit", which sends the event
// `name` with the payload `args` from a task of `tasks`, as the core sends events,
// "test_emit_lines", which sends `args.lines` the same way as lines with `args.fields`,
// "test_emit_bytes", which sends the bytes `args.hex` names (lowercase hexadecimal) as the text
// of one event by `args.via` ("emit", "batch" or "lines"; the payload {text}, for lines also
// the line), "test_drop", which lets go of the call unanswered, and "test_answer", which
// answers `args.value` after `args.ms` milliseconds from such a task.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "lib/router.h"
#include "lib/task_runner.h"
#include "shell/dispatcher.h"
#include "shell/gobject.h"
#include "shell/window.h"
#include "util/thinned_log.h"

namespace shell {

class Bridge {
 public:
  // Takes one line for the launcher's log ("launcher.log"); any thread.
  using Note = std::function<void(const std::string& line)>;

  Bridge(lib::Router& router, Dispatcher& dispatcher, lib::TaskRunner& tasks, Note note);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The content manager to create the web view with: holds the user script and the handler.
  WebKitUserContentManager* content() const { return content_.get(); }

  // The window the page's window operations and dialogs act on, and the core's view of it.
  void attach(Window& window, util::Shell& shell) {
    window_ = &window;
    shell_ = &shell;
  }

  // Sends one event to the page; false when there is no page to send it to.
  bool emit(std::string_view event, const util::Json& payload);
  // Sends several events of one name in one call: window.__cubrelEmitBatch(event, payloads)
  // hands each payload to the event's listeners. `done` runs once the page has run the call
  // (or could not take it; at once when there is no page).
  bool emit_batch(std::string_view event, const std::vector<util::Json>& payloads, std::function<void()> done);
  // Sends lines as events of one name, as emit_batch does: the lines travel as one text, and
  // each listener gets `fields` with the member "line". A line's '\n' and NUL (which the text
  // cannot carry) and invalid UTF-8 reach the page as U+FFFD.
  bool emit_lines(std::string_view event, const util::Json& fields, const std::vector<std::string>& lines,
                  std::function<void()> done);
  // Sends the answer to the page's call `id` (`what` names the call in the log); dropped when
  // there is no page (a page loaded since then knows no such id).
  void answer(const std::string& id, const util::Json& answer, const std::string& what);

  Dispatcher& dispatcher() const { return dispatcher_; }
  // A line for the log, thinned by its `kind` (see util::ThinnedLog); any thread.
  void note(std::string_view kind, const std::string& line) { log_.note(kind, line); }

  // The page is loaded again after its web process was lost: its boot finds the window as
  // the player left it (minimized under the game, say), so a visible window is not shown
  // and focused again.
  void page_reloaded() { reloaded_ = true; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(const std::string& kind, const std::string& name, util::Json args,
              std::shared_ptr<class PendingReply> pending);
  bool page_may_show() const;

  // Runs once a call of the page is over, with why it failed (nothing when it ran, or when
  // there was no page to call).
  using Over = std::function<void(const std::optional<std::string>& failure)>;
  static Over when_over(std::function<void()> done);
  bool call_page(const char* body, GVariant* arguments, Over over = {});
  void send_answer(const std::string& id, const util::Json& answer, std::function<void(const std::string&)> failed);

  lib::Router& router_;
  Dispatcher& dispatcher_;
  [[maybe_unused]] lib::TaskRunner& tasks_;
  util::ThinnedLog log_;
  GRef<WebKitUserContentManager> content_;
  Window* window_ = nullptr;
  util::Shell* shell_ = nullptr;
  bool reloaded_ = false;
};

}  // namespace shell
