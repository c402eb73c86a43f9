// The open dialog the page may use: a folder or file picker (GTK main thread).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "lib/router.h"

namespace shell {

// Shows the picker for `options` {directory: bool, title: text, filters: [{name, extensions}]}
// (the filters only for files; an extension matches in any ASCII case) over `parent` and answers,
// once the user is done, with the chosen path, or null when nothing was chosen.
void open_dialog(GtkWindow* parent, const util::Json& options, std::function<void(lib::CommandResult)> done);

// Answers a file input of the page (WebKit's "run-file-chooser") with a picker of the shell's
// own, titled in Russian (WebKit's own says "Select File") and limited to the types the input
// accepts.
void choose_files(GtkWindow* parent, WebKitFileChooserRequest* request);

}  // namespace shell
