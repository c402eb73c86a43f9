/*
 * Builds service URLs from an Endpoints value by plain concatenation; hashes and versions go into
 * the path unescaped.
 */
#include "mojang/endpoints.h"

namespace mojang {

Endpoints Endpoints::at(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string b(base);
  return Endpoints{b, b, b};
}

std::string version_file_url(const Endpoints& at, std::string_view sha1, std::string_view version) {
  return at.meta + "/v1/packages/" + std::string(sha1) + "/" + std::string(version) + ".json";
}

std::string runtime_list_url(const Endpoints& at) {
  return at.launcher_meta + "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
}

// e.g. hash "ab12…" gives "<resources>/ab/ab12…".
std::string asset_object_url(const Endpoints& at, std::string_view hash) {
  return at.resources + "/" + std::string(hash.substr(0, 2)) + "/" + std::string(hash);
}

}  // namespace mojang
