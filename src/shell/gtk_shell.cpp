/*
 * Lets code on any thread drive the page and the window through the dispatcher. Events, window
 * operations and visibility queries run on the main thread against the bridge and window set
 * there, and the batch and line senders wait until the page has run them. It also gives up and
 * takes back the application's single-instance D-Bus name.
 */
#include "shell/gtk_shell.h"

#include <gio/gio.h>

#include <string>

namespace shell {

bool GtkShell::emit(std::string_view event, const util::Json& payload) {
  // The event and payload are copied into the work because the call returns at once; true means
  // only that the work was queued.
  return dispatcher_.post([this, event = std::string(event), payload] {
    if (bridge_) bridge_->emit(event, payload);
  });
}

bool GtkShell::emit_batch(std::string_view event, const std::vector<util::Json>& payloads) {
  return until_page_ran([&, event = std::string(event)](Bridge& bridge, std::function<void()> done) {
    return bridge.emit_batch(event, payloads, std::move(done));
  });
}

bool GtkShell::emit_lines(std::string_view event, const util::Json& fields, const std::vector<std::string>& lines) {
  return until_page_ran([&, event = std::string(event)](Bridge& bridge, std::function<void()> done) {
    return bridge.emit_lines(event, fields, lines, std::move(done));
  });
}

bool GtkShell::until_page_ran(const std::function<bool(Bridge&, std::function<void()>)>& send) {
  auto sent = std::make_shared<bool>(false);  // written on the main thread before `done`
  const bool ran = dispatcher_.call_until_done([this, &send, sent](std::function<void()> done) {
    // Without a bridge, done runs at once and sent stays false, so the caller sees false.
    if (!bridge_) return done();
    *sent = send(*bridge_, std::move(done));
  });
  // True only when the work ran on the main loop and the bridge reported a page to send to.
  return ran && *sent;
}

bool GtkShell::window(util::WindowOp op) {
  std::optional<bool> done =
      dispatcher_.call<bool>([this, op] { return window_ != nullptr && window_->run(op); });
  return done.value_or(false);
}

std::optional<bool> GtkShell::is_visible() {
  std::optional<std::optional<bool>> answer = dispatcher_.call<std::optional<bool>>(
      [this]() -> std::optional<bool> { return window_ ? window_->visible() : std::nullopt; });
  // The outer nothing (the loop ended) and the inner one (no window, or its state unknown) both
  // come back as nothing.
  return answer.value_or(std::nullopt);
}

void GtkShell::release_single_instance() {
  GApplication* app = g_application_get_default();
  GDBusConnection* bus = app ? g_application_get_dbus_connection(app) : nullptr;
  const char* id = app ? g_application_get_application_id(app) : nullptr;
  if (!bus || !id) return;
  // The bus answers only once the name is free, so the next program's claim cannot find us.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

bool GtkShell::reclaim_single_instance() {
  GApplication* app = g_application_get_default();
  GDBusConnection* bus = app ? g_application_get_dbus_connection(app) : nullptr;
  const char* id = app ? g_application_get_application_id(app) : nullptr;
  if (!bus || !id) return true;  // no bus: there was no claim to give back
  // Flag and reply codes of the D-Bus RequestName call: do not queue, and primary owner or already
  // owner count as success; any other reply, such as the name being held elsewhere, returns false.
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  constexpr guint32 kAlreadyOwner = 4;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", id, kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer == kPrimaryOwner || answer == kAlreadyOwner;
}

}  // namespace shell
