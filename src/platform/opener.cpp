/*
 * Wraps two GIO calls: one turns a path into a file URI, the other launches the default handler
 * for a URI. Custom deleters put GLib's strings, objects and errors into unique_ptr, so they are
 * freed on every return. Both calls build their error text through failure.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/process.h"

namespace platform {

namespace {

struct GFreeText {
  void operator()(gchar* text) const { g_free(text); }
};
struct GUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// Falls back to "неизвестная ошибка" when GLib gave no error or gave one without a message.
std::string failure(const std::string& target, const GError* error) {
  return std::string("Не удалось открыть ") + target + " (" + std::string(kOpener) +
         "): " + (error && error->message ? error->message : "неизвестная ошибка");
}

}  // namespace

util::Result<std::string> file_uri(const std::filesystem::path& absolute) {
  GError* raw = nullptr;
  std::unique_ptr<gchar, GFreeText> uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
  // The error is owned right after the call, so it is freed whether or not a URI came back.
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!uri) return util::error(util::ErrorKind::BadInput, failure(absolute.string(), error.get()));
  return std::string(uri.get());
}

util::Status open_uri(const std::string& uri) {
  // The program that opens it is not one of WebKit's helpers: it gets no allocator setting
  // of theirs.
  std::unique_ptr<GAppLaunchContext, GUnref> context(g_app_launch_context_new());
  // Only a value equal to the helpers' own setting is removed from the launched program's
  // environment; any other value the user set is passed on.
  const char* tunables = std::getenv(util::kTunablesVariable);
  if (tunables && std::strcmp(tunables, util::kHelperTunables) == 0)
    g_app_launch_context_unsetenv(context.get(), util::kTunablesVariable);
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!ok) return util::error(util::ErrorKind::Failed, failure(uri, error.get()));
  return {};
}

}  // namespace platform
