// The account API client: base address, cookies, error texts, headers per endpoint class,
// and the token refresh with its races.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/api.h"
#include "account/auth.h"
#include "fixture.h"
#include "support/gzip_bomb.h"

namespace {

using testkit::AccountTest;
using testkit::Gate;
using testkit::Reply;
using util::Json;

TEST_F(AccountTest, BaseAddressFollowsTheServiceRule) {
  struct Case {
    std::string url;
    std::string expected;  // base, or the error text
    bool ok;
  } cases[] = {
      {"https://play.example.ru/api///", "https://play.example.ru/api", true},
      {"http://localhost:8080/api/", "http://localhost:8080/api", true},
      {"http://127.0.0.1/api", "http://127.0.0.1/api", true},
      {"HTTPS://Example.ru/api", "HTTPS://Example.ru/api", true},
      {"http://192.168.1.5/api", "API должен использовать HTTPS", false},
      {"http://[::1]:80/api", "API должен использовать HTTPS", false},
      {"http://example.ru/api", "API должен использовать HTTPS", false},
      {"ftp://example.ru/api", "API должен использовать HTTPS", false},
      {"", "Некорректный адрес API", false},
      {"not a url", "Некорректный адрес API", false},
  };
  for (const auto& c : cases) {
    api_url = c.url;
    auto base = account::api_base_url(ctx());
    ASSERT_EQ(base.ok(), c.ok) << c.url;
    EXPECT_EQ(c.ok ? *base : base.error(), c.expected) << c.url;
  }
}

TEST(CookieValue, TakesThePairOfTheNamedCookieOnly) {
  using H = net::Header;
  // Only the name=value pair is returned; the attributes after ';' are dropped.
  EXPECT_EQ(account::cookie_value({{"Set-Cookie", "refresh_token=abc; Path=/; HttpOnly"}}, "refresh_token"),
            "refresh_token=abc");
  // Header names match regardless of case, and a cookie whose name only ends in the wanted name
  // does not count, so the second header wins.
  EXPECT_EQ(account::cookie_value({{"set-cookie", "old_refresh_token=x"}, {"Set-Cookie", "refresh_token=y"}},
                                  "refresh_token"),
            "refresh_token=y");
  EXPECT_FALSE(account::cookie_value({H{"Set-Cookie", "old_refresh_token=x"}}, "refresh_token"));
  // A control byte in the value rejects the cookie, yet a tab is kept, as the last check shows.
  EXPECT_FALSE(account::cookie_value({H{"Set-Cookie", "refresh_token=\x01x"}}, "refresh_token"));
  EXPECT_FALSE(account::cookie_value({H{"X-Cookie", "refresh_token=x"}}, "refresh_token"));
  EXPECT_EQ(account::cookie_value({H{"Set-Cookie", "refresh_token=a\tb"}}, "refresh_token"),
            "refresh_token=a\tb");
}

TEST(ApiErrorMessage, UsesTheStringMessageOnly) {
  // Only a string message is used, even an empty one. A number, an empty Json or an array all give
  // the generic connection text.
  EXPECT_EQ(account::api_error_message(Json{{"message", "Нет"}}), "Нет");
  EXPECT_EQ(account::api_error_message(Json{{"message", ""}}), "");
  const std::string generic = "Не удалось выполнить запрос. Проверьте подключение.";
  EXPECT_EQ(account::api_error_message(Json{{"message", 5}}), generic);
  EXPECT_EQ(account::api_error_message(Json()), generic);
  EXPECT_EQ(account::api_error_message(Json::array({"message"})), generic);
}

// Every refused reply below must leave access_token at "keep": the checks run before anything is
// stored.
TEST_F(AccountTest, AuthReplyChecksTokenAndAccountBeforeStoring) {
  account::Session session;
  session.access_token = "keep";
  auto reply = [](Json user) {
    account::AuthReply r;
    r.status = 200;
    r.body = Json{{"data", {{"accessToken", "t"}, {"user", user}}}};
    return r;
  };
  // Ids of zero, negative, fractional, string or absent are each refused as a bad account.
  for (Json id : {Json(0), Json(-3), Json(1.5), Json("7"), Json()}) {
    Json user = {{"nickname", "Steve"}};
    if (!id.is_null()) user["id"] = id;
    auto applied = account::apply_auth_response(session, reply(user), "");
    ASSERT_FALSE(applied) << id;
    EXPECT_EQ(applied.error(), "Некорректный аккаунт");
  }
  account::AuthReply no_token;
  no_token.status = 200;
  no_token.body = Json{{"data", {{"user", {{"id", 1}}}}}};
  EXPECT_EQ(account::apply_auth_response(session, no_token, "").error(), "API не выдал токен");
  EXPECT_EQ(session.access_token, "keep");

  // The last argument is the expected user id. A reply naming 8 when 7 is expected is refused, and
  // id 7 is stored with the refresh cookie passed in.
  auto other = account::apply_auth_response(session, reply({{"id", 8}}), "", 7);
  EXPECT_EQ(other.error(), "Некорректный аккаунт");
  auto same = account::apply_auth_response(session, reply({{"id", 7}}), "refresh_token=old", 7);
  ASSERT_TRUE(same);
  EXPECT_EQ(session.access_token, "t");
  EXPECT_EQ(session.refresh_cookie, "refresh_token=old");
}

TEST(RefreshReply, ADeeplyNestedBodyIsABadReply) {
  // Found by fuzzing: storing such an account overflowed the stack while copying it.
  net::Response response;
  response.status = 200;
  // 20000 nested arrays inside the user object must end as a bad API reply rather than being kept.
  response.body = R"({"data":{"accessToken":"t","user":{"id":1,"x":)" + std::string(20000, '[') +
                  std::string(20000, ']') + "}}}";
  auto reply = account::read_refresh_response(response);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Неверный ответ API");
}

TEST_F(AccountTest, CsrfPairNeedsCookieAndToken) {
  // Three scripted bad replies come first (no Set-Cookie, a numeric token, an HTML 500), then the
  // fake's default good reply. The good pair is cached, so the fifth call sends nothing and the
  // count is 4.
  api.script_next("GET", "/auth/csrf-token", {Reply::json(Json{{"csrfToken", "x"}})});
  EXPECT_EQ(account::csrf_pair(ctx(), api_url).error(), "API не выдал CSRF cookie");
  api.script_next("GET", "/auth/csrf-token",
                  {Reply::json(Json{{"csrfToken", 5}}).header("Set-Cookie", "csrf_token=a")});
  EXPECT_EQ(account::csrf_pair(ctx(), api_url).error(), "API не выдал CSRF токен");
  api.script_next("GET", "/auth/csrf-token",
                  {Reply::text("<html>", 500).header("Set-Cookie", "csrf_token=a")});
  EXPECT_EQ(account::csrf_pair(ctx(), api_url).error(), "Неверный ответ API");
  auto pair = account::csrf_pair(ctx(), api_url);
  ASSERT_TRUE(pair) << pair.error();
  auto again = account::csrf_pair(ctx(), api_url);
  EXPECT_EQ(again->token, pair->token);
  EXPECT_EQ(sent("/auth/csrf-token").size(), 4u);  // the good pair is fetched once
}

class SignedIn : public AccountTest {
 protected:
  // Signs Steve in and clears the service log, so each test counts only its own requests; id keeps
  // his user id.
  void SetUp() override {
    id = api.add_user("Steve", "secret1");
    auto user = account::sign_in(ctx(), "login", "Steve", "secret1");
    ASSERT_TRUE(user) << user.error();
    api.service().clear_log();
  }
  std::uint64_t id = 0;
};

TEST_F(SignedIn, HeadersPerEndpointClass) {
  // The authenticated GET carries only the bearer token: no CSRF header, no cookies and none of
  // the usual client headers.
  ASSERT_TRUE(account::api_request(ctx(), ctx().generation(), "GET", "/auth/me"));
  // The fake has no look route yet: only what was sent matters here.
  (void)account::api_request(ctx(), ctx().generation(), "PUT", "/profile/look", Json{{"model", "slim"}});
  auto me = sent("/auth/me").at(0);
  EXPECT_TRUE(me.header("authorization")->starts_with("Bearer at-"));
  EXPECT_FALSE(me.has_header("x-csrf-token"));
  EXPECT_FALSE(me.has_header("cookie"));
  EXPECT_FALSE(me.has_header("user-agent"));
  EXPECT_FALSE(me.has_header("accept"));
  EXPECT_FALSE(me.has_header("content-type"));

  auto put = sent("/profile/look").at(0);
  EXPECT_TRUE(put.has_header("authorization"));
  auto csrf = put.header("x-csrf-token");
  ASSERT_TRUE(csrf);
  // A mutating call gets the CSRF header, plus a Cookie header that holds only the matching
  // csrf_token, never the refresh cookie.
  EXPECT_EQ(put.header("cookie"), "csrf_token=" + *csrf);  // the CSRF pair alone
  EXPECT_EQ(put.header("content-type"), "application/json");
  EXPECT_EQ(put.body, R"({"model":"slim"})");

  // Signing out carries the refresh pair, no bearer token.
  ASSERT_TRUE(account::tell_sign_out(ctx()));
  auto del = sent("/auth/session").at(0);
  EXPECT_FALSE(del.has_header("authorization"));
  // The cached CSRF pair is reused, and the refresh cookie follows it after "; ".
  EXPECT_TRUE(del.header("cookie")->starts_with("csrf_token=" + *csrf + "; refresh_token=rt-"));
}

TEST_F(SignedIn, ExpiredTokenIsRefreshedOnceAndTheCallRetried) {
  // The first /auth/me gets 401, one refresh runs, and the retry succeeds: two /auth/me requests
  // and one refresh.
  api.expire_access_tokens();
  auto me = account::api_request(ctx(), ctx().generation(), "GET", "/auth/me");
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(sent("/auth/refresh").size(), 1u);
  EXPECT_EQ(sent("/auth/me").size(), 2u);
  // The rotated cookie went to the saved session and the session.
  const std::string held = ctx().with_session([](auto& s) { return s.refresh_cookie; });
  EXPECT_EQ(store->item(), held);
  // The stored value after "refresh_token=" must be a token the fake still accepts, which shows
  // that the rotated cookie was stored rather than the old one.
  EXPECT_TRUE(api.live_refresh_tokens().count(held.substr(std::string("refresh_token=").size())));
}

TEST_F(SignedIn, ConcurrentUnauthorizedCallsShareOneRefresh) {
  api.expire_access_tokens();
  auto gate = std::make_shared<Gate>();
  // Both calls are held at the fake until both wait, so both send the same expired token. The
  // second 401 must then reuse the first call's refresh instead of starting another.
  api.hold("GET", "/auth/me", gate);
  const auto generation = ctx().generation();
  auto call = [&] { return account::api_request(ctx(), generation, "GET", "/auth/me"); };
  auto a = std::async(std::launch::async, call);
  auto b = std::async(std::launch::async, call);
  ASSERT_TRUE(gate->wait_for_waiters(2));
  api.release("GET", "/auth/me");
  gate->open();  // both get 401 with the same old token
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(sent("/auth/refresh").size(), 1u);
}

TEST_F(SignedIn, SignOutDuringRefreshDropsTheReply) {
  api.expire_access_tokens();
  auto gate = std::make_shared<Gate>();
  api.hold("POST", "/auth/refresh", gate);
  // The generation is captured before the sign-out, so this call belongs to the session that is
  // about to end.
  auto call = std::async(std::launch::async, [&, g = ctx().generation()] {
    return account::api_request(ctx(), g, "GET", "/auth/me");
  });
  ASSERT_TRUE(gate->wait_for_waiters(1));
  // Signing out while the refresh is held raises the generation, so the refresh answer that
  // arrives after the gate opens meets a changed session.
  EXPECT_TRUE(account::clear_session(ctx()));
  gate->open();
  auto result = call.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Сессия изменилась");
  EXPECT_EQ(ctx().user_id(), 0u);
  EXPECT_TRUE(ctx().with_session([](auto& s) { return s.access_token.empty() && s.user.is_null(); }));
  // No item is left, so the dropped refresh wrote nothing after the sign-out removed the saved
  // session.
  EXPECT_FALSE(store->item());  // the dropped refresh saved nothing
}

TEST_F(SignedIn, SecondUnauthorizedAnswerGivesItsMessageAndKeepsTheNewToken) {
  // Both answers are 401. The first triggers one refresh, while the retry's 401 is returned with
  // its message instead of refreshing again, and the refreshed token stays.
  api.script_next("GET", "/auth/me",
                  {Reply::json(Json{{"message", "a"}}, 401), Reply::json(Json{{"message", "Доступ закрыт"}}, 401)});
  const std::string before = ctx().with_session([](auto& s) { return s.access_token; });
  auto me = account::api_request(ctx(), ctx().generation(), "GET", "/auth/me");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), "Доступ закрыт");
  EXPECT_NE(ctx().with_session([](auto& s) { return s.access_token; }), before);
  EXPECT_EQ(sent("/auth/refresh").size(), 1u);
}

TEST_F(SignedIn, RefreshNamingAnotherAccountIsRefused) {
  const auto other = api.add_user("Alex", "secret2");
  api.script_next("GET", "/auth/me", {Reply::json(Json{{"message", "x"}}, 401)});
  // The refresh reply carries Alex's record inside Steve's session. It must be refused, with
  // Steve's id, record and token unchanged.
  api.script_next("POST", "/auth/refresh",
                  {Reply::json(Json{{"data", {{"accessToken", "evil"}, {"user", *api.user(other)}}}})});
  auto me = account::api_request(ctx(), ctx().generation(), "GET", "/auth/me");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), "Некорректный аккаунт");
  EXPECT_EQ(ctx().user_id(), id);
  EXPECT_EQ(account::account_status(ctx())["nickname"], "Steve");
  EXPECT_NE(ctx().with_session([](auto& s) { return s.access_token; }), "evil");
}

TEST_F(SignedIn, StaleGenerationAndOtherStatuses) {
  // A generation one behind the current one fails before any request goes out.
  auto stale = account::api_request(ctx(), ctx().generation() - 1, "GET", "/auth/me");
  EXPECT_EQ(stale.error(), "Сессия изменилась");
  EXPECT_TRUE(sent("/auth/me").empty());

  // A 500 with a numeric message gives the generic text, a 403 gives its string message, and a 502
  // with a text body gives the generic text again.
  api.script_next("GET", "/auth/me", {Reply::json(Json{{"message", 5}}, 500),
                                      Reply::json(Json{{"message", "Запрещено"}}, 403),
                                      Reply::text("oops", 502)});
  const std::string generic = "Не удалось выполнить запрос. Проверьте подключение.";
  EXPECT_EQ(account::api_request(ctx(), ctx().generation(), "GET", "/auth/me").error(), generic);
  EXPECT_EQ(account::api_request(ctx(), ctx().generation(), "GET", "/auth/me").error(), "Запрещено");
  EXPECT_EQ(account::api_request(ctx(), ctx().generation(), "GET", "/auth/me").error(), generic);

  // With the fake stopped, the failure has its own message and the Network kind, unlike the reply
  // errors above.
  api.service().stop();
  auto unreachable = account::api_request(ctx(), ctx().generation(), "GET", "/auth/me");
  EXPECT_EQ(unreachable.error(), "API недоступен");
  EXPECT_EQ(unreachable.kind(), util::ErrorKind::Network);
}

// Every reply is read to at most 1 MiB of its decoded body: a service that answers without
// end, or with a small gzip body that inflates to gigabytes, ends the call with a sentence
// instead of growing the launcher until the 25 s limit.
TEST_F(SignedIn, RepliesAreCappedAfterDecoding) {
  constexpr std::uint64_t kCap = account::kMaxReplyBytes;
  const auto zeros = [](std::uint64_t, char* out, size_t n) { std::fill(out, out + n, '\0'); };
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
  };
  // The framing around the padding is 26 bytes, so kCap - 26 'p' characters make the body exactly
  // kCap bytes, as the assert checks.
  const std::string at_cap = R"({"data":{"id":1,"pad":")" + std::string(kCap - 26, 'p') + R"("}})";
  ASSERT_EQ(at_cap.size(), kCap);
  // The failing cases are a plain body one byte over, an endless generated body cut off at 16 MiB,
  // a small gzip body that inflates past the cap, and an error status with a large body. The last
  // two cases pass at exactly the cap, raw and after inflating.
  const Case cases[] = {
      {"a body one byte past the cap", Reply::text(std::string(kCap + 1, 'x')), false},
      {"a length of a petabyte, cut at 16 MiB", Reply::generated(1000000000000000, zeros).truncated(16 << 20), false},
      {"a gzip body inflating to 64 MiB", Reply::bytes(testkit::gzip_of_zeros(64 << 20)).header("Content-Encoding", "gzip"), false},
      {"a failure with a big body", Reply::text(std::string(2 << 20, 'x'), 500), false},
      {"a body of exactly the cap", Reply::text(at_cap), true},
      {"a gzip body inflating to the cap", Reply::bytes(testkit::gzip_of(at_cap)).header("Content-Encoding", "gzip"), true},
  };
  for (const Case& c : cases) {
    api.script_next("GET", "/auth/me", {c.reply});
    auto me = account::api_request(ctx(), ctx().generation(), "GET", "/auth/me");
    // A passing reply must come back whole, including its last byte at the limit.
    if (c.ok) {
      ASSERT_TRUE(me) << c.name << ": " << me.error();
      EXPECT_EQ(me->body, at_cap) << c.name;
      continue;
    }
    ASSERT_FALSE(me) << c.name;
    EXPECT_EQ(me.error(), "Слишком большой ответ API") << c.name;
    EXPECT_EQ(me.kind(), util::ErrorKind::Network) << c.name;
  }
}

}  // namespace
