#include "shell/bridge.h"

#include <jsc/jsc.h>

#include <memory>
#include <utility>

#include "lib/test_overrides.h"
#include "platform/graphics.h"
#include "shell/dialog.h"

namespace shell {

using util::member;

namespace {

// Defines window.cubrel before the page's own scripts run. Answers arrive as the JSON text of
// lib::answer_json; a failure rejects with an Error whose message is the launcher's sentence
// and whose `kind` is the error's kind, the one thing the page may decide on.
constexpr const char* kBridgeScript = R"js((() => {
  "use strict";
  if (window.cubrel) return;
  const channel = window.webkit.messageHandlers.cubrel;
  const failure = (answer) => {
    const text = answer && typeof answer.error === "string" ? answer.error : "Нет ответа лаунчера";
    const kind = answer && typeof answer.error_kind === "string" ? answer.error_kind : "failed";
    return Object.assign(new Error(text), { kind });
  };
  const send = (message) =>
    Promise.resolve()
      .then(() => channel.postMessage(message))
      .then((text) => {
        const answer = JSON.parse(text);
        if (answer && answer.ok === true) return answer.value;
        return Promise.reject(failure(answer));
      });
  const listeners = new Map();
  Object.defineProperty(window, "__cubrelEmit", {
    value: (event, payload) => {
      const set = listeners.get(event);
      if (!set) return;
      for (const fn of [...set]) {
        try { fn(payload); } catch (error) { console.error(error); }
      }
    },
  });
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

// The bridge with `gpu`: whether a GPU renders WebGL here. Without one, WebGL runs in Mesa's
// software renderer, which costs the page most of a core per animated frame and about 100 MiB,
// so the page keeps its background flat.
std::string bridge_script() {
  std::string script = kBridgeScript;
  const std::string at = "platform: \"linux\",";
  script.replace(script.find(at), at.size(), at + (platform::has_gpu_render_node() ? " gpu: true," : " gpu: false,"));
  return script;
}

// Called with the arguments `event` (text) and `payload` (JSON text).
constexpr const char* kEmitBody = "window.__cubrelEmit(event, JSON.parse(payload));";

std::string json_text(const util::Json& value) {
  // Text that is not valid UTF-8 (a file name, a process's output) must not break the answer.
  return value.dump(-1, ' ', false, util::Json::error_handler_t::replace);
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

}  // namespace

// One message still to be answered. WebKit's handles are released on the main thread even
// when the last owner is a worker that never answered.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, Dispatcher& dispatcher)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))),
        dispatcher_(dispatcher) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    auto release = [reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (dispatcher_.on_main_thread())
      release();
    else
      dispatcher_.post(release);  // dropped (and the handles left) only once the loop has ended
  }

  // Main thread.
  void settle(const lib::CommandResult& result) {
    const util::Json answer = lib::answer_json(result);
    // The text, parsed by the page: a value made here would reach it with its keys reordered.
    auto value = adopt(jsc_value_new_string(context_, json_text(answer).c_str()));
    if (value) webkit_script_message_reply_return_value(reply_, value.get());
    else webkit_script_message_reply_return_error_message(reply_, "Нет ответа лаунчера");
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  Dispatcher& dispatcher_;
};

Bridge::Bridge(lib::Router& router, Dispatcher& dispatcher, lib::TaskRunner& tasks)
    : router_(router), dispatcher_(dispatcher), tasks_(tasks), content_(adopt(webkit_user_content_manager_new())) {
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  g_signal_connect(content_.get(), "script-message-with-reply-received::cubrel", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "cubrel", nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto& bridge = *static_cast<Bridge*>(self);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), bridge.dispatcher_);
  GText text(jsc_value_to_json(message, 0));
  util::Json parsed = text ? util::Json::parse(text.get(), nullptr, false) : util::Json();
  if (!parsed.is_object()) {
    pending->settle(util::error(util::ErrorKind::BadInput, "Неверный запрос страницы"));
    return TRUE;
  }
  bridge.handle(parsed, pending);
  return TRUE;
}

void Bridge::handle(const util::Json& message, std::shared_ptr<PendingReply> pending) {
  const std::string kind = text_member(message, "kind");
  const std::string name = text_member(message, "name");
  const util::Json* given = member(message, "args");
  util::Json args = given ? *given : util::Json::object();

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
#endif
  pending->settle(util::error(util::ErrorKind::BadInput, "Неизвестный запрос страницы: " + kind));
}

// Test builds can keep the page from showing the window, to exercise the start-up fail-safe.
bool Bridge::page_may_show() const {
#ifdef CUBREL_TESTING
  return !lib::test_override("PAGE_NO_SHOW").has_value();
#else
  return true;
#endif
}

bool Bridge::emit(std::string_view event, const util::Json& payload) {
  WebKitWebView* view = window_ ? window_->web_view() : nullptr;
  if (!view) return false;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(json_text(payload).c_str()));
  // An event the page cannot take (not loaded yet, reloading) is dropped.
  webkit_web_view_call_async_javascript_function(
      view, kEmitBody, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      nullptr);
  return true;
}

}  // namespace shell
