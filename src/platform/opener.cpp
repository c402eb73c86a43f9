#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>

namespace platform {

namespace {

struct GFreeText {
  void operator()(gchar* text) const { g_free(text); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

std::string failure(const std::string& target, const GError* error) {
  return std::string("Не удалось открыть ") + target + " (" + std::string(kOpener) +
         "): " + (error && error->message ? error->message : "неизвестная ошибка");
}

}  // namespace

util::Result<std::string> file_uri(const std::filesystem::path& absolute) {
  GError* raw = nullptr;
  std::unique_ptr<gchar, GFreeText> uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!uri) return util::error(util::ErrorKind::BadInput, failure(absolute.string(), error.get()));
  return std::string(uri.get());
}

util::Status open_uri(const std::string& uri) {
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!ok) return util::error(util::ErrorKind::Failed, failure(uri, error.get()));
  return {};
}

}  // namespace platform
