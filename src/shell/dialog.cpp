#include "shell/dialog.h"

#include "shell/gobject.h"

namespace shell {

namespace {

struct Pending {
  GtkFileChooserNative* chooser;
  std::function<void(lib::CommandResult)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  util::Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GText path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path) answer = std::string(path.get());
  }
  pending->done(std::move(answer));
  g_object_unref(pending->chooser);
  delete pending;
}

}  // namespace

void open_dialog(GtkWindow* parent, const util::Json& options,
                 std::function<void(lib::CommandResult)> done) {
  auto field = [&](const char* key) -> const util::Json* {
    if (!options.is_object()) return nullptr;
    auto it = options.find(key);
    return it == options.end() ? nullptr : &*it;
  };
  const util::Json* dir = field("directory");
  const util::Json* given = field("title");
  const bool directory = dir && dir->is_boolean() && dir->get<bool>();
  const std::string title = given && given->is_string() ? given->get<std::string>()
                            : std::string(directory ? "Выбор папки" : "Выбор файла");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "Выбрать", "Отмена");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* pending = new Pending{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace shell
