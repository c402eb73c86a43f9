// Addresses of Mojang's services. A test build reads CUBREL_TEST_MOJANG, one base address
// that serves every path below.
#pragma once

#include <string>
#include <string_view>

namespace mojang {

// "<meta>/v1/packages/<sha1>/<version>.json"
std::string version_file_url(std::string_view sha1, std::string_view version);
// "<launcher meta>/v1/products/java-runtime/2ec0cc96…/all.json"
std::string runtime_list_url();
// "<resources>/<first two of hash>/<hash>"
std::string asset_object_url(std::string_view hash);

}  // namespace mojang
