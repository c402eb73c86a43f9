/*
 * Shows GTK error dialogs with one Close button and hands their dismissal to a callback kept on
 * the heap for the life of the response handler; run_message spins a private main loop until that
 * callback quits it.
 */
#include "shell/message.h"

#include <memory>
#include <utility>

#include "shell/gobject.h"

namespace shell {

namespace {

constexpr const char* kTitle = "Cubrel";
constexpr const char* kRole = "message";  // tells it from the window "main"

using Closed = std::function<void()>;

void on_response(GtkDialog* dialog, gint, gpointer data) {
  // Taken out first: destroying the dialog frees `data`, and the call runs once.
  Closed closed = std::exchange(*static_cast<Closed*>(data), Closed());
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (closed) closed();
}

}  // namespace

GtkWindow* show_message(GtkWindow* parent, const Message& message, std::function<void()> closed) {
  // Modal only over a parent, since a box without one has no window of ours to block.
  GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags(0), GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", message.heading.c_str());
  if (!message.text.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Закрыть", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
  gtk_window_set_role(GTK_WINDOW(dialog), kRole);
  gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  // Escape and the window's close button also arrive as a response, so this one handler sees every
  // dismissal.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Closed(std::move(closed)),
                        [](gpointer data, GClosure*) { delete static_cast<Closed*>(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
  return GTK_WINDOW(dialog);
}

void raise_message(GtkWindow* box) {
  gtk_window_deiconify(box);
  gtk_window_present(box);
}

void run_message(const Message& message) {
  std::unique_ptr<GMainLoop, Releaser<g_main_loop_unref>> loop(g_main_loop_new(nullptr, FALSE));
  // The raw loop pointer stays valid because run_message holds its reference until g_main_loop_run
  // returns after the quit.
  show_message(nullptr, message, [loop = loop.get()] { g_main_loop_quit(loop); });
  g_main_loop_run(loop.get());
}

}  // namespace shell
