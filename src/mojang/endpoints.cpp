#include "mojang/endpoints.h"

#include "util/test_env.h"

namespace mojang {

namespace {

std::string base(const char* real) {
  if (auto test = util::test_override("MOJANG")) {
    std::string b = *test;
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
  }
  return real;
}

}  // namespace

std::string version_file_url(std::string_view sha1, std::string_view version) {
  return base("https://piston-meta.mojang.com") + "/v1/packages/" + std::string(sha1) + "/" +
         std::string(version) + ".json";
}

std::string runtime_list_url() {
  return base("https://launchermeta.mojang.com") +
         "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
}

std::string asset_object_url(std::string_view hash) {
  return base("https://resources.download.minecraft.net") + "/" + std::string(hash.substr(0, 2)) + "/" +
         std::string(hash);
}

}  // namespace mojang
