#include "support/test_env.h"

namespace testkit {

std::unique_ptr<lib::Env> make_env(const std::filesystem::path& data, brand::Brand builtin,
                                   lib::JavaLockSource java_lock, lib::Opener opener, lib::Services services) {
  lib::EnvOptions options;
  options.data = data;
  options.builtin = std::move(builtin);
  if (java_lock) options.java_lock = std::move(java_lock);
  options.opener = opener ? std::move(opener) : [](const std::string& uri) -> util::Status {
    return util::error(util::ErrorKind::Refused, "В тестах система ничего не открывает: " + uri);
  };
  options.secret_store = std::make_shared<MemoryStore>();
  options.services = std::move(services);
  options.api_clients.ordinary.idle_timeout = std::chrono::seconds(5);
  return std::make_unique<lib::Env>(std::move(options));
}

}  // namespace testkit
