// The sign-out through the router when the saved session cannot be removed (a locked keyring
// whose unlock the player refused): the player is signed out of this run as asked, the page
// hears while the keyring is asked to unlock, and the answer says that the saved session
// stays and what the next start does with it.
#include <gtest/gtest.h>

#include "lib/router.h"
#include "support/fake_account_api.h"
#include "support/memory_store.h"
#include "support/recording_shell.h"
#include "support/router_call.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

using util::Json;

TEST(SignOut, ASavedSessionThatStaysIsToldWithWhatTheNextStartDoes) {
  const struct {
    const char* what;
    bool locked;          // the keyring's unlock is refused
    bool service_closes;  // the service takes the sign-out
    Json answer;
  } cases[] = {
      {"removed", false, true, nullptr},
      {"kept, the service closed it", true, true,
       Json{{"savedKept",
             "Вы вышли из аккаунта, но сохранённый вход остался в хранилище паролей: оно не разблокировано. "
             "Сервис этот вход уже закрыл, поэтому при следующем запуске лаунчер в аккаунт не войдёт."}}},
      {"kept, the service unreachable", true, false,
       Json{{"savedKept",
             "Вы вышли из аккаунта, но сохранённый вход остался в хранилище паролей: оно не разблокировано, "
             "а сервис аккаунтов недоступен. При следующем запуске с разблокированным хранилищем лаунчер снова "
             "войдёт в аккаунт — тогда выйдите ещё раз."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::FakeAccountApi api;
    api.add_user("Steve", "secret1");
    testkit::TempDir data;
    auto brand = brand::read_brand(Json{{"name", "Cubrel"}, {"servers", Json::array()}, {"api_url", api.api_url()}});
    ASSERT_TRUE(brand) << brand.error();
    auto store = std::make_shared<testkit::MemoryStore>();
    // One start of the launcher on this data directory and store.
    const auto start = [&] {
      lib::EnvOptions o;
      o.data = data.path();
      o.builtin = *brand;
      o.secret_store = store;
      o.opener = [](const std::string&) { return util::Status(util::error(util::ErrorKind::Refused, "no opener")); };
      o.api_clients.ordinary.idle_timeout = std::chrono::seconds(5);
      return std::make_unique<lib::Env>(std::move(o));
    };
    testkit::RecordingShell shell;
    {
      lib::App app(shell, start());
      lib::Router router(app);
      ASSERT_TRUE(testkit::call(router, "account_auth", {{"action", "login"}, {"nickname", "Steve"}, {"password", "secret1"}}));
      const auto saved = store->item();
      ASSERT_TRUE(saved);
      store->lock_removes = c.locked;
      if (!c.service_closes) api.script_next("DELETE", "/auth/session", {testkit::Reply::text("", 503)});

      auto out = testkit::call(router, "account_auth", {{"action", "logout"}, {"nickname", ""}, {"password", ""}});
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(*out, c.answer);
      EXPECT_EQ(shell.events("account-keyring").size(), c.locked ? 1u : 0u);
      EXPECT_TRUE((*testkit::call(router, "account_status", Json::object())).is_null());  // signed out of this run
      EXPECT_EQ(store->item(), c.locked ? saved : std::nullopt);
      store->lock_removes = false;
    }
    // The next start, its keyring unlocked, does what the answer said.
    lib::App app(shell, start());
    lib::Router router(app);
    auto restored = testkit::call(router, "account_restore", Json::object());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(!restored->is_null(), c.locked && !c.service_closes) << restored->dump();
    EXPECT_EQ(store->item().has_value(), c.locked && !c.service_closes);
  }
}
