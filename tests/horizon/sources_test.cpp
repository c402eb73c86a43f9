/*
 * Tests how a Horizon build source is found and chosen. It covers candidate places on disk,
 * build-folder detection and the check of a local archive against a checksum list beside it. It
 * also covers reading the latest release from a fake mirror, with its size caps, redirects,
 * retries and cancellation. Last comes the choice between installing, switching to or keeping an
 * installed build. The helpers above the tests build client configs, build folders,
 * installed-build records and manifest results; the tests call the horizon functions directly and
 * compare results, error texts, error kinds and the request counts the fake mirror logs.
 */
#include "horizon/sources.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "horizon/checked_get.h"
#include "horizon/local_source.h"
#include "horizon/release_mirror.h"
#include "horizon/source_labels.h"
#include "platform/horizon_names.h"
#include "support/fake_mirror.h"
#include "support/recording_reporter.h"
#include "support/stalled_peer.h"
#include "support/temp_dir.h"
#include "util/digest.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using horizon::BuildSource;
using horizon::SourceChoice;
using testkit::FakeMirror;
using testkit::Reply;
using util::Json;

namespace {

// The platform names are copied into strings so they can be joined into paths and into expected
// error texts.
const std::string kArchive(platform::kHorizonArchive);
const std::string kFolder(platform::kHorizonFolder);

// The short connect timeout bounds how long the tests against a stopped mirror or a silent peer
// can wait before the request fails.
net::ClientConfig quick_client() {
  net::ClientConfig c;
  c.connect_timeout = 2s;
  c.follow_redirects = true;  // the mirror's requests must not rely on it
  return c;
}

// Writes the two regular files is_build_folder asks for; the client's bytes are what a folder
// source's sha256 is taken from, which is why FindsArchivesAndFolders passes a distinct client
// text per folder.
void make_build_folder(const fs::path& dir, const std::string& client = "client bytes") {
  testkit::write_file(dir / "horizon-client", client);
  testkit::write_file(dir / "research-lock.json", "{}");
}

// An installed-build record; choose_build_source compares its sha256 with the mirror's archive
// digest and its tag with selected_version.
versions::Installed installed(std::string tag, std::string sha256) {
  return versions::Installed{tag, "Build " + tag, std::move(sha256), "26.3", 100};
}

// A manifest result that holds no manifest: the downloads gate is not applied and nothing about
// the update server is reported.
const remote::ManifestResult kNoManifest = std::optional<remote::Manifest>();

// A manifest with downloads switched off; UpdateManifestGate shows its message becomes the
// choice's error, with a default text when the message is empty.
remote::ManifestResult downloads_off(std::string message) {
  remote::Manifest m;
  m.downloads_enabled = false;
  m.maintenance_message = std::move(message);
  return std::optional(m);
}

// Inputs for the release mirror at `mirror` in an admin build.
horizon::SourceInputs mirror_inputs(const fs::path& data, const FakeMirror& mirror) {
  // Both mirror_chosen and admin are set here; MirrorOnlyInAnAdminBuild shows that clearing either
  // one sends the choice to the local search without any mirror request.
  horizon::SourceInputs in;
  in.data_dir = data;
  in.mirror_api = mirror.base_url();
  in.mirror_chosen = true;
  in.admin = true;
  in.client = quick_client();
  return in;
}

}  // namespace

// ---- local places ----

TEST(HorizonLocalSource, CandidatesInOrder) {
  // With no setting and no executable folder, only the data folder's game-source is left.
  const fs::path data = "/data";
  EXPECT_EQ(horizon::game_source_candidates("", std::nullopt, data), (std::vector<fs::path>{"/data/game-source"}));
  // The setting comes first as given, then places around the executable's folder "/a": the sibling
  // Resources folder (here "/Resources"), the folder itself, its parent "/", and the data folder
  // last.
  EXPECT_EQ(horizon::game_source_candidates("/my/build.zip", fs::path("/a"), data),
            (std::vector<fs::path>{"/my/build.zip", "/Resources/game-source", "/a/game-source", "/game-source",
                                   "/data/game-source"}));
  // From a deep folder the walk goes up only five levels, from "/1/2/3/4/5/6/7" to "/1/2/3", and
  // never reaches the root before the data folder.
  EXPECT_EQ(horizon::game_source_candidates("", fs::path("/1/2/3/4/5/6/7/MacOS"), data),
            (std::vector<fs::path>{"/1/2/3/4/5/6/7/Resources/game-source", "/1/2/3/4/5/6/7/MacOS/game-source",
                                   "/1/2/3/4/5/6/7/game-source", "/1/2/3/4/5/6/game-source",
                                   "/1/2/3/4/5/game-source", "/1/2/3/4/game-source", "/1/2/3/game-source",
                                   "/data/game-source"}));
}

// Each step changes one thing: the lock is missing, then the lock is a directory, then a complete
// folder, then a folder whose two files are symlinks into the complete one.
TEST(HorizonLocalSource, BuildFolderNeedsBothRegularFiles) {
  testkit::TempDir dir;
  testkit::write_file(dir / "a/horizon-client", "x");
  EXPECT_FALSE(horizon::is_build_folder(dir / "a"));  // no research lock
  fs::create_directories(dir / "a/research-lock.json");
  EXPECT_FALSE(horizon::is_build_folder(dir / "a"));  // a folder is not a file
  make_build_folder(dir / "b");
  EXPECT_TRUE(horizon::is_build_folder(dir / "b"));
  fs::create_directories(dir / "c");
  fs::create_symlink(dir / "b/horizon-client", dir / "c/horizon-client");
  fs::create_symlink(dir / "b/research-lock.json", dir / "c/research-lock.json");
  EXPECT_TRUE(horizon::is_build_folder(dir / "c"));  // links are followed
}

TEST(HorizonLocalSource, FindsArchivesAndFolders) {
  testkit::TempDir dir;
  const fs::path place = dir / "game-source";

  // An unpacked build in the place itself, then in its subfolder named like the archive.
  make_build_folder(place / kFolder, "nested client");
  // The missing first place is skipped, and the place itself holds no build yet, so the build in
  // its subfolder named like kFolder is the one found.
  auto nested = horizon::resolve_local_source({dir / "missing", place});
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_EQ(nested->kind, "folder");
  EXPECT_EQ(nested->path, (place / kFolder).string());
  EXPECT_EQ(nested->sha256, util::sha256_hex("nested client"));
  EXPECT_EQ(nested->label, horizon::folder_label(place / kFolder));
  EXPECT_FALSE(nested->url);

  // Once the place holds a build of its own, that build is found before the one in the subfolder.
  make_build_folder(place, "top client");
  EXPECT_EQ(horizon::resolve_local_source({place})->sha256, util::sha256_hex("top client"));

  // The archive wins over an unpacked build beside it.
  testkit::write_file(place / kArchive, "zip bytes");
  auto archive = horizon::resolve_local_source({place});
  ASSERT_TRUE(archive.ok()) << archive.error();
  // A local archive carries no download address, so the last field is empty.
  EXPECT_EQ(*archive, (BuildSource{"archive", (place / kArchive).string(), util::sha256_hex("zip bytes"),
                                   horizon::archive_label(place / kArchive), std::nullopt}));

  // A folder without a build is passed over; nothing anywhere names where to put one.
  fs::create_directories(dir / "empty");
  // This folder holds only the client, so it is no build folder and the search goes on to the
  // archive in the next place.
  testkit::write_file(dir / "empty/horizon-client", "only the client");
  EXPECT_EQ(horizon::resolve_local_source({dir / "empty", place})->kind, "archive");
  auto none = horizon::resolve_local_source({dir / "empty", dir / "missing"});
  ASSERT_FALSE(none.ok());
  // When no candidate yields a build, the error is a fixed text that names the archive file the
  // user should add.
  EXPECT_EQ(none.error(), "Локальная сборка Horizon не найдена. Положите " + kArchive +
                              " в папку game-source рядом с Cubrel или укажите путь в настройках.");
}

// Only a line naming the archive's own file name counts, and the first such line decides. Hex
// case, a "*" before the name and CR LF endings are accepted, and a list that is not UTF-8 is not
// read at all.
TEST(HorizonLocalSource, ArchiveIsCheckedAgainstTheListBesideIt) {
  testkit::TempDir dir;
  const fs::path zip = dir / "my-build.zip";
  testkit::write_file(zip, "zip bytes");
  const std::string good = util::sha256_hex("zip bytes");
  // A well-formed 64-digit checksum that the cases expect not to match the archive.
  const std::string bad = std::string(64, '0');
  std::string upper = good;
  // An upper-case copy of the digest, used to show that the comparison ignores hex case.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  struct Case {
    std::optional<std::string> list;  // none: no list
    bool ok;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {good + "  my-build.zip\n", true},
      {bad + "  " + kArchive + "\n", true},  // names another file: no check
      {bad + "  my-build.zip\n", false},     // under the archive's own name
      {"\xff\xfe" + bad + "  my-build.zip\n", true},  // not UTF-8: not read
      {"deadbeef  my-build.zip\n", false},            // a malformed checksum fails the check
      {"deadbeef  my-build.zip\n" + good + "  my-build.zip\n", false},  // the first line naming it
      {std::string(good.size(), 'x') + "  my-build.zip\n", false},
      {upper + " *my-build.zip\r\n", true},
  };
  for (const auto& c : cases) {
    // The list is removed before each case, so a case without a list never sees the previous
    // case's file.
    fs::remove(dir / "SHA256SUMS");
    if (c.list) testkit::write_file(dir / "SHA256SUMS", *c.list);
    auto source = horizon::local_build_identity(zip);
    EXPECT_EQ(source.ok(), c.ok) << c.list.value_or("(none)");
    if (source.ok()) {
      // On success the identity holds the archive's own digest, whatever else the list contains.
      EXPECT_EQ(source->sha256, good);
    }
  }
  testkit::write_file(dir / "SHA256SUMS", bad + "  my-build.zip\n");
  EXPECT_EQ(horizon::local_build_identity(zip).error(),
            "Архив " + zip.string() + " повреждён: sha256 не совпадает с SHA256SUMS. Скачайте его заново.");
  // An archive that cannot be read fails with a read error naming its path, before any list is
  // looked at.
  EXPECT_EQ(horizon::local_build_identity(dir / "gone.zip").error(), "Не прочитать " + (dir / "gone.zip").string());

  // The damaged archive named in the settings ends the search before a good build elsewhere.
  make_build_folder(dir / "game-source");
  // The error is the archive's identity error, passed through unchanged.
  EXPECT_EQ(horizon::resolve_local_source({zip, dir / "game-source"}).error(),
            horizon::local_build_identity(zip).error());
}

// ---- the release mirror ----

TEST(HorizonMirror, ReadsTheLatestRelease) {
  // The fake mirror starts with a release holding the archive and SHA256SUMS assets plus a
  // published date.
  FakeMirror mirror;
  EXPECT_EQ(horizon::latest_release_url(mirror.base_url()), mirror.base_url() + FakeMirror::release_path());
  auto source = horizon::mirror_source(quick_client(), mirror.base_url());
  ASSERT_TRUE(source.ok()) << source.error();
  // A mirror source has kind "github". Its path and its url are both the archive's address, and
  // its label joins the release name and the published date.
  EXPECT_EQ(*source, (BuildSource{"github", mirror.archive_url(), mirror.archive_sha256(), "Nightly · 15.03.2026",
                                  mirror.archive_url()}));
  EXPECT_EQ(mirror.service().request_count(FakeMirror::release_path()), 1u);
  EXPECT_EQ(mirror.service().request_count(FakeMirror::sums_path()), 1u);
  EXPECT_EQ(mirror.service().request_count(FakeMirror::archive_path()), 0u);  // the installation fetches it

  // Another line first, upper-case digits, "*" and CR LF; no published date.
  mirror.sums = std::string(64, 'a') + "  other.zip\r\n" + "\xff" + mirror.archive_sha256() + "\r\n" +
                util::sha256_hex("") + "  x\n";
  std::string upper = mirror.archive_sha256();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  mirror.sums += upper + " *" + kArchive + "\r\n";
  // Without a published date, the label is the release name alone.
  mirror.release.erase("published_at");
  // publish() serves the edited release and checksum list at the mirror's paths.
  mirror.publish();
  source = horizon::mirror_source(quick_client(), mirror.base_url());
  ASSERT_TRUE(source.ok()) << source.error();
  EXPECT_EQ(source->sha256, mirror.archive_sha256());
  EXPECT_EQ(source->label, "Nightly");
}

TEST(HorizonMirror, RefusesIncompleteReleases) {
  FakeMirror mirror;
  const Json archive_asset = mirror.release["assets"][0];
  const Json sums_asset = mirror.release["assets"][1];
  struct Case {
    Json release;
    std::string sums;
    std::string error;
  };
  // A release without an assets array reports that it has no files, whether the root is an object,
  // an array, or assets is an object. A list without a well-formed line for the archive reports
  // the archive as missing from SHA256SUMS.
  const std::vector<Case> cases = {
      {Json{{"assets", Json::array({sums_asset})}}, mirror.sums, "GitHub: нет " + kArchive},
      {Json{{"assets", Json::array({archive_asset})}}, mirror.sums, "GitHub: нет SHA256SUMS"},
      {Json::object(), mirror.sums, "GitHub: в релизе нет файлов"},
      {Json{{"assets", Json::object()}}, mirror.sums, "GitHub: в релизе нет файлов"},
      {Json::array(), mirror.sums, "GitHub: в релизе нет файлов"},
      // The first asset of the name decides, even when it has no address.
      {Json{{"assets", Json::array({7, Json{{"name", kArchive}}, archive_asset, sums_asset})}}, mirror.sums,
       "GitHub: нет " + kArchive},
      {mirror.release, "", "GitHub: в SHA256SUMS нет архива"},
      {mirror.release, "abc  " + kArchive + "\n", "GitHub: в SHA256SUMS нет архива"},
      {mirror.release, mirror.archive_sha256() + "  other.zip\n", "GitHub: в SHA256SUMS нет архива"},
  };
  // Each case replaces both the release and the list, so a case never sees an earlier case's
  // edits.
  for (const auto& c : cases) {
    mirror.release = c.release;
    mirror.sums = c.sums;
    mirror.publish();
    auto source = horizon::mirror_source(quick_client(), mirror.base_url());
    ASSERT_FALSE(source.ok()) << c.release.dump();
    EXPECT_EQ(source.error(), c.error) << c.release.dump();
  }

  // A truncated JSON reply fails with the release address as the prefix of the parser's message.
  mirror.service().route("GET", FakeMirror::release_path(), Reply::text("{\"assets\": [", 200, "application/json"));
  auto bad_json = horizon::mirror_source(quick_client(), mirror.base_url());
  ASSERT_FALSE(bad_json.ok());
  EXPECT_TRUE(bad_json.error().starts_with(horizon::latest_release_url(mirror.base_url()) + ": ")) << bad_json.error();
}

TEST(HorizonMirror, DownloadAddressesFollowTheAddressRule) {
  FakeMirror mirror;
  const std::string plain = "http://mirror.example/" + kArchive;
  struct Case {
    int asset;
    std::string url;
    std::optional<std::string> error;
  };
  // Both asset addresses must be https, though the loopback http address of the fake mirror's own
  // list is accepted. The https archive address is never fetched here, so it needs no server.
  const std::vector<Case> cases = {
      {0, plain, "GitHub: адрес " + kArchive + " должен быть https"},
      {0, "file:///etc/passwd", "GitHub: адрес " + kArchive + " должен быть https"},
      {0, "not a url", "GitHub: адрес " + kArchive + " должен быть https"},
      {1, "http://10.0.0.1/SHA256SUMS", "GitHub: адрес SHA256SUMS должен быть https"},
      {0, "https://mirror.example/" + kArchive, std::nullopt},  // fetched later by the installation
      {1, "http://localhost:" + std::to_string(mirror.service().port()) + FakeMirror::sums_path(), std::nullopt},
  };
  const Json original = mirror.release;
  for (const auto& c : cases) {
    mirror.release = original;
    mirror.release["assets"][c.asset]["browser_download_url"] = c.url;
    mirror.publish();
    auto source = horizon::mirror_source(quick_client(), mirror.base_url());
    if (c.error) {
      ASSERT_FALSE(source.ok()) << c.url;
      EXPECT_EQ(source.error(), *c.error);
    } else {
      ASSERT_TRUE(source.ok()) << c.url << ": " << source.error();
      // The source's path is the archive address from the release, whichever asset was edited.
      EXPECT_EQ(source->path, c.asset == 0 ? c.url : mirror.archive_url());
    }
  }
  // read_release alone refuses a plain http archive address without any network request.
  EXPECT_FALSE(horizon::read_release(Json{{"assets", Json::array({{{"name", kArchive}, {"browser_download_url", plain}}})}}).ok());
}

TEST(HorizonMirror, FollowsOnlyAllowedRedirects) {
  FakeMirror mirror;
  auto& svc = mirror.service();
  const std::string url = horizon::latest_release_url(mirror.base_url());

  // Relative and absolute hops on loopback are followed by hand.
  svc.route("GET", FakeMirror::release_path(), Reply::redirect("/moved/latest", 301));
  svc.route("GET", "/moved/latest", Reply::redirect(svc.url("/moved/again"), 307));
  svc.route("GET", "/moved/again", Reply::json(mirror.release));
  auto source = horizon::mirror_source(quick_client(), mirror.base_url());
  ASSERT_TRUE(source.ok()) << source.error();
  EXPECT_EQ(svc.request_count("/moved/again"), 1u);

  // A hop to plain http elsewhere ends at once, without another try.
  for (const std::string& target : {std::string("http://mirror.example/latest"), std::string("ftp://127.0.0.1/x"),
                                    std::string("http://[::1]:1/x")}) {
    svc.clear_log();
    svc.route("GET", "/moved/again", Reply::redirect(target));
    auto refused = horizon::mirror_source(quick_client(), mirror.base_url());
    ASSERT_FALSE(refused.ok()) << target;
    EXPECT_EQ(refused.error(), url + ": перенаправление на недопустимый адрес");
    EXPECT_EQ(refused.kind(), util::ErrorKind::Refused);
    EXPECT_EQ(svc.request_count(FakeMirror::release_path()), 1u);
  }

  // A loop ends after 10 redirects.
  svc.clear_log();
  // A redirect to itself gives 11 requests, the first plus 10 followed hops, before the
  // too-many-redirects error.
  svc.route("GET", FakeMirror::release_path(), Reply::redirect(FakeMirror::release_path()));
  auto loop = horizon::mirror_source(quick_client(), mirror.base_url());
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error(), url + ": слишком много перенаправлений");
  EXPECT_EQ(svc.request_count(FakeMirror::release_path()), 11u);
}

TEST(HorizonMirror, RetriesAFailedRequest) {
  FakeMirror mirror;
  // The first reply for the list is 503 and the second is the list, so one retry after the failure
  // is enough to succeed.
  mirror.service().script("GET", FakeMirror::sums_path(), {Reply::text("busy", 503), Reply::text(mirror.sums)});
  auto source = horizon::mirror_source(quick_client(), mirror.base_url());
  ASSERT_TRUE(source.ok()) << source.error();
  EXPECT_EQ(mirror.service().request_count(FakeMirror::sums_path()), 2u);

  // get_checked refuses a plain http address to another host before making any request.
  EXPECT_EQ(horizon::get_checked(quick_client(), "http://example.com/x").error(),
            "http://example.com/x: адрес должен быть https");
  // "../z" resolved against the directory "/x/" of "/x/y?q" goes up to "/z", and the query is
  // dropped.
  EXPECT_EQ(horizon::resolve_location("https://a.example/x/y?q", "../z"), "https://a.example/z");
  // A location that does not parse as an address gives an empty result.
  EXPECT_FALSE(horizon::resolve_location("https://a.example/", "http://[bad"));
}

// The release document and its checksum list are read up to their caps and no further: a
// reply of the cap's size is read, one byte more ends the source at once, without a retry.
TEST(HorizonMirror, ReadsEachDocumentUpToItsCap) {
  FakeMirror mirror;
  struct Case {
    const char* name;
    std::string path;
    std::string url;
    std::uint64_t cap;
    // Padding keeps the document valid at any size. The release JSON gets trailing spaces, which
    // the parser ignores. The list gets a final line of x's ending in "\n", so sums.size() + (size
    // - sums.size() - 1) + 1 equals size.
    std::function<std::string(std::size_t)> of_size;  // a document that still reads well
  };
  const std::string release = mirror.release.dump();
  const std::string sums = mirror.sums;
  const Case cases[] = {
      {"release document", FakeMirror::release_path(), horizon::latest_release_url(mirror.base_url()),
       horizon::kMaxReleaseDocument, [&](std::size_t size) { return release + std::string(size - release.size(), ' '); }},
      {"checksum list", FakeMirror::sums_path(), mirror.sums_url(), horizon::kMaxSumsList,
       [&](std::size_t size) { return sums + std::string(size - sums.size() - 1, 'x') + "\n"; }},
  };
  for (const Case& c : cases) {
    mirror.publish();
    // This route replaces the document that publish() serves at the same path.
    mirror.service().route("GET", c.path, Reply::text(c.of_size(c.cap), 200, "application/json"));
    auto at_cap = horizon::mirror_source(quick_client(), mirror.base_url());
    ASSERT_TRUE(at_cap.ok()) << c.name << ": " << at_cap.error();

    // Clearing the log makes the request count below count only the over-cap attempt.
    mirror.service().clear_log();
    mirror.service().route("GET", c.path, Reply::text(c.of_size(c.cap + 1), 200, "application/json"));
    auto over = horizon::mirror_source(quick_client(), mirror.base_url());
    ASSERT_FALSE(over.ok()) << c.name;
    EXPECT_EQ(over.error(), c.url + ": ответ больше " + std::to_string(c.cap) + " байт") << c.name;
    // An oversize reply is BadInput, and the single request shows it is not retried.
    EXPECT_EQ(over.kind(), util::ErrorKind::BadInput) << c.name;
    EXPECT_EQ(mirror.service().request_count(c.path), 1u) << c.name;
  }
}

// The launcher's close stops the client: the request in flight ends as cancelled, and no
// pause or further try keeps the close waiting.
TEST(HorizonMirror, TheClientsStopEndsTheTries) {
  // The silent peer accepts a connection and never answers, so the request stays in flight until
  // it is stopped.
  testkit::StalledPeer silent(testkit::StalledPeer::Mode::Silent);
  std::stop_source closing;
  net::ClientConfig client = quick_client();
  client.stop = closing.get_token();
  // The fetch runs on another thread so that this thread can request the stop while the request
  // waits.
  auto fetched = std::async(std::launch::async, [&] { return horizon::mirror_source(client, silent.base_url()); });
  // Waiting for the connection puts the stop during the request, not before it starts.
  ASSERT_TRUE(silent.wait_for_connections(1));
  closing.request_stop();
  const auto source = fetched.get();
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(source.kind(), util::ErrorKind::Cancelled) << source.error();
  // A single connection shows that no retry follows a cancel.
  EXPECT_EQ(silent.connections(), 1);
}

// ---- the choice of a setup ----

TEST(HorizonSources, FallsBackToTheInstalledBuildWhenTheMirrorFails) {
  testkit::TempDir data;
  FakeMirror mirror;
  // Without the checksum list, mirror_source fails, and the choice falls back to what is
  // installed.
  mirror.release["assets"].erase(1);  // no SHA256SUMS
  mirror.publish();
  auto in = mirror_inputs(data.path(), mirror);
  in.installed = {installed("nightly-new", "n"), installed("local-old", "o")};
  in.selected_version = "local-old";

  testkit::RecordingReporter reporter;
  // The fallback keeps the selected installed build, installs nothing, and reports one line that
  // prefixes the source's error.
  auto choice = horizon::choose_build_source(in, kNoManifest, reporter);
  ASSERT_TRUE(choice.ok()) << choice.error();
  EXPECT_EQ(choice->action, SourceChoice::Action::Keep);
  EXPECT_FALSE(choice->source);
  EXPECT_EQ(choice->build->tag, "local-old");
  EXPECT_EQ(reporter.lines(),
            std::vector<std::string>{"Источник сборки недоступен, играю на установленной: GitHub: нет SHA256SUMS"});

  in.selected_version = "gone";  // the newest stands in
  EXPECT_EQ(horizon::choose_build_source(in, kNoManifest, reporter)->build->tag, "nightly-new");

  // With nothing installed the source's text is the error, unchanged.
  in.installed.clear();
  auto failed = horizon::choose_build_source(in, kNoManifest, reporter);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "GitHub: нет SHA256SUMS");
}

TEST(HorizonSources, UnreachableMirrorAndCancel) {
  testkit::TempDir data;
  {
    // The stopped mirror refuses connections, and with nothing installed the network error,
    // prefixed by the release address, is the result.
    FakeMirror mirror;
    mirror.service().stop();
    testkit::RecordingReporter reporter;
    auto failed = horizon::choose_build_source(mirror_inputs(data.path(), mirror), kNoManifest, reporter);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with(horizon::latest_release_url(mirror.base_url()) + ": ")) << failed.error();
  }
  FakeMirror mirror;
  auto gate = std::make_shared<testkit::Gate>();  // never opened: the answer waits until stop
  mirror.service().route("GET", FakeMirror::release_path(), Reply::json(mirror.release).held(gate));
  auto in = mirror_inputs(data.path(), mirror);
  in.installed = {installed("nightly-1", "x")};
  testkit::RecordingReporter reporter;
  // Setting the reporter's cancel flag while the held reply keeps the request waiting is what ends
  // the choice.
  std::thread cancel([&] {
    std::this_thread::sleep_for(200ms);
    reporter.cancel = true;
  });
  auto cancelled = horizon::choose_build_source(in, kNoManifest, reporter);
  cancel.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.kind(), util::ErrorKind::Cancelled);
  EXPECT_TRUE(reporter.lines().empty());  // a cancel is no fall-back
}

TEST(HorizonSources, NewOrKnownSource) {
  testkit::TempDir data;
  FakeMirror mirror;
  auto in = mirror_inputs(data.path(), mirror);
  in.installed = {installed("nightly-other", "other")};

  testkit::RecordingReporter reporter;
  // The installed digest differs from the mirror's, so the release is to be installed and its
  // label is reported.
  auto fresh = horizon::choose_build_source(in, kNoManifest, reporter);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh->action, SourceChoice::Action::Install);
  EXPECT_EQ(fresh->source->sha256, mirror.archive_sha256());
  EXPECT_EQ(reporter.lines(), std::vector<std::string>{"Сборка канала: Nightly · 15.03.2026"});

  // The same release again: the installed build is selected, nothing to install.
  in.installed.push_back(installed("nightly-same", mirror.archive_sha256()));
  testkit::RecordingReporter again;
  auto known = horizon::choose_build_source(in, kNoManifest, again);
  ASSERT_TRUE(known.ok()) << known.error();
  // A build with the mirror's digest is switched to by its tag, and nothing is reported.
  EXPECT_EQ(known->action, SourceChoice::Action::Switch);
  EXPECT_EQ(known->build->tag, "nightly-same");
  EXPECT_TRUE(again.lines().empty());
}

TEST(HorizonSources, MirrorOnlyInAnAdminBuild) {
  testkit::TempDir data;
  FakeMirror mirror;
  // Placed in the data folder's game-source, the one candidate left when the inputs give no
  // setting.
  make_build_folder(data / "game-source", "local client");
  auto in = mirror_inputs(data.path(), mirror);
  // Outside an admin build the mirror is never asked, even though it was chosen.
  in.admin = false;
  testkit::RecordingReporter reporter;
  auto choice = horizon::choose_build_source(in, kNoManifest, reporter);
  ASSERT_TRUE(choice.ok()) << choice.error();
  EXPECT_EQ(choice->source->kind, "folder");
  EXPECT_EQ(choice->source->sha256, util::sha256_hex("local client"));
  EXPECT_EQ(mirror.service().request_count(), 0u);

  in.admin = true;
  // In an admin build with the mirror not chosen, the local_source setting names where to look.
  in.mirror_chosen = false;
  in.local_source = (data / "game-source").string();
  EXPECT_EQ(horizon::choose_build_source(in, kNoManifest, reporter)->source->kind, "folder");
  EXPECT_EQ(mirror.service().request_count(), 0u);
}

TEST(HorizonSources, UpdateManifestGate) {
  testkit::TempDir data;
  FakeMirror mirror;
  auto in = mirror_inputs(data.path(), mirror);

  // An unreachable update server is logged and passed over.
  testkit::RecordingReporter reporter;
  // A failed manifest fetch is reported as a line and passed over, and the mirror is still asked.
  auto choice = horizon::choose_build_source(in, util::error(util::ErrorKind::Network, "нет связи"), reporter);
  ASSERT_TRUE(choice.ok()) << choice.error();
  EXPECT_EQ(reporter.lines(), (std::vector<std::string>{"Сервер обновлений недоступен: нет связи",
                                                         "Сборка канала: Nightly · 15.03.2026"}));

  // Downloads switched off: no source is asked.
  mirror.service().clear_log();
  EXPECT_EQ(horizon::choose_build_source(in, downloads_off("Техработы до 18:00"), reporter).error(),
            "Техработы до 18:00");
  EXPECT_EQ(horizon::choose_build_source(in, downloads_off(""), reporter).error(), "Загрузки временно приостановлены");
  // With a build installed, switched-off downloads become a fallback that keeps it rather than an
  // error.
  in.installed = {installed("nightly-1", "x")};
  testkit::RecordingReporter kept;
  auto keep = horizon::choose_build_source(in, downloads_off(""), kept);
  ASSERT_TRUE(keep.ok());
  EXPECT_EQ(keep->action, SourceChoice::Action::Keep);
  EXPECT_EQ(kept.lines(), std::vector<std::string>{
                              "Источник сборки недоступен, играю на установленной: Загрузки временно приостановлены"});
  EXPECT_EQ(mirror.service().request_count(), 0u);

  // A manifest with downloads on lets the mirror be asked; the installed digest "x" does not
  // match, so the choice is Install.
  remote::Manifest enabled;
  enabled.downloads_enabled = true;
  EXPECT_EQ(horizon::choose_build_source(in, std::optional(enabled), kept)->action, SourceChoice::Action::Install);
}
