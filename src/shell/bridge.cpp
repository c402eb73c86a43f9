#include "shell/bridge.h"

#include <jsc/jsc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "lib/test_overrides.h"
#include "platform/graphics.h"
#include "shell/dialog.h"
#include "util/json.h"
#include "util/unicode.h"

namespace shell {

using util::member;

namespace {

// Defines window.cubrel before the page's own scripts run. A call posts its message, with an
// id, as JSON text and waits for window.__cubrelAnswer(id, text), the JSON text of lib::answer_json; a
// failure rejects with an Error whose message is the launcher's sentence and whose `kind` is
// the error's kind, the one thing the page may decide on. Ids carry a token of this page, so
// a page loaded again never takes an answer meant for the one before it.
constexpr const char* kBridgeScript = R"js((() => {
  "use strict";
  if (window.cubrel) return;
  const channel = window.webkit.messageHandlers.cubrel;
  const failure = (answer) => {
    const text = answer && typeof answer.error === "string" ? answer.error : "Нет ответа лаунчера";
    const kind = answer && typeof answer.error_kind === "string" ? answer.error_kind : "failed";
    return Object.assign(new Error(text), { kind });
  };
  const token = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("");
  let sent = 0;
  const waiting = new Map();
  Object.defineProperty(window, "__cubrelAnswer", {
    value: (id, text) => {
      const call = waiting.get(id);
      if (!call) return;
      waiting.delete(id);
      let answer = null;
      try { answer = JSON.parse(text); } catch {}
      if (answer && answer.ok === true) call.resolve(answer.value);
      else call.reject(failure(answer));
    },
  });
  const send = (message) =>
    new Promise((resolve, reject) => {
      const id = `${token}.${++sent}`;
      waiting.set(id, { resolve, reject });
      const lost = (error) => { if (waiting.delete(id)) reject(error); };
      try {
        // As JSON text, which reaches the launcher as it is: a value WebKit cannot pass on (a
        // function) would be dropped on the way, and the call never answered. A post the
        // launcher could not read it refuses at once, since no answer comes by its id.
        const text = JSON.stringify({ ...message, id });
        Promise.resolve(channel.postMessage(text)).catch(() => lost(failure(null)));
      } catch (error) {
        lost(error);
      }
    });
  const listeners = new Map();
  const deliver = (fns, payload) => {
    for (const fn of fns) {
      try { fn(payload); } catch (error) { console.error(error); }
    }
  };
  const emitAll = (event, payloads) => {
    const set = listeners.get(event);
    if (!set) return;
    const fns = [...set];
    for (const payload of payloads) deliver(fns, payload);
  };
  // The lines share the text they are cut from, and nothing else is made per line but the
  // listeners' payload.
  const emitLines = (event, fields, text) => {
    const set = listeners.get(event);
    if (!set) return;
    const fns = [...set];
    const base = JSON.parse(fields);
    for (const line of text.split("\n")) deliver(fns, { ...base, line });
  };
  Object.defineProperty(window, "__cubrelEmit", { value: (event, payload) => emitAll(event, [payload]) });
  Object.defineProperty(window, "__cubrelEmitBatch", { value: emitAll });
  Object.defineProperty(window, "__cubrelEmitLines", { value: emitLines });
  const api = {
    invoke: (name, args) => send({ kind: "invoke", name: String(name), args: args === undefined ? {} : args }),
    listen: (event, fn) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (payload) => fn(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
    window: (op) => send({ kind: "window", name: String(op) }).then(() => undefined),
    openDialog: (options) => send({ kind: "dialog", args: options === undefined ? {} : options }),
    platform: "linux",
  };
  Object.defineProperty(window, "cubrel", { value: Object.freeze(api) });
})();)js";

#ifdef CUBREL_TESTING
// Test builds keep the native events a page hears from its first moment, up to 5,000, until a
// test takes them (`takeJournal`, which ends the keeping): a test that attaches once the page
// has booted must still hear what the boot set off, such as a setup already over.
constexpr const char* kJournalScript = R"js(
  const journal = { entries: [], stops: [] };
  const stopJournal = () => { for (const stop of journal.stops.splice(0)) stop(); };
  for (const name of ["progress", "log", "task-done", "game-state", "profile-updated", "account-keyring",
                      "server-log", "server-state", "content-changed"]) {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (payload) => {
      journal.entries.push({ name, payload });
      if (journal.entries.length >= 5000) stopJournal();
    };
    set.add(entry);
    journal.stops.push(() => set.delete(entry));
  }
  )js";
#endif

// The bridge with `gpu`: whether a GPU renders WebGL here. Without one, WebGL runs in Mesa's
// software renderer, which costs the page most of a core per animated frame and about 100 MiB,
// so the page keeps its background flat.
std::string bridge_script() {
  std::string script = kBridgeScript;
  const std::string at = "platform: \"linux\",";
  std::string more = platform::has_gpu_render_node() ? " gpu: true," : " gpu: false,";
#ifdef CUBREL_TESTING
  more += " testSend: (kind, name, args) => send({ kind, name, args }),";
  more += " takeJournal: () => { stopJournal(); return journal.entries.splice(0); },";
#endif
  script.replace(script.find(at), at.size(), at + more);
#ifdef CUBREL_TESTING
  script.insert(script.find("const api = {"), kJournalScript);
#endif
  return script;
}

// Called with the arguments `event` (text) and `payload` (JSON text).
constexpr const char* kEmitBody = "window.__cubrelEmit(event, JSON.parse(payload));";
// Called with the arguments `event` (text) and `payloads` (JSON text of an array).
constexpr const char* kEmitBatchBody = "window.__cubrelEmitBatch(event, JSON.parse(payloads));";
// Called with the arguments `event`, `fields` (JSON text of an object) and `text` (the lines,
// each ended by '\n' but the last).
constexpr const char* kEmitLinesBody = "window.__cubrelEmitLines(event, fields, text);";
// Called with the arguments `id` and `text` (JSON text).
constexpr const char* kAnswerBody = "window.__cubrelAnswer(id, text);";

// What the page's call gets when the launcher has no answer for it (the page's own text for
// an answer it cannot read is the same).
constexpr const char* kNoAnswer = "Нет ответа лаунчера";

std::string json_text(const util::Json& value) {
  // Text that is not valid UTF-8 (a file name, a process's output) must not break the answer.
  return value.dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

// A text argument of a page call: WebKit takes only valid UTF-8, so any other byte goes as
// U+FFFD. (JSON and line texts are made valid where they are written.)
GVariant* text_variant(std::string_view text) {
  if (util::is_valid_utf8(text)) return g_variant_new_string(std::string(text).c_str());
  return g_variant_new_string(util::utf8_lossy(text).c_str());
}

// The page's message, the JSON text of one call, read here, inside its handler, where its value
// is valid; a lone surrogate in its texts reads as U+FFFD. The error says why it cannot be
// read, and `kind` its sort, for the log's thinning.
util::Result<util::Json> read_message(JSCValue* message, std::string_view& kind) {
  kind = "вызов страницы не прочитан: не текст";
  if (!jsc_value_is_string(message)) return util::error(util::ErrorKind::BadInput, "сообщение не текст");
  GText text(jsc_value_to_string(message));
  kind = "вызов страницы не прочитан: текст";
  if (!text) return util::error(util::ErrorKind::BadInput, "текст сообщения не читается");
  kind = "вызов страницы не прочитан: JSON";
  return util::parse_script_json(text.get());
}

// A call as the log names it: the command, or the request's kind and name; a name the page
// made long is cut.
std::string call_name(const std::string& kind, const std::string& name) {
  constexpr std::size_t kLongest = 80;
  std::string what = kind == "invoke" ? name : name.empty() ? kind : kind + " " + name;
  if (what.size() > kLongest) what = util::utf8_lossy(std::string_view(what).substr(0, kLongest)) + "…";
  return what.empty() ? "без имени" : what;
}

// The lines as one text of valid UTF-8, a '\n' between each two.
std::string lines_text(const std::vector<std::string>& lines) {
  constexpr std::string_view kCut("\n\0", 2);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t size = lines.size();
  for (const std::string& line : lines) size += line.size();
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    const std::size_t from = text.size();
    if (util::is_valid_utf8(lines[i])) text += lines[i];
    else text += util::utf8_lossy(lines[i]);
    for (std::size_t at = text.find_first_of(kCut, from); at != std::string::npos; at = text.find_first_of(kCut, at))
      text.replace(at, 1, kReplacement);
  }
  return text;
}

std::optional<util::WindowOp> window_op(std::string_view name) {
  if (name == "minimize") return util::WindowOp::Minimize;
  if (name == "toggle_maximize") return util::WindowOp::ToggleMaximize;
  if (name == "close") return util::WindowOp::Close;
  if (name == "show") return util::WindowOp::Show;
  if (name == "set_focus") return util::WindowOp::SetFocus;
  if (name == "start_dragging") return util::WindowOp::StartDragging;
  return std::nullopt;
}

std::string text_member(const util::Json& object, const char* key) {
  const util::Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

#ifdef CUBREL_TESTING
// The bytes that lowercase hexadecimal text names.
std::optional<std::string> bytes_of_hex(std::string_view hex) {
  const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}
#endif

}  // namespace

// One call of the page still to be answered. The answer is sent as plain text by the call's
// id, never as a script value: WebKit makes a message's value in a context of its own that it
// drops after ten idle seconds and makes anew, and a reply's value is read in the context of
// the moment, so a value made for a message answered later belongs to another engine instance
// and corrupts the process (seen: crashes in the engine's allocator 20 s after a stalled
// sign-in). A call never answered (its command dropped the reply) gets "Нет ответа лаунчера",
// and the log says so.
class PendingReply {
 public:
  PendingReply(Bridge& bridge, std::string id, std::string what)
      : bridge_(bridge), id_(std::move(id)), what_(std::move(what)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (settled_) return;
    bridge_.note("вызов страницы без ответа", "Вызов страницы " + what_ + " остался без ответа: ей отправлено «" + kNoAnswer + "»");
    const util::Json lost = lib::answer_json(util::error(util::ErrorKind::Failed, kNoAnswer));
    if (bridge_.dispatcher().on_main_thread()) bridge_.answer(id_, lost, what_);
    else bridge_.dispatcher().post([&bridge = bridge_, id = id_, what = what_, lost] { bridge.answer(id, lost, what); });
  }

  // Main thread.
  void settle(const lib::CommandResult& result) {
    settled_ = true;
    bridge_.answer(id_, lib::answer_json(result), what_);
  }

 private:
  Bridge& bridge_;  // lives until the process ends
  const std::string id_;
  const std::string what_;  // the call as the log names it
  bool settled_ = false;
};

Bridge::Bridge(lib::Router& router, Dispatcher& dispatcher, lib::TaskRunner& tasks, Note note)
    : router_(router),
      dispatcher_(dispatcher),
      tasks_(tasks),
      log_(std::move(note)),
      content_(adopt(webkit_user_content_manager_new())) {
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  g_signal_connect(content_.get(), "script-message-with-reply-received::cubrel", G_CALLBACK(on_message), this);
  // With a reply, so that WebKit answers each post itself, at once (undefined): the answer
  // goes by the call's id.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "cubrel", nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto& bridge = *static_cast<Bridge*>(self);
  std::string_view unread;
  util::Result<util::Json> read = read_message(message, unread);
  const util::Json* id = read ? member(*read, "id") : nullptr;
  if (!id || !id->is_string()) {
    // No id to answer by: the post itself is refused, so the call does not wait for ever.
    if (read) unread = "вызов страницы не прочитан: нет id";
    bridge.note(unread, std::string("Вызов страницы не прочитан (") + (read ? "нет id" : read.error()) +
                          "): ей отправлено «" + kNoAnswer + "»");
    webkit_script_message_reply_return_error_message(reply, kNoAnswer);
    return TRUE;
  }
  const std::string kind = text_member(*read, "kind");
  const std::string name = text_member(*read, "name");
  auto pending = std::make_shared<PendingReply>(bridge, id->get<std::string>(), call_name(kind, name));
  util::Json args = util::Json::object();
  if (auto given = read->find("args"); given != read->end()) args = std::move(*given);
  bridge.handle(kind, name, std::move(args), std::move(pending));
  return TRUE;
}

void Bridge::handle(const std::string& kind, const std::string& name, util::Json args,
                    std::shared_ptr<PendingReply> pending) {
  if (kind == "invoke") {
    Dispatcher& dispatcher = dispatcher_;
    auto reply = [pending, &dispatcher](lib::CommandResult result) {
      dispatcher.post([pending, result = std::move(result)] { pending->settle(result); });
    };
    if (!router_.invoke(name, std::move(args), reply))
      pending->settle(util::error(util::ErrorKind::BadInput, lib::command_not_found(name)));
    return;
  }
  if (kind == "window") {
    std::optional<util::WindowOp> op = window_op(name);
    if (!op) return pending->settle(util::error(util::ErrorKind::BadInput, "Неизвестная операция окна: " + name));
    const bool shows = *op == util::WindowOp::Show || *op == util::WindowOp::SetFocus;
    if (shows && !page_may_show()) return pending->settle(util::Json());
    if (!window_ || !window_->run(*op)) return pending->settle(util::error(util::ErrorKind::Refused, "Окно лаунчера недоступно"));
    return pending->settle(util::Json());
  }
  if (kind == "dialog") {
    if (!window_ || !window_->gtk_window()) return pending->settle(util::error(util::ErrorKind::Refused, "Окно лаунчера недоступно"));
    open_dialog(window_->gtk_window(), args, [pending](lib::CommandResult result) { pending->settle(result); });
    return;
  }
#ifdef CUBREL_TESTING
  if (kind == "test_emit" && shell_) {
    const bool started =
        tasks_.start([shell = shell_, &dispatcher = dispatcher_, pending, name, args = std::move(args)](std::stop_token) {
          shell->emit(name, args);
          dispatcher.post([pending] { pending->settle(util::Json()); });
        });
    if (!started) pending->settle(util::error(util::ErrorKind::Refused, "Лаунчер закрывается"));
    return;
  }
  if (kind == "test_emit_lines" && shell_) {
    const util::Json* fields = member(args, "fields");
    const util::Json* lines = member(args, "lines");
    const auto texts = [](const util::Json& list) {
      return list.is_array() && std::all_of(list.begin(), list.end(), [](const util::Json& l) { return l.is_string(); });
    };
    if (!fields || !fields->is_object() || !lines || !texts(*lines))
      return pending->settle(util::error(util::ErrorKind::BadInput, "test_emit_lines: fields, lines"));
    const bool started = tasks_.start([shell = shell_, &dispatcher = dispatcher_, pending, name, fields = *fields,
                                       lines = lines->get<std::vector<std::string>>()](std::stop_token) {
      shell->emit_lines(name, fields, lines);
      dispatcher.post([pending] { pending->settle(util::Json()); });
    });
    if (!started) pending->settle(util::error(util::ErrorKind::Refused, "Лаунчер закрывается"));
    return;
  }
  if (kind == "test_emit_bytes" && shell_) {
    std::optional<std::string> bytes = bytes_of_hex(text_member(args, "hex"));
    const std::string via = text_member(args, "via");
    if (!bytes || (via != "emit" && via != "batch" && via != "lines"))
      return pending->settle(util::error(util::ErrorKind::BadInput, "test_emit_bytes: via, hex"));
    const bool started = tasks_.start([shell = shell_, &dispatcher = dispatcher_, pending, name, via,
                                       bytes = std::move(*bytes)](std::stop_token) {
      const util::Json payload = {{"text", bytes}};
      if (via == "emit") shell->emit(name, payload);
      else if (via == "batch") shell->emit_batch(name, {payload});
      else shell->emit_lines(name, payload, {bytes});
      dispatcher.post([pending] { pending->settle(util::Json()); });
    });
    if (!started) pending->settle(util::error(util::ErrorKind::Refused, "Лаунчер закрывается"));
    return;
  }
  if (kind == "test_drop") return;  // as a command that lost its reply
  if (kind == "test_answer") {
    const util::Json* ms = member(args, "ms");
    const auto wait = std::chrono::milliseconds(ms && ms->is_number_unsigned() ? ms->get<std::uint64_t>() : 0);
    const util::Json* value = member(args, "value");
    const bool started = tasks_.start(
        [&dispatcher = dispatcher_, pending, wait, value = value ? *value : util::Json()](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any never;
          std::unique_lock lock(mutex);
          never.wait_for(lock, stop, wait, [] { return false; });
          if (stop.stop_requested()) return;
          dispatcher.post([pending, value] { pending->settle(value); });
        });
    if (!started) pending->settle(util::error(util::ErrorKind::Refused, "Лаунчер закрывается"));
    return;
  }
#endif
  pending->settle(util::error(util::ErrorKind::BadInput, "Неизвестный запрос страницы: " + kind));
}

// Test builds can keep the page from showing the window, to exercise the start-up fail-safe.
bool Bridge::page_may_show() const {
#ifdef CUBREL_TESTING
  if (lib::test_override("PAGE_NO_SHOW")) return false;
#endif
  return !(reloaded_ && window_ && window_->visible().value_or(false));
}

bool Bridge::emit(std::string_view event, const util::Json& payload) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", text_variant(event));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(json_text(payload).c_str()));
  return call_page(kEmitBody, g_variant_builder_end(&args));
}

bool Bridge::emit_batch(std::string_view event, const std::vector<util::Json>& payloads, std::function<void()> done) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", text_variant(event));
  std::string text = "[";
  for (const util::Json& payload : payloads) {
    if (text.size() > 1) text += ',';
    text += json_text(payload);
  }
  text += ']';
  g_variant_builder_add(&args, "{sv}", "payloads", g_variant_new_string(text.c_str()));
  return call_page(kEmitBatchBody, g_variant_builder_end(&args), when_over(std::move(done)));
}

bool Bridge::emit_lines(std::string_view event, const util::Json& fields, const std::vector<std::string>& lines,
                        std::function<void()> done) {
  if (lines.empty()) {
    if (done) done();
    return true;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", text_variant(event));
  g_variant_builder_add(&args, "{sv}", "fields", g_variant_new_string(json_text(fields).c_str()));
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(lines_text(lines).c_str()));
  return call_page(kEmitLinesBody, g_variant_builder_end(&args), when_over(std::move(done)));
}

void Bridge::answer(const std::string& id, const util::Json& answer, const std::string& what) {
  // An answer that did not reach a page still there leaves its call waiting: the call gets
  // "Нет ответа лаунчера" in its place, and the log says why.
  send_answer(id, answer, [this, id, what](const std::string& failure) {
    note("ответ не дошёл до страницы", "Ответ на вызов страницы " + what + " не дошёл до неё (" + failure + "): ей отправлено «" + kNoAnswer + "»");
    send_answer(id, lib::answer_json(util::error(util::ErrorKind::Failed, kNoAnswer)),
                [this, what](const std::string& again) {
                  note("ответ не дошёл до страницы", "«" + std::string(kNoAnswer) + "» на вызов страницы " + what + " тоже не дошёл до неё (" +
                       again + ")");
                });
  });
}

void Bridge::send_answer(const std::string& id, const util::Json& answer,
                         std::function<void(const std::string&)> failed) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "id", text_variant(id));
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(json_text(answer).c_str()));
  call_page(kAnswerBody, g_variant_builder_end(&args),
            [failed = std::move(failed)](const std::optional<std::string>& failure) {
              if (failure) failed(*failure);
            });
}

Bridge::Over Bridge::when_over(std::function<void()> done) {
  if (!done) return {};
  return [done = std::move(done)](const std::optional<std::string>&) { done(); };
}

// Calls `body` in the page with `arguments` (a floating vardict, always consumed); `over` runs
// once the call is over, with how it went. Without a page (none yet, or the window is gone)
// nothing is called and nothing waits for the call: no page loaded later knows its ids.
bool Bridge::call_page(const char* body, GVariant* arguments, Over over) {
  // WebKit copies the arguments but leaves their floating reference alone, which kept every
  // call's arguments for good: it is sunk here and let go once the call has them.
  const std::unique_ptr<GVariant, decltype(&g_variant_unref)> owned(g_variant_ref_sink(arguments), g_variant_unref);
  WebKitWebView* view = window_ ? window_->web_view() : nullptr;
  if (!view) {
    if (over) over(std::nullopt);
    return false;
  }
  // Owned by the call from here on; its callback takes it back.
  auto on_over = over ? std::make_unique<Over>(std::move(over)) : nullptr;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, owned.get(), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        std::optional<std::string> failure;
        if (error) failure = util::utf8_lossy(error->message ? error->message : "вызов не удался");
        if (error) g_error_free(error);
        const std::unique_ptr<Over> finished(static_cast<Over*>(data));
        if (finished) (*finished)(failure);
      },
      on_over.release());
  return true;
}

}  // namespace shell
