// Native message boxes, for what the page cannot say: a start that failed before there was a
// page, a page that keeps being lost. GTK main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace shell {

struct Message {
  std::string heading;  // the first, bold line
  std::string text;     // the reason below it
};

// Shows `message` over `parent` (or on its own without one) with one button, and calls
// `closed` once it is dismissed, however that happens. The message box is GTK's: it is gone
// once `closed` runs.
GtkWindow* show_message(GtkWindow* parent, const Message& message, std::function<void()> closed);

// Brings a message box back in front of the player: unminimized, raised and focused.
void raise_message(GtkWindow* box);

// Shows `message` and returns once it is dismissed: for before the application's loop runs.
void run_message(const Message& message);

}  // namespace shell
