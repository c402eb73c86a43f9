// The open dialog the page may use: a folder or file picker (GTK main thread).
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "lib/router.h"

namespace shell {

// Shows the picker for `options` {directory: bool, title: text, filters: [{name, extensions}]}
// (the filters only for files; an extension matches in any ASCII case) over `parent` and answers,
// once the user is done, with the chosen path, or null when nothing was chosen.
void open_dialog(GtkWindow* parent, const util::Json& options, std::function<void(lib::CommandResult)> done);

}  // namespace shell
