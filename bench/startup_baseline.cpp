// The baseline of the start-up benchmark: a bare WebKitGTK window of the launcher's size that
// loads one static page and shows itself at once.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = R"(<!doctype html><html lang="ru"><head><meta charset="utf-8">
<title>Baseline</title><style>
body{margin:0;height:100vh;background:#060a14;color:#eef3ff;font-family:system-ui,sans-serif;
display:grid;place-content:center;text-align:center}p{color:#8f9cbc}
</style></head><body><h1>Статическая страница</h1><p>Одна страница без скриптов.</p></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 720);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
