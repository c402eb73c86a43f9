// The one window "main": a borderless GTK window holding the page's web view, with its own
// edge handles for resizing (the page draws the title bar and asks for moves through the
// bridge). Every method runs on the GTK main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>

#include "util/shell.h"
#include "shell/context.h"
#include "shell/gobject.h"

namespace shell {

struct WebViewSetup {
  WebKitWebContext* context;
  WebKitUserContentManager* content;
  bool automation;  // test builds: the view is driven by WebDriver
};

// A text field's or a selection's context menu: only the editing entries stay (no reload,
// navigation or inspector; "select all" only in a text field), under Russian labels.
void keep_editing_entries(WebKitContextMenu* menu, bool in_text_field);

class Window {
 public:
  // Creates the window hidden, with the web view in it; nothing is loaded yet.
  Window(GtkApplication* app, const WindowConfig& config, const WebViewSetup& setup);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Loads the page; navigation never leaves the app's own scheme afterwards.
  void load(const std::string& url);

  // Called each time the page has finished loading, and each time its web process is lost
  // (a crash, the out-of-memory killer; the view then shows nothing until it loads again).
  void watch_page(std::function<void()> loaded, std::function<void()> lost);

  // False when the window is gone or withdrawn (but for Close), or the operation could not start.
  bool run(util::WindowOp op);
  // Hides the window for good, for a message box that takes its place: nothing shows,
  // unminimizes, focuses or moves it again (not the start's fail-safe, not a second start),
  // and only Close still acts.
  void withdraw();
  // Nothing once the window is gone.
  std::optional<bool> visible() const;

  bool alive() const { return alive_; }
  GtkWindow* gtk_window() const { return alive() ? window_.get() : nullptr; }
  WebKitWebView* web_view() const { return alive() ? view_.get() : nullptr; }

 private:
  void add_resize_edges(GtkOverlay* overlay);
  void start_dragging();
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  GRef<GtkWindow> window_;
  GRef<WebKitWebView> view_;
  bool alive_ = true;  // false once GTK has destroyed the window
  bool withdrawn_ = false;
  std::function<void()> page_loaded_;
  std::function<void()> page_lost_;

  // The last primary-button press on the page, which a move continues.
  struct Press {
    int x_root = 0, y_root = 0;
    guint32 time = 0;
    bool valid = false;
  } press_;
};

}  // namespace shell
