// The window before its page has drawn: what a player sees in the moment between the window
// mapping and the page's first frame arriving from the web process; and the context menu of a
// text field.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>

#include <string>
#include <utility>
#include <vector>

#include "shell/window.h"

// Fontconfig and WebKit's script engine keep caches, made when a window or a view first
// draws, until the process ends: no leak of this program's (the sanitizer build asks).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace {

// GTK's accessibility bridge connects to a bus that the test session starts on demand, and
// keeps what a failed connection allocated: the window's drawing needs no bridge.
[[maybe_unused]] const bool window_test_without_bridge = ::setenv("NO_AT_BRIDGE", "1", 1) == 0;

// The colour the window paints at (x, y) as 0xRRGGBB, drawn by GTK itself into an image.
unsigned painted_at(GtkWidget* widget, int x, int y) {
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  const unsigned pixel = reinterpret_cast<const uint32_t*>(row)[x] & 0xffffff;
  cairo_surface_destroy(surface);
  return pixel;
}

TEST(Window, PaintsThePageColourBeforeThePageHasDrawn) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  auto context = shell::adopt(webkit_web_context_new());
  auto content = shell::adopt(webkit_user_content_manager_new());
  shell::WindowConfig config;
  shell::Window window(nullptr, config, {context.get(), content.get(), false});
  // Shown with no page loaded: only the window and the view have anything to paint. GTK
  // draws only a mapped window.
  GtkWidget* widget = GTK_WIDGET(window.gtk_window());
  ASSERT_TRUE(window.run(util::WindowOp::Show));
  while (!gtk_widget_get_mapped(widget) || gtk_widget_get_allocated_width(widget) < config.width)
    g_main_context_iteration(nullptr, TRUE);
  for (auto [x, y] : {std::pair{config.width / 2, config.height / 2}, std::pair{2, 2}})
    EXPECT_EQ(painted_at(widget, x, y), 0x060a14u) << "at " << x << "," << y;
}

// The label an entry of a context menu shows (GTK 3's menus are still built from GtkAction).
std::string label_of(WebKitContextMenuItem* item) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_action_get_label(webkit_context_menu_item_get_action(item));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

TEST(Window, ATextFieldsMenuKeepsTheEditingEntriesUnderRussianLabels) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  using Entries = std::vector<std::pair<WebKitContextMenuAction, std::string>>;
  // WebKit's menu for a text field or a selection, as the shell leaves it.
  auto kept = [](bool in_text_field) {
    auto menu = shell::adopt(webkit_context_menu_new());
    for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI})
      webkit_context_menu_append(menu.get(), webkit_context_menu_item_new_from_stock_action(action));
    webkit_context_menu_append(menu.get(), webkit_context_menu_item_new_separator());
    shell::keep_editing_entries(menu.get(), in_text_field);
    Entries entries;
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu.get()); ++i) {
      WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu.get(), i);
      entries.emplace_back(webkit_context_menu_item_get_stock_action(item), label_of(item));
    }
    return entries;
  };
  const Entries in_field = {
      {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Копировать"},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Вставить"},
      {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Выделить всё"},
      {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "Вставить эмодзи"},
  };
  EXPECT_EQ(kept(true), in_field);
  // On a selection in a page "select all" would take the whole interface.
  const Entries on_selection = {in_field[0], in_field[1], in_field[3]};
  EXPECT_EQ(kept(false), on_selection);
}

}  // namespace
