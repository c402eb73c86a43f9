// The update channel's readers and its check against an update service on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <map>

#include "app_update/endpoints.h"
#include "app_update/release.h"
#include "app_update/semver.h"
#include "app_update/updater.h"
#include "support/update_kit.h"
#include "util/process.h"

using namespace app_update;
using testkit::Reply;
using testkit::TempDir;
using util::Json;
using namespace std::chrono_literals;

namespace {

// A version that fails to parse is reported as a test failure and replaced by a default SemVer, so
// the caller can keep comparing.
SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemVer{});
}

}  // namespace

// Each neighbouring pair in chain is compared both ways, so compare must rank strictly along the
// whole chain, including pre-release identifiers and a major version of 2^64-1. Build metadata
// after "+" is kept in build but does not affect ordering.
TEST(SemVer, PrecedenceFollowsTheRules) {
  // Each lower than the next, as the semantic-version rules list them, and then some.
  const char* chain[] = {"0.6.9",         "0.6.10-alpha",  "0.6.10-alpha.1", "0.6.10-alpha.beta", "0.6.10-beta",
                         "0.6.10-beta.2", "0.6.10-beta.11", "0.6.10-rc.1",   "0.6.10",            "0.6.11",
                         "0.7.0",         "1.0.0",          "10.0.0",        "18446744073709551615.0.0"};
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_TRUE(compare(v(chain[i]), v(chain[i + 1])) < 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(compare(v(chain[i + 1]), v(chain[i])) > 0) << chain[i + 1] << " > " << chain[i];
  }
  EXPECT_TRUE(compare(v("0.6.10+build.7"), v("0.6.10")) == 0);
  EXPECT_TRUE(compare(v("1.0.0-rc.1+a"), v("1.0.0-rc.1+b")) == 0);
  EXPECT_EQ(v("1.2.3-x.7+exp.sha.5114f85").build, "exp.sha.5114f85");
  // Numeric identifiers rank below alphanumeric ones, and "-" is part of an identifier.
  EXPECT_TRUE(compare(v("1.0.0-999"), v("1.0.0-a")) < 0);
  // "x-1" and "x-2" are each one identifier compared as text, because "-" does not split
  // identifiers.
  EXPECT_TRUE(compare(v("1.0.0-x-1"), v("1.0.0-x-2")) < 0);

  // These are refused: too few or too many parts, a "v" prefix, leading zeros in the core or in a
  // numeric pre-release identifier, empty identifiers, surrounding spaces, non-ASCII text, a
  // leading minus, a major one past the uint64 maximum, and a non-numeric patch.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", " 1.2.3", "1.2.3 ", "1.2.3-ä", "-1.2.3",
                          "18446744073709551616.0.0", "1.2.x"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  // A lone "0" is a valid numeric pre-release identifier, unlike "01".
  EXPECT_TRUE(parse_semver("1.2.3-0"));
  EXPECT_TRUE(parse_semver("1.2.3+001"));  // build identifiers may have leading zeros
}

// read_release returns a result that holds an optional release. A full document gives a value,
// empty or blank text gives ok with no release, and a broken document gives a BadInput error.
// Unknown keys such as "extra" are ignored, and a null notes or published_at becomes "" and
// nullopt.
TEST(ReleaseReply, ReadsTheDocumentAndRefusesBrokenOnes) {
  const auto full = read_release(R"({"version":"0.7.0-rc.1","notes":"Заметки","published_at":"2026-12-01T12:30:00+03:00",
    "url":"https://example.org/p.zip","signature":"c2ln","size":1234,"extra":[1,2]})");
  ASSERT_TRUE(full.ok()) << full.error();
  ASSERT_TRUE(*full);
  EXPECT_EQ((*full)->version, "0.7.0-rc.1");
  EXPECT_EQ((*full)->notes, "Заметки");
  // The +03:00 offset is subtracted, so 12:30 local time is stored as the Unix time of 09:30 UTC.
  EXPECT_EQ((*full)->published_at, 1796117400);  // 2026-12-01T09:30:00Z
  EXPECT_EQ((*full)->url, "https://example.org/p.zip");
  EXPECT_EQ((*full)->size, 1234u);

  const auto bare = read_release(R"({"version":"1.0.0","url":"https://e/p","signature":"s","notes":null,"published_at":null})");
  ASSERT_TRUE(bare.ok() && *bare);
  EXPECT_EQ((*bare)->notes, "");
  EXPECT_EQ((*bare)->published_at, std::nullopt);

  for (const char* none : {"", "  \n"}) {
    const auto empty = read_release(none);
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(*empty);
  }
  // These are refused: broken JSON, a document that is not an object, a missing or non-semver
  // version, a missing or empty url, a missing signature, a non-string version or notes, a numeric
  // published_at, a size of -1 or 0, and a repeated key.
  for (const char* bad : {"{", "[]", "null", R"({"url":"https://e/p","signature":"s"})",
                          R"({"version":"1.0","url":"https://e/p","signature":"s"})",
                          R"({"version":"1.0.0","signature":"s"})", R"({"version":"1.0.0","url":"","signature":"s"})",
                          R"({"version":"1.0.0","url":"https://e/p"})", R"({"version":1,"url":"https://e/p","signature":"s"})",
                          R"({"version":"1.0.0","url":"https://e/p","signature":"s","notes":5})",
                          R"({"version":"1.0.0","url":"https://e/p","signature":"s","published_at":1796117400})",
                          R"({"version":"1.0.0","url":"https://e/p","signature":"s","size":-1})",
                          R"({"version":"1.0.0","url":"https://e/p","signature":"s","size":0})",
                          R"({"version":"1.0.0","version":"2.0.0","url":"https://e/p","signature":"s"})"}) {
    const auto refused = read_release(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.kind(), util::ErrorKind::BadInput) << bad;
    EXPECT_TRUE(refused.error().starts_with("Ответ сервера обновлений не читается: ")) << refused.error();
  }
}

// parse_rfc3339 gives Unix seconds. Lowercase t and z and a space between date and time are
// accepted, and the fraction is dropped. The offset -02:30 adds 2h30, so 10:00 becomes 12:30 UTC,
// 1709209800. Second 60 counts the same as second 59.
TEST(ReleaseReply, PublicationTimes) {
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(parse_rfc3339("1969-12-31t23:59:59z"), -1);
  EXPECT_EQ(parse_rfc3339("2024-02-29 10:00:00.123456-02:30"), 1709209800);
  EXPECT_EQ(parse_rfc3339("2016-12-31T23:59:60Z"), parse_rfc3339("2016-12-31T23:59:59Z"));
  // These are refused: February 29 in a non-leap year, month 13, hour 24, a missing offset, a date
  // alone, an empty fraction, a one-digit offset hour, trailing text, and a non-ASCII digit.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-01T24:00:00Z", "2026-12-01T09:30:00",
                          "2026-12-01", "2026-12-01T09:30:00.Z", "2026-12-01T09:30:00+3:00", "2026-12-01T09:30:00Zjunk",
                          "２026-12-01T09:30:00Z"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

// endpoint_candidates puts an address built from api_url first, with trailing slashes trimmed, and
// always ends with the default. The built address is left out when it equals the default, when
// api_url is empty, when it is plain http to a host other than loopback, or when it is not http or
// https.
TEST(Endpoints, CandidatesAndPlaceholders) {
  const std::string def = "https://play.cubrel.ru/api/launcher/update/{{target}}/{{arch}}/{{current_version}}";
  EXPECT_EQ(def.size(), 82u);
  const std::string path = "/launcher/update/{{target}}/{{arch}}/{{current_version}}";
  struct Case {
    std::string api_url;
    std::vector<std::string> expected;
  } cases[] = {
      {"https://api.example.org/v1///", {"https://api.example.org/v1" + path, def}},
      {"https://play.cubrel.ru/api/", {def}},  // the same address is asked once
      {"http://example.org/api", {def}},
      {"", {def}},
      {"http://localhost:8080/api", {"http://localhost:8080/api" + path, def}},
      {"http://127.0.0.1:9/x", {"http://127.0.0.1:9/x" + path, def}},
      {"ftp://example.org", {def}},
  };
  for (const Case& c : cases) EXPECT_EQ(endpoint_candidates(c.api_url, def), c.expected) << c.api_url;

  // Percent-encoded braces, in either hex case, are replaced the same as literal ones.
  const Placeholders values{"linux", "x86_64", "0.6.10"};
  EXPECT_EQ(fill_placeholders(def, values), "https://play.cubrel.ru/api/launcher/update/linux/x86_64/0.6.10");
  EXPECT_EQ(fill_placeholders("https://h/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/{{current_version}}", values),
            "https://h/linux/x86_64/0.6.10");

  EXPECT_TRUE(is_allowed_update_url("https://example.org/p.zip"));
  EXPECT_TRUE(is_allowed_update_url("http://localhost/p.zip"));
  EXPECT_TRUE(is_allowed_update_url("http://127.0.0.1:1234/p.zip"));
  for (const char* bad : {"http://example.org/p.zip", "http://127.0.0.2/p.zip", "file:///tmp/p.zip", "p.zip", ""})
    EXPECT_FALSE(is_allowed_update_url(bad)) << bad;
}

// A channel on a loopback update service, with a program file of its own.
class Channel : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory with an existing program file. The
  // NoUpdateWhereTheProgramCannotBeReplacedOrWithoutEndpoints test shows a check depends on that
  // file's folder being writable.
  Channel() { testkit::write_file(program(), "old program"); }

  std::filesystem::path program() const { return dir_ / "app" / "cubrel"; }

  // By default the updater asks only the loopback service, trusts the test keys' configured key,
  // allows 5 s, and runs as version 0.6.10 on linux/x86_64. The third placeholder is left empty,
  // yet the asked path below still carries 0.6.10, taken from current_version.
  UpdaterOptions options(std::vector<std::string> endpoints = {}) {
    UpdaterOptions o;
    o.endpoints = endpoints.empty() ? std::vector{service_.endpoint()} : std::move(endpoints);
    o.public_key = keys_.configured_key();
    o.timeout = std::chrono::seconds(5);
    o.program = program();
    o.current_version = "0.6.10";
    o.placeholders = {"linux", "x86_64", {}};
    return o;
  }

  // An offer of `version` signed for it with the configured key (the package itself is
  // never fetched here).
  Json offer(const std::string& version, const std::string& url = "https://example.org/p.zip") {
    return testkit::release_json(version, url, signature(version));
  }
  // Signatures are cached per version. The first request for a version writes p.zip and signs it
  // with that version's release comment, and later requests reuse the stored text.
  std::string signature(const std::string& version) {
    std::string& signed_for = signatures_[version];
    if (signed_for.empty()) {
      testkit::write_package(dir_ / "p.zip", "new program");
      signed_for = keys_.sign(dir_ / "p.zip", testkit::release_comment(version));
    }
    return signed_for;
  }
  std::map<std::string, std::string> signatures_;

  TempDir dir_;
  testkit::UpdateKeys keys_;
  testkit::UpdateService service_;
};

// Before any check, pending() reports kCheckFirstText. A newer offer is returned and held as
// pending. The request path has its placeholders filled, and the user agent names the running
// version.
TEST_F(Channel, OffersOnlyANewerVersionAndFollowsTheSlot) {
  Updater updater(options());
  EXPECT_EQ(updater.pending().error(), kCheckFirstText);

  service_.offer(offer("0.7.0"));
  auto found = updater.check_for_update();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ(to_json(**found).dump(), R"({"version":"0.7.0","notes":"Что нового","publishedAt":1796117400})");
  EXPECT_EQ(updater.pending()->version, "0.7.0");
  const auto asked = service_.http().requests().back();
  EXPECT_EQ(asked.path, "/update/linux/x86_64/0.6.10");
  EXPECT_EQ(asked.header("user-agent"), "Cubrel/0.6.10");

  // No notes, no date.
  service_.offer(Json{{"version", "0.6.11"}, {"url", "https://example.org/p.zip"}, {"signature", signature("0.6.11")}});
  // A release without notes or date comes out as "" and null in to_json.
  EXPECT_EQ(to_json(**updater.check_for_update()).dump(), R"({"version":"0.6.11","notes":"","publishedAt":null})");

  // An unsafe download address leaves the update found before.
  service_.offer(offer("0.8.0", "http://example.org/p.zip"));
  // A check that meets a refused download address returns an error and keeps the update found by
  // the earlier check.
  EXPECT_EQ(updater.check_for_update().error(), kUnsafeDownloadText);
  EXPECT_EQ(updater.pending()->version, "0.6.11");

  // Equal, older, a pre-release of the running version, and 204: no update, the slot emptied.
  for (Reply reply : {Reply::json(offer("0.6.10")), Reply::json(offer("0.6.9")), Reply::json(offer("0.6.10-rc.1")),
                      Reply::text("", 204)}) {
    service_.offer(offer("0.7.0"));
    ASSERT_TRUE(*updater.check_for_update());
    service_.offer_reply(reply);
    auto none = updater.check_for_update();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_EQ(updater.pending().error(), kCheckFirstText);
  }
}

// The first endpoint's 404 makes the updater go on to the second, and the first is asked exactly
// once.
TEST_F(Channel, AsksTheEndpointsInOrderAndReportsTheLastFailure) {
  testkit::FakeService first;
  first.route("GET", "/update/*", Reply::text("no such route", 404));
  const std::string first_endpoint = first.url("/update/{{target}}/{{arch}}/{{current_version}}");
  service_.offer(offer("0.7.0"));
  Updater updater(options({first_endpoint, service_.endpoint()}));
  auto found = updater.check_for_update();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(*found);
  EXPECT_EQ(first.request_count(), 1u);

  // A first endpoint that answers decides: its "no update" is the answer.
  first.route("GET", "/update/*", Reply::text("", 204));
  EXPECT_FALSE(*updater.check_for_update());

  // Every endpoint failing: the error of the last one asked, and the slot untouched.
  first.route("GET", "/update/*", Reply::text("", 500));
  service_.offer(offer("0.7.0"));
  ASSERT_TRUE(*updater.check_for_update());
  service_.offer_reply(Reply::text("{\"version\":", 200));
  first.route("GET", "/update/*", Reply::text("", 503));
  auto failed = Updater(options({first_endpoint})).check_for_update();
  EXPECT_EQ(failed.error(), "Проверка обновлений: сервер обновлений ответил кодом 503");
  auto broken = updater.check_for_update();
  EXPECT_TRUE(broken.error().starts_with("Проверка обновлений: Ответ сервера обновлений не читается")) << broken.error();
  EXPECT_EQ(updater.pending()->version, "0.7.0");
}

// When the program's folder cannot be written, the check answers no update without sending any
// request. As root, chmod does not stop writes, so the folder is made immutable with chattr
// instead. Both are undone right after the check and before the assertions, so a failed assertion
// does not leave the folder locked.
TEST_F(Channel, NoUpdateWhereTheProgramCannotBeReplacedOrWithoutEndpoints) {
  service_.offer(offer("0.7.0"));
  // A folder the user cannot write to, like /usr/bin (root may write anywhere, except into
  // an immutable folder).
  const std::string folder = (dir_ / "app").string();
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_TRUE(util::run_quiet({"/usr/bin/chattr", "+i", folder})->success());
  else ::chmod(folder.c_str(), 0555);
  auto none = Updater(options()).check_for_update();
  if (root) (void)util::run_quiet({"/usr/bin/chattr", "-i", folder});
  else ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(service_.http().request_count(), 0u);  // not even asked

  UpdaterOptions off = options();
  off.endpoints.clear();
  // An empty endpoint list gives no update rather than an error.
  EXPECT_FALSE(*Updater(off).check_for_update());

  UpdaterOptions bad_key = options();
  bad_key.public_key = "not a key";
  // A public key that cannot be read makes the check an error with the channel prefix.
  EXPECT_TRUE(Updater(bad_key).check_for_update().error().starts_with("Канал обновлений: ")) ;
}

// An empty public key turns the channel off: no update, and no request is sent.
TEST_F(Channel, AChannelWithoutAKeyAsksNoOne) {
  service_.offer(offer("0.7.0"));
  UpdaterOptions no_key = options();
  no_key.public_key.clear();
  auto none = Updater(no_key).check_for_update();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(service_.http().request_count(), 0u);
}

TEST_F(Channel, AnOfferNoInstallCouldTakeIsNoUpdateAndIsLogged) {
  testkit::UpdateKeys stranger;
  testkit::write_package(dir_ / "q.zip", "new program");
  const std::string comment = testkit::release_comment("0.8.0");
  std::string forged = keys_.sign(dir_ / "q.zip", testkit::release_comment("0.7.0"));
  // Replacing the version inside the signature text changes its trusted comment after signing, so
  // the comment no longer matches what the key signed.
  forged.replace(forged.find("0.7.0"), 5, "0.8.0");  // the comment no longer the signer's
  struct Case {
    const char* name;
    std::string signature;
    const char* logged;
  } cases[] = {
      {"another key", stranger.sign(dir_ / "q.zip", comment), "Обновление подписано другим ключом"},
      {"the legacy form", keys_.sign(dir_ / "q.zip", comment, true), "старого вида"},
      {"no signature at all", "not a signature", "Подпись обновления повреждена"},
      {"a trusted comment changed after signing", forged, "Доверенный комментарий подписи обновления не сходится"},
      {"signed for another release", keys_.sign(dir_ / "q.zip", testkit::release_comment("0.7.0")),
       "подпись относится к другому выпуску: «cubrel 0.7.0 linux x86_64» вместо «cubrel 0.8.0 linux x86_64»"},
      {"signed for another system", keys_.sign(dir_ / "q.zip", "cubrel 0.8.0 darwin aarch64"),
       "вместо «cubrel 0.8.0 linux x86_64»"},
  };
  UpdaterOptions o = options();
  o.log = dir_ / "launcher.log";
  Updater updater(o);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.offer(offer("0.7.0"));
    ASSERT_TRUE(*updater.check_for_update());
    service_.offer(testkit::release_json("0.8.0", "https://example.org/p.zip", c.signature));
    auto none = updater.check_for_update();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_EQ(updater.pending().error(), kCheckFirstText);
    const std::string log = testkit::slurp(o.log);
    // Searching backward from size-2 skips the log's final newline, so rfind finds the newline
    // before the last line. If there is no earlier newline, npos+1 wraps to 0 and the whole log is
    // taken.
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_TRUE(last.starts_with("Обновление лаунчера 0.8.0 не предложено: ")) << log;
    EXPECT_NE(last.find(c.logged), std::string::npos) << log;
  }
}

TEST_F(Channel, AStalledEndpointEndsTheCheckWithinItsTime) {
  // A byte every 200 ms stays far from 2 s without one, even on a busy machine, so only the
  // whole check's limit ends it (the program's own is 20 s; the reply would take 40 s).
  Reply trickle = Reply::text(std::string(200, ' '), 200);
  trickle.piece_size = 1;
  trickle.piece_delay = 200ms;
  service_.offer_reply(trickle);
  UpdaterOptions o = options();
  o.timeout = 2s;
  testkit::FakeService second;  // asked in what is left of the time: nothing
  second.route("GET", "/update/*", Reply::text("", 204));
  o.endpoints.push_back(second.url("/update/{{target}}/{{arch}}/{{current_version}}"));
  const auto started = std::chrono::steady_clock::now();
  auto failed = Updater(o).check_for_update();
  // The 20 s bound sits far above the 2 s limit and far below the 40 s the trickle would need, so
  // passing it shows the limit stopped the check.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Проверка обновлений: Сервер не ответил вовремя");
  // The timeout ends the whole check, not just the stalled endpoint, so the endpoint listed after
  // it gets no request.
  EXPECT_EQ(second.request_count(), 0u);
}

// The reply is held at a gate, so the request stays open until the cancel callback reports true.
// The check must return "Отменено" while the gate is still closed. The gate is opened only after
// get(), so the service can finish the held reply.
TEST_F(Channel, ACancelEndsTheCheckAtOnce) {
  auto held = std::make_shared<testkit::Gate>();
  service_.offer_reply(Reply::text("", 204).held(held));
  UpdaterOptions o = options();
  o.timeout = 60s;
  std::atomic<bool> cancel{false};
  Updater updater(o);
  auto check = std::async(std::launch::async, [&] { return updater.check_for_update([&] { return cancel.load(); }); });
  // This waits until the request is actually held at the gate, so the cancel lands in the middle
  // of the request rather than before it starts.
  ASSERT_TRUE(held->wait_for_waiters(1));
  cancel = true;
  auto cancelled = check.get();
  held->open();
  EXPECT_EQ(cancelled.error(), "Отменено");
}
