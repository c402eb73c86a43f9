// The embedded page served to the window through the app's own URI scheme.
// Owns the lookup and decompression of the compiled-in files and the security policy text;
// the scheme handler runs on the GTK main thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/asset_table.h"

namespace shell {

// The scheme and origin the page lives on.
inline constexpr std::string_view kAppScheme = "cubrel";
inline constexpr std::string_view kAppOrigin = "cubrel://app";
inline constexpr std::string_view kIndexPath = "/index.html";

// The compiled-in files, looked up by request path.
class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedFile> files) : files_(files) {}

  const EmbeddedFile* find(std::string_view path) const;
  // The file for a request path: "/" is the index; an unknown path is answered with the index.
  const EmbeddedFile* resolve(std::string_view path) const;

 private:
  std::span<const EmbeddedFile> files_;
};

// The file's bytes, or nothing when its stream is damaged.
std::optional<std::string> decompress(const EmbeddedFile& file);

// The MIME type of a page file, from its extension; empty when the extension is unknown.
std::string_view content_type_for(std::string_view path);

// The policy sent with the markup: the page's own files, pictures also from data: and https:,
// the scripts named by their hashes, and no connection of any kind (commands go through the
// script message bridge, which needs no network origin).
std::string content_security_policy(std::span<const std::string_view> script_hashes);

// Serves `table` on the app scheme of `context`; the HTML answer carries `policy`.
// Both must outlive the context.
void serve_assets(WebKitWebContext* context, const AssetTable& table, const std::string& policy);

}  // namespace shell
