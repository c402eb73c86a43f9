// Sign-in, registration, sign-out, restore and the nickname change against the fake API,
// with the saved session in memory.
#include <gtest/gtest.h>

#include <future>

#include "account/api.h"
#include "account/auth.h"
#include "account/nickname.h"
#include "fixture.h"

namespace {

using testkit::AccountTest;
using testkit::Gate;
using testkit::Reply;
using util::Json;

// Reads the refresh cookie held in memory, for comparison with the saved item.
std::string cookie_of(account::Context& ctx) {
  return ctx.with_session([](auto& s) { return s.refresh_cookie; });
}

TEST(ValidateNickname, LengthThenLetters) {
  const std::string length = "Ник должен быть от 3 до 16 символов";
  const std::string letters = "В нике можно только латинские буквы, цифры и _";
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  } cases[] = {
      {"ab", length},
      {"abcdefghijklmnopq", length},
      {"abcdefghij_12345", ""},
      {"Steve", ""},
      {"Стив", letters},       // 4 characters, 8 bytes
      {"СтивСтивСтив", letters},  // 12 characters, 24 bytes: counted as characters
      {" Steve", letters},
      {"Ste-ve", letters},
      {"", length},
  };
  // Length is checked before letters and is counted in characters, not bytes: the four-letter
  // Cyrillic name passes the length check and fails on letters, and an empty name fails the length
  // check.
  for (const auto& c : cases) {
    auto r = account::validate_nickname(c.name);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.name;
  }
}

// Sign-in raises the generation by one, records the user, saves the cookie and fetches the look.
// clear_session then raises the generation again and deletes the item.
TEST_F(AccountTest, SignInEntersTheSessionAndSavesTheCookie) {
  const auto id = api.add_user("Steve", "secret1");
  const auto before = ctx().generation();
  auto user = account::sign_in(ctx(), "login", "Steve", "secret1");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ((*user)["id"], id);
  EXPECT_EQ(ctx().user_id(), id);
  EXPECT_EQ(ctx().generation(), before + 1);
  EXPECT_EQ(account::account_nickname(ctx()), "Steve");
  EXPECT_TRUE(cookie_of(ctx()).starts_with("refresh_token=rt-"));
  EXPECT_EQ(store->item(), cookie_of(ctx()));
  EXPECT_EQ(sent("/profile/look").size(), 1u);  // the look follows the sign-in

  const auto body = sent("/auth/login").at(0);
  EXPECT_EQ(body.body, R"({"nickname":"Steve","password":"secret1"})");
  // The login carries only the CSRF pair: its cookie matches the header token, and there is no
  // bearer token.
  EXPECT_EQ(body.header("cookie"), "csrf_token=" + *body.header("x-csrf-token"));
  EXPECT_FALSE(body.has_header("authorization"));

  EXPECT_TRUE(account::clear_session(ctx()));
  EXPECT_EQ(ctx().user_id(), 0u);
  EXPECT_EQ(ctx().generation(), before + 2);
  EXPECT_TRUE(account::account_status(ctx()).is_null());
  EXPECT_FALSE(store->item());
}

// A wrong password, an unknown action (action names are case-sensitive) and a non-JSON 200 all
// leave the user id and the generation at 0 and never touch the store. Only two logins go out,
// since the unknown action fails locally.
TEST_F(AccountTest, SignInFailuresChangeNothing) {
  api.add_user("Steve", "secret1");
  auto wrong = account::sign_in(ctx(), "login", "Steve", "nope");
  EXPECT_EQ(wrong.error(), "Неверный ник или пароль");
  auto capital = account::sign_in(ctx(), "Login", "Steve", "secret1");
  EXPECT_EQ(capital.error(), "Неизвестное действие");
  api.script_next("POST", "/auth/login", {Reply::text("<html>", 200)});
  EXPECT_EQ(account::sign_in(ctx(), "login", "Steve", "secret1").error(), "Неверный ответ API");
  EXPECT_EQ(ctx().user_id(), 0u);
  EXPECT_EQ(ctx().generation(), 0u);
  EXPECT_TRUE(store->calls().empty());
  EXPECT_EQ(sent("/auth/login").size(), 2u);  // the unknown action sent nothing
}

TEST_F(AccountTest, RegistrationSignsIn) {
  // Registration signs the new account in, and registering the same nickname again gets the
  // service's nickname-taken message.
  auto user = account::sign_in(ctx(), "register", "NewPlayer", "pw");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ((*user)["nickname"], "NewPlayer");
  EXPECT_NE(ctx().user_id(), 0u);
  EXPECT_EQ(account::sign_in(ctx(), "register", "NewPlayer", "pw").error(), "Этот ник уже занят");
}

TEST_F(AccountTest, SignInAsAnotherAccountWithoutCookieDropsThePreviousOne) {
  api.add_user("Steve", "secret1");
  api.add_user("Alex", "secret2");
  ASSERT_TRUE(account::sign_in(ctx(), "login", "Steve", "secret1"));
  ASSERT_FALSE(cookie_of(ctx()).empty());
  // The fake stops issuing refresh cookies, so Alex's reply has none. An empty item is then saved
  // in place of Steve's cookie.
  api.set_issue_refresh_cookie(false);
  ASSERT_TRUE(account::sign_in(ctx(), "login", "Alex", "secret2"));
  EXPECT_EQ(account::account_nickname(ctx()), "Alex");
  EXPECT_EQ(cookie_of(ctx()), "");
  EXPECT_EQ(store->item(), "");  // an empty item, not Steve's cookie
  // The login itself carried the previous refresh pair, as the service expects.
  EXPECT_NE(sent("/auth/login").at(1).header("cookie")->find("; refresh_token=rt-"), std::string::npos);
}

TEST_F(AccountTest, RestoreRenewsTheSavedSession) {
  const auto id = api.add_user("Steve", "secret1");
  ASSERT_TRUE(account::sign_in(ctx(), "login", "Steve", "secret1"));
  const std::string saved = *store->item();

  // A new process: a fresh context over the same store.
  account::ContextOptions options;
  // A second Context over the same store stands for a new process: its generation starts at 0, and
  // the restore raises it to 1.
  options.api_url = [this] { return api_url; };
  options.store = store;
  account::Context next(options);
  auto user = account::restore_session(next);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ((*user)["id"], id);
  EXPECT_EQ(next.user_id(), id);
  EXPECT_EQ(next.generation(), 1u);
  const auto refresh = sent("/auth/refresh").at(0);
  // The refresh sends the CSRF pair, followed by the saved cookie exactly as it was stored.
  EXPECT_EQ(refresh.header("cookie"), "csrf_token=" + *refresh.header("x-csrf-token") + "; " + saved);
  EXPECT_NE(*store->item(), saved);  // the rotated cookie is saved
  EXPECT_EQ(*store->item(), cookie_of(next));
}

TEST_F(AccountTest, RestoreWithoutRotationKeepsTheCookieItUsed) {
  api.add_user("Steve", "secret1");
  ASSERT_TRUE(account::sign_in(ctx(), "login", "Steve", "secret1"));
  const std::string saved = *store->item();
  EXPECT_TRUE(account::clear_session(ctx()));
  store->set_item(saved);
  const auto user = *api.user(1);
  // This refresh reply sets no cookie, so the cookie that was sent stays in both the session and
  // the store.
  api.script_next("POST", "/auth/refresh",
                  {Reply::json(Json{{"data", {{"accessToken", "at-x"}, {"user", user}}}})});
  // "at-x" is unknown to the fake: answer the look without the 401 that would refresh.
  api.script_next("GET", "/profile/look", {Reply::json(Json{{"data", nullptr}})});
  ASSERT_TRUE(account::restore_session(ctx()));
  EXPECT_EQ(cookie_of(ctx()), saved);
  EXPECT_EQ(store->item(), saved);
}

TEST_F(AccountTest, RestoreOutcomesForTheSavedItem) {
  // No item: null, no request.
  auto none = account::restore_session(ctx());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  EXPECT_TRUE(api.requests().empty());

  // Refused with 401: the item goes.
  store->set_item("refresh_token=gone");
  // The fake does not know this cookie, so the restore gets 401, which resolves to null (nobody
  // signed in) and deletes the item.
  auto refused = account::restore_session(ctx());
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is_null());
  EXPECT_FALSE(store->item());

  // A 500 keeps the item and answers its message.
  store->set_item("refresh_token=kept");
  api.script_next("POST", "/auth/refresh", {Reply::json(Json{{"message", "Сервис на обслуживании"}}, 500)});
  EXPECT_EQ(account::restore_session(ctx()).error(), "Сервис на обслуживании");
  EXPECT_EQ(store->item(), "refresh_token=kept");

  // Too long, or not UTF-8: nobody is signed in, nothing is sent.
  api.service().clear_log();
  // The first item is one byte longer than the 16384 that saving accepts, and the second is not
  // valid UTF-8. Both are turned away before any request, as the empty log shows.
  for (std::string bad : {std::string(16385, 'a'), std::string("refresh_token=\xff\xfe")}) {
    store->set_item(bad);
    auto r = account::restore_session(ctx());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_TRUE(api.requests().empty());

  // No network: the item stays for the next start.
  store->set_item("refresh_token=kept");
  api.service().stop();
  EXPECT_EQ(account::restore_session(ctx()).error(), "API недоступен");
  EXPECT_EQ(store->item(), "refresh_token=kept");
  EXPECT_EQ(ctx().user_id(), 0u);
}

// The restore's refresh is held while a sign-in completes. The stale cookie's 401 must then leave
// the new item and the signed-in account in place.
TEST_F(AccountTest, RestoreThatRacesASignInLoses) {
  api.add_user("Steve", "secret1");
  store->set_item("refresh_token=stale");
  auto gate = std::make_shared<Gate>();
  api.hold("POST", "/auth/refresh", gate);
  auto restore = std::async(std::launch::async, [&] { return account::restore_session(ctx()); });
  ASSERT_TRUE(gate->wait_for_waiters(1));
  ASSERT_TRUE(account::sign_in(ctx(), "login", "Steve", "secret1"));
  const std::string fresh = *store->item();
  gate->open();  // the stale cookie is refused with 401
  auto r = restore.get();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(store->item(), fresh);  // the sign-in's item survives the refused restore
  EXPECT_EQ(account::account_nickname(ctx()), "Steve");
}

TEST_F(AccountTest, StalledStoreDoesNotBlockTheSession) {
  api.add_user("Steve", "secret1");
  // The store's saves wait on this gate, and one waiter shows that the sign-in has reached its
  // save.
  store->hold_saves = std::make_shared<Gate>();
  auto signing = std::async(std::launch::async, [&] { return account::sign_in(ctx(), "login", "Steve", "secret1"); });
  ASSERT_TRUE(store->hold_saves->wait_for_waiters(1));
  // The save waits on the store, not under the session lock.
  EXPECT_EQ(account::account_nickname(ctx()), "Steve");
  store->hold_saves->open();
  EXPECT_TRUE(signing.get());
}

TEST_F(AccountTest, AHeldSaveHoldsOneCallerNotTheNext) {
  api.add_user("Steve", "secret1");
  store->hold_saves = std::make_shared<Gate>();
  auto first = std::async(std::launch::async, [&] { return account::sign_in(ctx(), "login", "Steve", "secret1"); });
  ASSERT_TRUE(store->hold_saves->wait_for_waiters(1));
  // A second sign-in answers while the first one's save still waits on the store; its own
  // save is taken up by that call once the store lets it go.
  ASSERT_TRUE(account::sign_in(ctx(), "login", "Steve", "secret1"));
  // Still one waiter: the second sign-in did not block on the store, and its save is left for the
  // held call.
  EXPECT_EQ(store->hold_saves->waiting(), 1);
  const std::string newest = cookie_of(ctx());
  store->hold_saves->open();
  EXPECT_TRUE(first.get());
  // Exactly two store calls, the second saving the newest cookie, so the store ends with the
  // second sign-in's cookie.
  ASSERT_EQ(store->calls().size(), 2u);
  EXPECT_EQ(store->calls()[1], "save " + newest);
  EXPECT_EQ(store->item(), newest);
}

TEST_F(AccountTest, AFailedSaveLeavesThePlayerSignedInAndIsNoted) {
  const auto id = api.add_user("Steve", "secret1");
  // Every save fails, yet the sign-in still succeeds, and exactly one note is recorded carrying
  // the store's error text.
  store->fail_saves = true;
  ASSERT_TRUE(account::sign_in(ctx(), "login", "Steve", "secret1"));
  EXPECT_EQ(ctx().user_id(), id);
  EXPECT_EQ(account::account_nickname(ctx()), "Steve");
  EXPECT_EQ(notes(), std::vector<std::string>{"Вход не сохранён в хранилище паролей (no store): он действует до "
                                              "закрытия лаунчера, после перезапуска войдите снова"});
}

TEST_F(AccountTest, SavedSessionRunsOnlyTheNewestTicket) {
  auto& saved = ctx().saved();
  // Tickets are ordered by creation. Once the newest save has run, the older save and delete are
  // ignored.
  auto first = saved.save_ticket("refresh_token=a");
  auto remove = saved.delete_ticket();
  auto second = saved.save_ticket("refresh_token=b");
  saved.run(second);
  saved.run(first);   // older than the last run: dropped
  saved.run(remove);  // likewise
  EXPECT_EQ(store->item(), "refresh_token=b");

  // 16384 bytes are saved, while 16385 are refused without calling the store, so the previous item
  // stays.
  saved.run(saved.save_ticket(std::string(16384, 'x')));
  EXPECT_EQ(store->item()->size(), 16384u);
  saved.run(saved.save_ticket(std::string(16385, 'y')));
  EXPECT_EQ(store->item()->size(), 16384u);  // too long: the store is not touched
}

class Nickname : public AccountTest {
 protected:
  // Signs Steve in and clears the log, so each test sees only its own nickname requests.
  void SetUp() override {
    id = api.add_user("Steve", "secret1");
    ASSERT_TRUE(account::sign_in(ctx(), "login", "Steve", "secret1"));
    api.service().clear_log();
  }
  std::uint64_t id = 0;
};

TEST_F(Nickname, LocalChecksSendNothing) {
  // Checks made before sending: the nickname length first, then a password that is non-empty and
  // at most 72 bytes. Forty two-byte Cyrillic letters make 80 bytes and fail, so bytes are counted
  // here, not characters.
  EXPECT_EQ(account::change_nickname(ctx(), "ab", "secret1").error(), "Ник должен быть от 3 до 16 символов");
  EXPECT_EQ(account::change_nickname(ctx(), "Steve2", "").error(), "Введите пароль");
  EXPECT_EQ(account::change_nickname(ctx(), "Steve2", std::string(73, 'p')).error(), "Введите пароль");
  std::string cyrillic;
  for (int i = 0; i < 40; ++i) cyrillic += "п";  // 80 bytes
  EXPECT_EQ(account::change_nickname(ctx(), "Steve2", cyrillic).error(), "Введите пароль");
  EXPECT_TRUE(api.requests().empty());
  // 72 bytes go out (the service refuses the wrong password).
  EXPECT_EQ(account::change_nickname(ctx(), "Steve2", std::string(72, 'p')).error(), "Неверный пароль");
}

TEST_F(Nickname, ChangeReplacesTheRecordOnly) {
  // A nickname change keeps the generation and the user id and only replaces the stored record. A
  // second change is refused by the service.
  const auto generation = ctx().generation();
  auto user = account::change_nickname(ctx(), "Steve_2", "secret1");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ((*user)["nickname"], "Steve_2");
  EXPECT_EQ(account::account_status(ctx()), *user);
  EXPECT_EQ(ctx().generation(), generation);
  EXPECT_EQ(ctx().user_id(), id);
  const auto req = sent("/auth/nickname").at(0);
  EXPECT_TRUE(req.has_header("authorization"));
  EXPECT_EQ(req.body, R"({"nickname":"Steve_2","password":"secret1"})");
  EXPECT_EQ(account::change_nickname(ctx(), "Steve_3", "secret1").error(), "Ник можно сменить только один раз");
}

TEST_F(Nickname, ReplyForAnotherAccountOrAfterSignOutIsRefused) {
  // A reply naming id + 1 is refused as a session change, and a reply with an invalid nickname is
  // refused with the letters message. Both leave Steve's record in place.
  api.script_next("POST", "/auth/nickname", {Reply::json(Json{{"data", {{"id", id + 1}, {"nickname", "Other"}}}})});
  EXPECT_EQ(account::change_nickname(ctx(), "Steve_2", "secret1").error(), "Сессия изменилась. Войдите повторно");
  api.script_next("POST", "/auth/nickname", {Reply::json(Json{{"data", {{"id", id}, {"nickname", "x!yz"}}}})});
  EXPECT_EQ(account::change_nickname(ctx(), "Steve_2", "secret1").error(),
            "В нике можно только латинские буквы, цифры и _");
  EXPECT_EQ(account::account_nickname(ctx()), "Steve");

  // After sign-out the change fails with the shorter session-changed text.
  EXPECT_TRUE(account::clear_session(ctx()));
  EXPECT_EQ(account::change_nickname(ctx(), "Steve_2", "secret1").error(), "Сессия изменилась");
}

}  // namespace
