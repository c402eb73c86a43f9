/*
 * Builds lib::Env objects for tests from an EnvOptions that each call fills afresh: an in-memory
 * secret store, an opener that refuses unless one is given, and a short idle timeout for the
 * ordinary API client. make_java_app stages a whole Java setup on top of it: it serves a manifest
 * through the given FakeMojang, builds a catalogue pointing at that manifest, writes settings
 * selecting server "j", and wraps the result in a lib::App.
 */
#include "support/test_env.h"

#include <gtest/gtest.h>

#include "support/fake_mojang.h"
#include "support/temp_dir.h"

namespace testkit {

std::unique_ptr<lib::Env> make_env(const std::filesystem::path& data, brand::Brand builtin,
                                   lib::JavaLockSource java_lock, lib::Opener opener, lib::Services services) {
  lib::EnvOptions options;
  options.data = data;
  options.builtin = std::move(builtin);
  // An empty java_lock leaves the option's own default in place.
  if (java_lock) options.java_lock = std::move(java_lock);
  // The default opener returns a Refused error that names the uri.
  options.opener = opener ? std::move(opener) : [](const std::string& uri) -> util::Status {
    return util::error(util::ErrorKind::Refused, "В тестах система ничего не открывает: " + uri);
  };
  // Each environment gets its own empty store, so no session carries over between tests.
  options.secret_store = std::make_shared<MemoryStore>();
  options.services = std::move(services);
  options.api_clients.ordinary.idle_timeout = std::chrono::seconds(5);
  return std::make_unique<lib::Env>(std::move(options));
}

std::unique_ptr<lib::App> make_java_app(util::Shell& shell, const std::filesystem::path& home, FakeMojang& mojang) {
  // The same server list goes into the served manifest and the built-in catalogue, so the two
  // agree.
  const std::string servers =
      R"([{"id":"j","client":"java","version":"1.21.1","enabled":true,"address":"java.example"}])";
  mojang.put("/manifest", R"({"servers":)" + servers + R"(,"downloads_enabled":true})");
  auto catalogue = brand::parse_brand(R"({"name":"Cubrel","servers":)" + servers + R"(,"update_url":")" +
                                      mojang.base_url() + R"(/manifest","api_url":"http://127.0.0.1:1"})");
  // On a parse failure the test is marked failed but goes on with an empty Brand.
  EXPECT_TRUE(catalogue.ok()) << catalogue.error();
  write_file(home / "data/settings.json",
             R"({"minecraft_dir":")" + (home / "none").string() + R"(","selected_server_id":"j"})");
  // The lock source captures mojang by reference, so the FakeMojang must outlive the returned App.
  auto env = make_env(home / "data", catalogue.ok() ? *catalogue : brand::Brand{}, [&mojang] { return mojang.lock(); },
                      {}, {.mojang = mojang.endpoints()});
  return std::make_unique<lib::App>(shell, std::move(env));
}

}  // namespace testkit
