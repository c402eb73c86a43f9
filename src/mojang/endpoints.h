// Addresses of Mojang's services. The installation takes them as a setting: the application's
// are Mojang's own, a test build's environment may point all three at one loopback base.
#pragma once

#include <string>
#include <string_view>

namespace mojang {

struct Endpoints {
  std::string meta = "https://piston-meta.mojang.com";
  std::string launcher_meta = "https://launchermeta.mojang.com";
  std::string resources = "https://resources.download.minecraft.net";

  // One base address that serves every path below (a trailing "/" is dropped).
  static Endpoints at(std::string_view base);
};

// "<meta>/v1/packages/<sha1>/<version>.json"
std::string version_file_url(const Endpoints& at, std::string_view sha1, std::string_view version);
// "<launcher meta>/v1/products/java-runtime/2ec0cc96…/all.json"
std::string runtime_list_url(const Endpoints& at);
// "<resources>/<first two of hash>/<hash>"
std::string asset_object_url(const Endpoints& at, std::string_view hash);

}  // namespace mojang
