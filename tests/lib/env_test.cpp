#include "lib/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "support/memory_store.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/read_file.h"

// A test build's overrides are read once, where the environment is built, and handed down as
// settings: changing the process environment afterwards changes nothing.
TEST(Env, TheTestOverridesAreReadWhereTheEnvironmentIsBuilt) {
  testkit::TempDir dir;
  // The built-in catalogue with another service address.
  std::string brand = util::read_file(std::string(CUBREL_SOURCE_DIR) + "/src/brand/brand.json").value();
  const std::string api = "\"https://play.cubrel.ru/api\"";
  ASSERT_NE(brand.find(api), std::string::npos);
  brand.replace(brand.find(api), api.size(), "\"http://127.0.0.1:9\"");
  testkit::write_file(dir / "brand.json", brand);
  const std::string sha1(40, 'a');
  testkit::write_file(dir / "lock.json", util::Json{{"minecraft",
                                                     {{"version", "1.21.1"}, {"manifest_sha1", sha1},
                                                      {"client_sha1", sha1}, {"server_sha1", sha1}}}}.dump());
  std::filesystem::create_directories(dir / "home");  // as the launcher's start-up does
  ::setenv("CUBREL_HOME", (dir / "home").c_str(), 1);
  ::setenv("CUBREL_TEST_BRAND", (dir / "brand.json").c_str(), 1);
  ::setenv("CUBREL_TEST_JAVA_LOCK", (dir / "lock.json").c_str(), 1);
  ::setenv("CUBREL_TEST_MOJANG", "http://127.0.0.1:7/", 1);
  ::setenv("CUBREL_TEST_MIRROR", "http://127.0.0.1:8", 1);
  auto env = lib::Env::from_process();
  for (const char* name : {"CUBREL_TEST_BRAND", "CUBREL_TEST_JAVA_LOCK", "CUBREL_TEST_MOJANG", "CUBREL_TEST_MIRROR"})
    ::unsetenv(name);
  ASSERT_TRUE(env.ok()) << env.error();
  EXPECT_EQ((*env)->builtin().api_url, "http://127.0.0.1:9");
  auto lock = (*env)->java_lock()();
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_EQ(lock->client_sha1, sha1);
  // Every Mojang service at the one base, without its trailing "/"; the mirror's API base.
  const lib::Services& services = (*env)->services();
  EXPECT_EQ(mojang::version_file_url(services.mojang, "ab", "1.21.1"), "http://127.0.0.1:7/v1/packages/ab/1.21.1.json");
  EXPECT_EQ(mojang::asset_object_url(services.mojang, "abcd"), "http://127.0.0.1:7/ab/abcd");
  EXPECT_TRUE(mojang::runtime_list_url(services.mojang).starts_with("http://127.0.0.1:7/v1/products/java-runtime/"));
  EXPECT_EQ(services.mirror_api, "http://127.0.0.1:8");

  // Without the overrides the built-in lock is Mojang's.
  ::setenv("CUBREL_TEST_BRAND", (dir / "brand.json").c_str(), 1);
  auto plain = lib::Env::from_process();
  ::unsetenv("CUBREL_TEST_BRAND");
  ASSERT_TRUE(plain.ok()) << plain.error();
  auto builtin = (*plain)->java_lock()();
  ASSERT_TRUE(builtin.ok());
  EXPECT_NE(builtin->client_sha1, sha1);
  EXPECT_EQ(mojang::asset_object_url((*plain)->services().mojang, "abcd"),
            "https://resources.download.minecraft.net/ab/abcd");
  EXPECT_EQ((*plain)->services().mirror_api, horizon::kMirrorApiBase);
}

// The close ends a save of the session that the Secret Service keeps waiting (a locked
// keyring's prompt), and the save that did not happen is noted in "launcher.log".
TEST(Env, TheCloseEndsAHeldSaveOfTheSessionAndNotesIt) {
  testkit::TempDir dir;
  auto store = std::make_shared<testkit::MemoryStore>();
  store->hold_saves = std::make_shared<testkit::Gate>();
  lib::EnvOptions o;
  o.data = dir.path();
  o.secret_store = store;
  lib::Env env(std::move(o));
  account::SavedSession& saved = env.account().saved();
  std::thread saving([&] { saved.run(saved.save_ticket("refresh_token=a")); });
  ASSERT_TRUE(store->hold_saves->wait_for_waiters(1));
  env.close();
  saving.join();
  EXPECT_FALSE(store->item());
  EXPECT_EQ(util::read_file(env.launcher_log()).value(),
            "Вход не сохранён в хранилище паролей (Отменено): он действует до закрытия лаунчера, после "
            "перезапуска войдите снова\n");
}
