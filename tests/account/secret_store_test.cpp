// The Secret Service store through libsecret. Needs the test session's keyring
// (scripts/test-session.sh); skipped where no Secret Service answers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "account/saved_session.h"
#include "platform/secret_store.h"

namespace {

// The store, or nothing with the reason in `why`.
std::shared_ptr<platform::SecretStore> store_or_skip(const std::string& account, std::string& why) {
  why = "no D-Bus session";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
  auto store = platform::system_secret_store(account);
  auto probe = store->save("probe", {});
  if (!probe) {
    why = probe.error();
    return nullptr;
  }
  return store;
}

TEST(SecretStore, AccountIsTheDigestOfTheDataDirectory) {
  // The SHA-256 of each path's bytes as they are (worked out with `printf '%s' PATH | sha256sum`),
  // in lowercase hex: also bytes that are no UTF-8.
  const struct {
    const char* path;
    const char* account;
  } cases[] = {
      {"/home/u/.local/share/Cubrel", "0f5882f14af3e5f7779b729d9060aa38b2b2dc900f020c6c04d7fa7cbf5a6b3b"},
      {"/home/u/\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b/Cubrel\xff",
       "ef55ada15b60d044c6039b7d3187a498883d7ac0960beb0cd0e82359864b6968"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::secret_account(c.path), c.account) << c.path;
}

TEST(SecretStore, SavesReadsAndDeletesOneItemPerDataDirectory) {
  const std::string a = platform::secret_account("/tmp/cubrel-test-a-" + std::to_string(getpid()));
  const std::string b = platform::secret_account("/tmp/cubrel-test-b-" + std::to_string(getpid()));
  std::string why;
  auto first = store_or_skip(a, why);
  if (!first) GTEST_SKIP() << "no Secret Service in this session: " << why;
  auto second = platform::system_secret_store(b);

  ASSERT_TRUE(first->save("refresh_token=one", {}));
  ASSERT_TRUE(first->save("refresh_token=two", {}));  // replaces, one item remains
  ASSERT_TRUE(second->save("refresh_token=other", {}));
  EXPECT_EQ(first->read({})->view(), "refresh_token=two");

  // Bytes come back as stored, also when they are no UTF-8; the saved session refuses them.
  ASSERT_TRUE(first->save(std::string("\xff\x00\xfe", 3), {}));
  EXPECT_EQ(first->read({})->view(), std::string("\xff\x00\xfe", 3));
  account::SavedSession saved(first);
  EXPECT_FALSE(saved.read());
  ASSERT_TRUE(first->save("", {}));
  EXPECT_EQ(saved.read(), "");  // an empty cookie is an item with empty data

  EXPECT_TRUE(first->remove({}));
  EXPECT_FALSE(first->read({}));
  EXPECT_TRUE(first->remove({}));  // nothing to delete: nothing happens, and no error
  EXPECT_EQ(second->read({})->view(), "refresh_token=other");
  EXPECT_TRUE(second->remove({}));
}

}  // namespace
