/*
 * Shows GTK native file pickers for two callers: the page's open dialog, which answers a callback
 * with one path or null, and WebKit file inputs, which answer a WebKitFileChooserRequest. Neither
 * call blocks: a heap record made before showing carries the chooser and the answer target to the
 * response handler. The handler answers, drops the chooser's reference and deletes the record, so
 * each record lives until its dialog responds.
 */
#include "shell/dialog.h"

#include <vector>

#include "shell/gobject.h"

namespace shell {

namespace {

// Held from open_dialog until on_response, and owns the chooser's reference so the dialog outlives
// open_dialog's return.
struct Pending {
  GtkFileChooserNative* chooser;
  std::function<void(lib::CommandResult)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Any response other than accept, such as cancel or closing the dialog, answers null, as does an
  // accepted choice for which GTK gives no file name.
  util::Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GText path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path) answer = std::string(path.get());
  }
  pending->done(std::move(answer));
  g_object_unref(pending->chooser);
  delete pending;
}

// "*.zip" as a pattern that ignores ASCII case: "*.[zZ][iI][pP]".
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // Bytes whose ASCII lower and upper forms agree (digits, punctuation, non-ASCII UTF-8 bytes) are
  // copied unchanged, so "7z" gives "*.7[zZ]".
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) pattern += c;
    else pattern += std::string("[") + lower + upper + "]";
  }
  return pattern;
}

// `filters`: [{name: text, extensions: [text...]}]; anything else in it is passed over.
void add_filters(GtkFileChooser* chooser, const util::Json& filters) {
  if (!filters.is_array()) return;
  for (const util::Json& f : filters) {
    // Entries that are not objects or lack an extensions array are skipped; a missing or non-text
    // name leaves the filter unnamed.
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
    for (const util::Json& ext : f["extensions"]) {
      if (ext.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(ext.get<std::string>()).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
  }
}

struct FileRequest {
  GtkFileChooserNative* chooser;
  WebKitFileChooserRequest* request;
};

void on_files_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<FileRequest*>(data);
  // Cancels the request when the user does not accept, or accepts a choice for which GTK lists no
  // file names.
  GSList* files = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (files) {
    std::vector<const char*> paths;
    for (GSList* f = files; f; f = f->next) paths.push_back(static_cast<const char*>(f->data));
    // The request takes a null-terminated array, which is why the list ends with a null.
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(pending->request, paths.data());
  } else {
    webkit_file_chooser_request_cancel(pending->request);
  }
  g_slist_free_full(files, g_free);
  g_object_unref(pending->request);
  g_object_unref(pending->chooser);
  delete pending;
}

// True when every type the input accepts is a picture ("image/png").
bool accepts_only_images(WebKitFileChooserRequest* request) {
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  // A request that lists no types does not count as images only, so it gets the general file
  // title.
  if (!types || !*types) return false;
  for (; *types; ++types)
    if (!g_str_has_prefix(*types, "image/")) return false;
  return true;
}

}  // namespace

void choose_files(GtkWindow* parent, WebKitFileChooserRequest* request) {
  // The title and the filter name follow the accepted types: image-only inputs say picture, all
  // others say file.
  const bool images = accepts_only_images(request);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      images ? "Выбор картинки" : "Выбор файла", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "Выбрать", "Отмена");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), webkit_file_chooser_request_get_select_multiple(request));
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_filter_set_name(filter, images ? "Картинки" : "Подходящие файлы");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  // The request gets its own reference because it is answered later, from on_files_chosen, which
  // releases it.
  auto* pending = new FileRequest{chooser, static_cast<WebKitFileChooserRequest*>(g_object_ref(request))};
  g_signal_connect(chooser, "response", G_CALLBACK(on_files_chosen), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void open_dialog(GtkWindow* parent, const util::Json& options,
                 std::function<void(lib::CommandResult)> done) {
  auto field = [&](const char* key) -> const util::Json* {
    if (!options.is_object()) return nullptr;
    auto it = options.find(key);
    return it == options.end() ? nullptr : &*it;
  };
  const util::Json* dir = field("directory");
  const util::Json* given = field("title");
  // Only a boolean true makes a folder picker; any other value or none picks a file, and a
  // non-text title falls back to the default for that mode.
  const bool directory = dir && dir->is_boolean() && dir->get<bool>();
  const std::string title = given && given->is_string() ? given->get<std::string>()
                            : std::string(directory ? "Выбор папки" : "Выбор файла");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "Выбрать", "Отмена");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (!directory) {
    if (const util::Json* filters = field("filters")) add_filters(GTK_FILE_CHOOSER(chooser), *filters);
  }
  auto* pending = new Pending{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace shell
