// The open dialog the page may use: a folder or file picker (GTK main thread).
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "lib/router.h"

namespace shell {

// Shows the picker for `options` {directory: bool, title: text} over `parent` and answers,
// once the user is done, with the chosen path, or null when nothing was chosen.
void open_dialog(GtkWindow* parent, const util::Json& options, std::function<void(lib::CommandResult)> done);

}  // namespace shell
