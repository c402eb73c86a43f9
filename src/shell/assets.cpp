/*
 * Serves the page's compiled-in files to WebKit under the app's own URI scheme. A request path is
 * unescaped and resolved to an entry in the sorted file table, with any unknown path falling back
 * to the index. The entry is brotli-decompressed and typed by its extension, or by sniffing its
 * bytes when the extension is unknown. HTML answers also carry the Content-Security-Policy header.
 * `serve_assets` registers the scheme and hands `answer` a heap `Server` holding references to the
 * table and policy, so both must outlive the web context.
 */
#include "shell/assets.h"

#include <brotli/decode.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <utility>

#include "shell/gobject.h"

namespace shell {

const EmbeddedFile* AssetTable::find(std::string_view path) const {
  // Binary search, so `files_` must be sorted by path; lower_bound gives the first entry not less
  // than `path`, hence the equality check before returning it.
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  return it != files_.end() && it->path == path ? &*it : nullptr;
}

const EmbeddedFile* AssetTable::resolve(std::string_view path) const {
  // An empty path and "/" both mean the index; an unknown path such as "/settings" also gets the
  // index, and if the table has no index the answer is null.
  if (path.empty() || path == "/") return find(kIndexPath);
  if (const EmbeddedFile* file = find(path)) return file;
  return find(kIndexPath);
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  // The buffer is sized from the recorded size, and a stream that decodes to fewer bytes is
  // rejected by the size check below.
  std::string out(file.size, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.size)
    return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
  }};
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // Only a dot after the last slash starts an extension: "/img/logo.png" gives ".png", while
  // "/v1.2/readme" gives empty. The match is case-sensitive, so ".PNG" is treated as unknown.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  const std::string_view ext = path.substr(dot);
  for (const auto& [known, type] : kTypes)
    if (known == ext) return type;
  return {};
}

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string scripts = "'self'";
  for (std::string_view hash : script_hashes) scripts += " 'sha256-" + std::string(hash) + "'";
  // Each hash becomes a 'sha256-…' source beside 'self', e.g. one hash "abc" yields script-src
  // 'self' 'sha256-abc'.
  return "default-src 'self'; img-src 'self' data: " + std::string(kAppScheme) +
         ": https:; style-src 'self' 'unsafe-inline'; connect-src 'none'; script-src " + scripts;
}

namespace {

// Holds references only; it is deleted by the scheme's destroy notify, not with the table or
// policy.
struct Server {
  const AssetTable& table;
  const std::string& policy;
};

// The type of a file whose extension says nothing: guessed from its first bytes.
std::string sniffed_type(std::string_view path, const std::string& data) {
  // The guess uses the file name and at most the first 4096 bytes, falling back to
  // application/octet-stream when no MIME type results.
  GText guess(g_content_type_guess(std::string(path).c_str(),
                                   reinterpret_cast<const guchar*>(data.data()),
                                   std::min<size_t>(data.size(), 4096), nullptr));
  GText mime(guess ? g_content_type_get_mime_type(guess.get()) : nullptr);
  return mime ? mime.get() : "application/octet-stream";
}

void fail(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const Server& server = *static_cast<const Server*>(data);
  // A path that cannot be unescaped becomes "", which resolves to the index.
  GText path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
  const EmbeddedFile* file = server.table.resolve(path ? path.get() : "");
  if (!file) return fail(request, "no page file");
  std::optional<std::string> body = decompress(*file);
  if (!body) return fail(request, "damaged page file");

  std::string type(content_type_for(file->path));
  if (type.empty()) type = sniffed_type(file->path, *body);
  const bool html = type.starts_with("text/html");

  const gssize length = static_cast<gssize>(body->size());
  // The length is read before the move. The moved string lives on the heap and is deleted by the
  // GBytes free function once the last reference is gone.
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer s) { delete static_cast<std::string*>(s); },
                                             owned);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes, so this one can be dropped here.
  g_bytes_unref(bytes);

  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  if (html) {
    // The response takes over the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", server.policy.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void serve_assets(WebKitWebContext* context, const AssetTable& table, const std::string& policy) {
  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The scheme is registered as secure and CORS-enabled on the context's security manager before
  // its handler is installed.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), answer, new Server{table, policy},
      [](gpointer data) { delete static_cast<Server*>(data); });
}

}  // namespace shell
