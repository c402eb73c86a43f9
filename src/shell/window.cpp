#include "shell/window.h"

#include <array>
#include <utility>
#include <string_view>

#include "shell/dialog.h"

namespace shell {

namespace {

constexpr int kEdge = 5;     // width of the resize bands along the sides
constexpr int kCorner = 12;  // size of the resize squares in the corners
// The page's own background (style.css's --bg): the window and the view are painted in it
// until the page's first frame arrives from the web process.
constexpr GdkRGBA kPageBackground{6 / 255.0, 10 / 255.0, 20 / 255.0, 1.0};
constexpr const char* kWindowCss = "window { background-color: #060a14; }";

bool is_app_uri(std::string_view uri) {
  const std::string origin(kAppOrigin);
  return uri == origin || uri.starts_with(origin + "/");
}

// Navigation stays on the page: links, dropped files and new windows go nowhere.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_app_uri(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);  // no downloads
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// The editing entries a text field or a selection keeps, each with its Russian label: WebKit's
// own ("Copy", "Select All") stay English on a Russian desktop, its translations lack them.
// Null: the entry keeps its own (a spelling guess is the word itself; the input-method and
// Unicode submenus, which a new entry would lose, come translated).
struct EditingEntry {
  WebKitContextMenuAction action;
  const char* label;
};

constexpr std::array<EditingEntry, 14> kEditingEntries{{
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Вырезать"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Копировать"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Вставить"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "Вставить как простой текст"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "Удалить"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Выделить всё"},
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, nullptr},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, nullptr},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "Вставить эмодзи"},
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, nullptr},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, "Нет вариантов"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, "Пропустить слово"},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, "Добавить в словарь"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, "Пропустить"},
}};

const EditingEntry* editing_entry(WebKitContextMenuAction action) {
  for (const EditingEntry& entry : kEditingEntries)
    if (entry.action == action) return &entry;
  return nullptr;
}

// The same entry under its Russian label, greyed out as WebKit had it (Copy with nothing
// selected); the item itself where it has no label of ours or a submenu.
void relabel(WebKitContextMenu* menu, WebKitContextMenuItem* item, guint position, const EditingEntry& entry) {
  if (!entry.label || webkit_context_menu_item_get_submenu(item)) return;
  GAction* old_action = webkit_context_menu_item_get_gaction(item);
  const bool enabled = !old_action || g_action_get_enabled(old_action);
  WebKitContextMenuItem* russian = webkit_context_menu_item_new_from_stock_action_with_label(entry.action, entry.label);
  if (GAction* action = webkit_context_menu_item_get_gaction(russian); G_IS_SIMPLE_ACTION(action))
    g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
  webkit_context_menu_remove(menu, item);
  webkit_context_menu_insert(menu, russian, gint(position));
}

// Only text fields and selected text get a menu. Elsewhere the page decides (it suppresses
// the menu).
gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                      gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit) &&
      !webkit_hit_test_result_context_is_selection(hit))
    return TRUE;
  keep_editing_entries(menu, webkit_hit_test_result_context_is_editable(hit));
  return webkit_context_menu_get_n_items(menu) == 0;
}

// A feature of WebKit's by its name; a WebKit that does not know it is left as it is.
void set_feature(WebKitSettings* settings, std::string_view name, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (name == webkit_feature_get_identifier(feature)) webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(features);
}

GRef<WebKitSettings> page_settings() {
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_default_charset(settings.get(), "utf-8");
  // The page's canvases are small pictures that are painted once and read back (news art, the
  // flat landscape, skins and capes): drawn on the processor they need no GL context and
  // textures of their own, which under a software GL cost the web process several MiB.
  // WebGL (the 3D viewers and landscape) is not affected.
  webkit_settings_set_enable_2d_canvas_acceleration(settings.get(), FALSE);
  // A scrolled box on a layer of its own is painted in tiles far beyond what is in view: the
  // journal following a game's flood of output cost the web process 30 MiB more and twice
  // the time a frame; scrolled in the page's own layer, it repaints what is in view.
  set_feature(settings.get(), "AsyncOverflowScrolling", false);
#ifdef CUBREL_TESTING
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
#endif
  return settings;
}

struct Edge {
  GdkWindowEdge edge;
  GtkAlign halign, valign;
  int width, height;  // -1: fills that direction
  const char* cursor;
};

constexpr std::array<Edge, 8> kEdges{{
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kEdge, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kEdge, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, kEdge, -1, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, kEdge, -1, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, kCorner, kCorner, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, kCorner, kCorner, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, kCorner, kCorner, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, kCorner, kCorner, "se-resize"},
}};

void edge_realized(GtkWidget* box, gpointer) {
  GdkWindow* window = gtk_widget_get_window(box);
  auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(box), "cursor"));
  auto cursor = adopt(gdk_cursor_new_from_name(gdk_window_get_display(window), name));
  gdk_window_set_cursor(window, cursor.get());
}

gboolean edge_pressed(GtkWidget* box, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  auto edge = GdkWindowEdge(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(box), "edge")));
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(box)), edge, int(event->button),
                               int(event->x_root), int(event->y_root), event->time);
  return TRUE;
}

// A maximized or full-screen window has no edges to pull.
gboolean window_state_changed(GtkWidget*, GdkEventWindowState* event, gpointer overlay) {
  const bool fixed = event->new_window_state &
                     (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* c = children; c; c = c->next)
    if (GTK_IS_EVENT_BOX(c->data)) gtk_widget_set_visible(GTK_WIDGET(c->data), !fixed);
  g_list_free(children);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer alive) { *static_cast<bool*>(alive) = false; }

void on_close(WebKitWebView*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }

gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer window) {
  choose_files(GTK_WINDOW(window), request);
  return TRUE;
}

// The theme's window colour (Adwaita's light grey) would fill the first frame once the window
// maps: the web view shows nothing of its own until the page has drawn.
void paint_in_page_colour(GtkWindow* window) {
  auto css = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kWindowCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

void keep_editing_entries(WebKitContextMenu* menu, bool in_text_field) {
  for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    const EditingEntry* entry = editing_entry(action);
    // Outside a text field "select all" would select the whole interface.
    if (!in_text_field && action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL) entry = nullptr;
    if (entry) relabel(menu, item, i, *entry);
    else webkit_context_menu_remove(menu, item);
  }
}

Window::Window(GtkApplication* app, const WindowConfig& config, const WebViewSetup& setup) {
  window_ = retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* window = window_.get();
  gtk_window_set_application(window, app);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_role(window, config.label.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry min{};
  min.min_width = config.min_width;
  min.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window, FALSE);  // the page draws its own title bar
  paint_in_page_colour(window);
  gtk_window_set_resizable(window, TRUE);
  if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &alive_);

  auto settings = page_settings();
  view_ = retain(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context, "user-content-manager", setup.content,
      "settings", settings.get(), "is-controlled-by-automation", gboolean(setup.automation),
      nullptr)));
  WebKitWebView* view = view_.get();
  webkit_web_view_set_background_color(view, &kPageBackground);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(context_menu), nullptr);
  // window.close() from the page, or WebDriver closing the session.
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), window);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  add_resize_edges(GTK_OVERLAY(overlay));
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show_all(overlay);  // the window itself stays hidden
  gtk_widget_realize(GTK_WIDGET(window));
}

Window::~Window() {
  g_signal_handlers_disconnect_by_data(view_.get(), this);  // the view may outlive this
  if (alive()) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void Window::add_resize_edges(GtkOverlay* overlay) {
  for (const Edge& edge : kEdges) {
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_halign(box, edge.halign);
    gtk_widget_set_valign(box, edge.valign);
    gtk_widget_set_size_request(box, edge.width, edge.height);
    gtk_widget_set_app_paintable(box, TRUE);  // draws nothing: the page shows through
    g_object_set_data(G_OBJECT(box), "edge", GINT_TO_POINTER(edge.edge));
    g_object_set_data(G_OBJECT(box), "cursor", const_cast<char*>(edge.cursor));
    g_signal_connect(box, "realize", G_CALLBACK(edge_realized), nullptr);
    g_signal_connect(box, "button-press-event", G_CALLBACK(edge_pressed), nullptr);
    gtk_overlay_add_overlay(overlay, box);
  }
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(window_state_changed), overlay);
}

void Window::load(const std::string& url) {
  if (alive()) webkit_web_view_load_uri(view_.get(), url.c_str());
}

void Window::watch_page(std::function<void()> loaded, std::function<void()> lost) {
  page_loaded_ = std::move(loaded);
  page_lost_ = std::move(lost);
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& window = *static_cast<Window*>(self);
  if (event == WEBKIT_LOAD_FINISHED && window.page_loaded_) window.page_loaded_();
}

void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto& window = *static_cast<Window*>(self);
  // Only an end the launcher asked for itself is no loss; it never asks.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && window.page_lost_) window.page_lost_();
}

gboolean Window::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  Press& press = static_cast<Window*>(self)->press_;
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type == GDK_BUTTON_PRESS)
    press = Press{int(event->x_root), int(event->y_root), event->time, true};
  else if (event->type == GDK_BUTTON_RELEASE)
    press.valid = false;
  return FALSE;  // the page gets every click
}

void Window::start_dragging() {
  GtkWidget* widget = GTK_WIDGET(window_.get());
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!press_.valid || !gdk_window) return;
  // A move continues a press that is still held; a late request after the release does nothing.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_window, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return;
  gtk_window_begin_move_drag(window_.get(), GDK_BUTTON_PRIMARY, press_.x_root, press_.y_root, press_.time);
  press_.valid = false;
}

bool Window::run(util::WindowOp op) {
  if (!alive() || (withdrawn_ && op != util::WindowOp::Close)) return false;
  GtkWindow* window = window_.get();
  switch (op) {
    case util::WindowOp::Show: gtk_widget_show(GTK_WIDGET(window)); return true;
    case util::WindowOp::Unminimize: gtk_window_deiconify(window); return true;
    case util::WindowOp::Minimize: gtk_window_iconify(window); return true;
    case util::WindowOp::SetFocus: gtk_window_present(window); return true;
    case util::WindowOp::ToggleMaximize:
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      return true;
    case util::WindowOp::StartDragging: start_dragging(); return true;  // a released button is no failure
    case util::WindowOp::Close: gtk_window_close(window); return true;
  }
  return false;
}

void Window::withdraw() {
  withdrawn_ = true;
  if (alive()) gtk_widget_hide(GTK_WIDGET(window_.get()));
}

std::optional<bool> Window::visible() const {
  if (!alive()) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(window_.get())) != FALSE;
}

}  // namespace shell
