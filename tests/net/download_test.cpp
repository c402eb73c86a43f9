/*
 * Exercises net::download_all, net::human_size and net::needs_download against a FakeService that
 * serves scripted HTTP replies. Each test checks which files end up at their paths with the
 * expected digest, the counts in the summary, the reported progress texts, how many requests each
 * URL got, and how twins, links, pipes, fail-fast and cancelling are handled. The Downloader
 * fixture gives each test one service, one temporary directory and one recording reporter. serve
 * registers a route and builds the matching item, and run passes the fixture's reporter to
 * download_all. Tests that must judge one call's events alone give that call its own
 * RecordingReporter.
 */
#include "net/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "support/fake_service.h"
#include "support/recording_reporter.h"
#include "support/scoped_locale.h"
#include "support/temp_dir.h"
#include "util/atomic_write.h"
#include "util/digest.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::DownloadItem;
using testkit::FakeService;
using testkit::Reply;

namespace {

// Builds an item whose URL is /files/<name> on the service, whose sha1 is that of body and whose
// path is dir/out/<name>. It registers no route, so callers that need a reply other than body
// route it themselves. with_size false leaves size unset, so the item declares no length.
DownloadItem item_for(const FakeService& service, const std::string& name, const std::string& body,
                      const fs::path& dir, bool with_size = true) {
  DownloadItem item;
  if (with_size) item.size = body.size();
  item.url = service.url("/files/" + name);
  item.sha1 = util::sha1_hex(body);
  item.path = dir / "out" / name;
  return item;
}

// Each test gets a fresh service, temporary directory and reporter, so request counts and events
// start empty.
struct Downloader : ::testing::Test {
  FakeService service;
  testkit::TempDir dir;
  testkit::RecordingReporter reporter;

  // The route always returns exactly body, so the item built from the same body verifies.
  DownloadItem serve(const std::string& name, const std::string& body, bool with_size = true) {
    service.route("GET", "/files/" + name, Reply::bytes(body));
    return item_for(service, name, body, dir.path(), with_size);
  }
  // Defaults to four jobs and to trying every item even after a failure.
  util::Result<net::DownloadSummary> run(const std::vector<DownloadItem>& items, unsigned jobs = 4,
                                         bool fail_fast = false) {
    return net::download_all(items, jobs, "minecraft", "Minecraft 1.21.1", reporter, fail_fast);
  }
};

// Units step by 1024. 1536*1024 = 1572864 bytes is 1.5 of the third unit, and 2<<40 bytes reaches
// 2048.0 of the fourth, so no larger unit follows. The decimal point must stay a point whatever
// the locale.
TEST(HumanSize, UnitsWithADecimalPointInEveryLocale) {
  testkit::in_each_locale([] {
    EXPECT_EQ(net::human_size(0), "0 Б");
    EXPECT_EQ(net::human_size(1023), "1023 Б");
    EXPECT_EQ(net::human_size(1024), "1.0 КБ");
    EXPECT_EQ(net::human_size(1536 * 1024), "1.5 МБ");
    EXPECT_EQ(net::human_size(1048576), "1.0 МБ");
    EXPECT_EQ(net::human_size(2ULL << 40), "2048.0 ГБ");
  });
}

// Covers both an empty list and a list whose only file is already in place with the right bytes.
TEST_F(Downloader, NothingToDoStartsNoWorker) {
  auto present = serve("a", "alpha");
  testkit::write_file(present.path, "alpha");
  // Each pass gets its own reporter, so the two detail texts are checked per call.
  for (const auto& items : {std::vector<DownloadItem>{}, std::vector<DownloadItem>{present}}) {
    testkit::RecordingReporter fresh;
    auto r = net::download_all(items, 8, "assets", "Ресурсы игры", fresh, true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(fresh.details(), (std::vector<std::string>{"Проверка файлов…", "Всё уже на месте"}));
    EXPECT_EQ(fresh.events().back().fraction, 1.0);
    EXPECT_EQ(r->downloaded + r->copied + r->failed, 0u);
  }
  // Called with no path, request_count sums the requests of both passes.
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(Downloader, FetchesVerifiesAndReportsDone) {
  std::vector<DownloadItem> items;
  // Bodies are 1000 to 1004 bytes, 5010 in all, which is 5010/1024 ≈ 4.9 of the kilobyte unit in
  // the progress text.
  for (int i = 0; i < 5; ++i) items.push_back(serve("f" + std::to_string(i), std::string(1000 + i, 'x' + i % 3)));
  auto r = run(items, 16);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->downloaded, 5u);
  EXPECT_FALSE(r->first_error);
  for (const auto& item : items) EXPECT_EQ(util::sha1_file(item.path), item.sha1);
  // Sixteen jobs are allowed, but only five items are passed.
  EXPECT_LE(service.connections(), 5u);  // never more workers than files
  auto events = reporter.events();
  EXPECT_EQ(events.back().detail, "Готово");
  EXPECT_EQ(events.back().fraction, 1.0);
  // The last event is the final done event, so the one before it is the last periodic report. Only
  // its counts and byte totals are fixed; the speed after them is not checked.
  const std::string last_periodic = events[events.size() - 2].detail;
  EXPECT_EQ(last_periodic.rfind("5 из 5 файлов · 4.9 КБ / 4.9 КБ · ", 0), 0u) << last_periodic;
}

TEST_F(Downloader, WrongBytesOnceThenRightIsOneDownload) {
  const std::string body(5000, 'q');
  // The first reply fails the digest and the retry gets the right bytes, which counts as one
  // download made with two requests.
  service.script("GET", "/files/w", {Reply::bytes(body).corrupted(10), Reply::bytes(body)});
  auto item = item_for(service, "w", body, dir.path());
  auto r = run({item});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->downloaded, 1u);
  EXPECT_EQ(r->failed, 0u);
  EXPECT_EQ(service.request_count("/files/w"), 2u);
  EXPECT_FALSE(fs::exists(util::partial_path(item.path)));
}

// Each failing case is tried three times and never leaves a file at the destination.
TEST_F(Downloader, FailureTexts) {
  // Every item takes this six-byte body's sha1 from item_for, so each case fails in a different
  // way against the same digest.
  const std::string body = "abcdef";
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::uint64_t> size;
    std::string text;
    // Items keep the library's default cap for sourceless lengths unless a case sets its own.
    std::uint64_t unsized_limit = net::kMaxUnsizedDownload;
  };
  const std::string digest_short = util::sha1_hex("abcde");
  // short and long differ from the declared 6 bytes. other has no size, so only its digest can
  // fail. endless has no size and a cap of 16, below its 64 bytes.
  std::vector<Case> cases = {
      {"missing", Reply::text("nope", 404), 6, "HTTP status 404"},
      {"short", Reply::bytes("abcde"), 6, "размер 5 байт, ждали 6"},
      {"long", Reply::bytes("abcdefg"), 6, "размер 7 байт, ждали 6"},
      {"other", Reply::bytes("abcde"), std::nullopt, "sha1 " + digest_short + ", ждали " + util::sha1_hex(body)},
      {"cut", Reply::bytes(body).truncated(3), 6, "Ответ сервера оборвался"},
      // A source that names no length is still read only so far.
      {"endless", Reply::bytes(std::string(64, 'x')), std::nullopt, "размер больше 16 байт, а источник не назвал размер", 16},
  };
  for (auto& c : cases) service.route("GET", "/files/" + c.name, c.reply);
  std::vector<DownloadItem> items;
  for (auto& c : cases) {
    auto item = item_for(service, c.name, body, dir.path());
    item.size = c.size;
    item.unsized_limit = c.unsized_limit;
    items.push_back(item);
  }
  // Five jobs for six items, so workers take items in turn.
  auto r = run(items, 5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->failed, cases.size());
  EXPECT_EQ(r->downloaded, 0u);
  for (size_t i = 0; i < cases.size(); ++i) {
    // Three requests per item means every kind of failure here is retried the same number of
    // times.
    EXPECT_EQ(service.request_count("/files/" + cases[i].name), 3u) << cases[i].name;
    EXPECT_FALSE(fs::exists(items[i].path)) << cases[i].name;
    EXPECT_FALSE(fs::exists(util::partial_path(items[i].path))) << cases[i].name;
  }
  // The first failure's text, in the composed form.
  ASSERT_TRUE(r->first_error);
  // In the summary the text is composed with a ": " separator after the source.
  EXPECT_NE(r->first_error->find(": "), std::string::npos);
  // Each text alone, the runs side by side so the retry pauses overlap.
  std::vector<std::optional<std::string>> errors(cases.size());
  // Each thread writes only its own slot of errors, so the threads need no lock; i is captured by
  // value.
  std::vector<std::thread> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    runs.emplace_back([&, i] {
      testkit::RecordingReporter one;
      auto single = net::download_all({items[i]}, 1, "s", "t", one, false);
      if (single.ok()) errors[i] = single->first_error;
    });
  }
  for (auto& t : runs) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(errors[i]) << cases[i].name;
    // rfind(x, 0) == 0 is a starts-with test: the text begins with the URL, ": " and the case's
    // text, and may carry more after it.
    EXPECT_EQ(errors[i]->rfind(items[i].url + ": " + cases[i].text, 0), 0u) << *errors[i];
  }
}

// A destination that cannot be made is reported with the path that blocked it and is not retried.
TEST_F(Downloader, PathErrorsEndTheItemWithoutRetry) {
  auto blocked = serve("blocked", "data");
  testkit::write_file(dir / "out" / "file", "x");
  blocked.path = dir / "out" / "file" / "blocked";  // parent is a regular file
  auto dir_in_place = serve("dir", "data");
  // Creating path/inside leaves a non-empty directory where the file should go.
  fs::create_directories(dir_in_place.path / "inside");  // a directory where the file goes
  for (auto& [item, prefix] : {std::pair{blocked, (dir / "out" / "file").string() + ": "},
                               std::pair{dir_in_place, dir_in_place.path.string() + ": "}}) {
    testkit::RecordingReporter one;
    service.clear_log();
    auto r = net::download_all({item}, 1, "s", "t", one, false);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->first_error);
    EXPECT_EQ(r->first_error->rfind(prefix, 0), 0u) << *r->first_error;
    // After clear_log, exactly one request per item shows that the failure was not retried.
    EXPECT_EQ(service.request_count(), 1u);
  }
  // The directory in the way is left as it was.
  EXPECT_TRUE(fs::is_directory(dir_in_place.path));
}

// twin has a file with the same bytes and is linked in without a request. foreign's twin holds
// other bytes, so it is fetched.
TEST_F(Downloader, ReusesATwinByHardLink) {
  auto item = serve("twin", "same bytes");
  testkit::write_file(dir / "other" / "twin", "same bytes");
  item.reuse_from = dir / "other" / "twin";
  auto foreign = serve("foreign", "right");
  testkit::write_file(dir / "other" / "foreign", "wrong");
  foreign.reuse_from = dir / "other" / "foreign";
  auto r = run({item, foreign});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->copied, 1u);
  EXPECT_EQ(r->downloaded, 1u);
  EXPECT_EQ(service.request_count("/files/twin"), 0u);
  // stat follows links, and equal inode numbers for two paths under the same temporary directory
  // mean one file under two names.
  struct stat a{}, b{};
  ASSERT_EQ(::stat(item.path.c_str(), &a), 0);
  ASSERT_EQ(::stat(item.reuse_from->c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(testkit::slurp(foreign.path), "right");
}

// lstat does not follow links, so a symlink to a regular file gives false.
bool is_regular_file_itself(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns 0 when stat fails, so two missing paths would compare equal; the tests compare only
// against existing store files.
ino_t inode(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Launchers that share a folder leave links in it, relative and absolute. A twin is the file
// its link names (a link to a link too), hard-linked in as a regular file: a copy of the link
// would name nothing from here. Links left in the install by an earlier run (one dangling, one
// naming another launcher's file) are no files in place and are replaced.
TEST_F(Downloader, ReuseTakesTheFileALinkNames) {
  // store holds the real files and other holds the links to them.
  const fs::path store = dir / "store";
  const fs::path other = dir / "other";
  fs::create_directories(other / "deep/er");
  auto relative = serve("relative", "relative bytes");
  testkit::write_file(store / "relative", "relative bytes");
  // From other/deep/er, three steps up reach dir, so this link names dir/store/relative.
  fs::create_symlink("../../../store/relative", other / "deep/er/relative");
  relative.reuse_from = other / "deep/er/relative";
  relative.path = dir / "out/sub/relative";
  auto absolute = serve("absolute", "absolute bytes");
  testkit::write_file(store / "absolute", "absolute bytes");
  fs::create_symlink(store / "absolute", other / "absolute");
  absolute.reuse_from = other / "absolute";
  auto chained = serve("chained", "chained bytes");
  testkit::write_file(store / "chained", "chained bytes");
  fs::create_symlink(store / "chained", other / "chained-target");
  // chained is a relative link to another link, which names the store file.
  fs::create_symlink("chained-target", other / "chained");
  chained.reuse_from = other / "chained";
  // Left by an earlier run: the twin's relative link, dangling here, and one to a file with
  // the right bytes.
  fs::create_directories(dir / "out/sub");
  // The same link text placed two levels lower in out/sub climbs above dir, so it names nothing,
  // as the assertion confirms.
  fs::create_symlink("../../../store/relative", relative.path);
  ASSERT_FALSE(fs::exists(relative.path));
  // This link names a file with the right bytes, yet it is still replaced by a hard link: copied
  // counts three below.
  fs::create_symlink(store / "absolute", absolute.path);
  auto dangling = serve("dangling", "fetched bytes");
  // dangling has no twin, so its dangling link is replaced by a fetched file.
  fs::create_symlink("nowhere", dangling.path);

  std::vector<DownloadItem> items = {relative, absolute, chained, dangling};
  auto r = run(items);
  ASSERT_TRUE(r.ok()) << r.error();
  // relative, absolute and chained are linked from the store; only dangling is downloaded.
  EXPECT_EQ(r->copied, 3u);
  EXPECT_EQ(r->downloaded, 1u);
  for (const auto& item : items) {
    EXPECT_TRUE(is_regular_file_itself(item.path)) << item.path;
    EXPECT_EQ(util::sha1_file(item.path), item.sha1) << item.path;
  }
  EXPECT_EQ(inode(relative.path), inode(store / "relative"));
  EXPECT_EQ(inode(absolute.path), inode(store / "absolute"));
  EXPECT_EQ(inode(chained.path), inode(store / "chained"));
  EXPECT_EQ(service.request_count("/files/relative") + service.request_count("/files/absolute") +
                service.request_count("/files/chained"),
            0u);

  // A second run finds every file in place even with fail-fast on.
  testkit::RecordingReporter again;
  ASSERT_TRUE(net::download_all(items, 4, "minecraft", "Minecraft 1.21.1", again, true).ok());
  EXPECT_EQ(again.details().back(), "Всё уже на месте");
}

// A twin on another file system cannot be hard-linked: it is copied, and the copy is checked
// like a download (a twin whose bytes are not the item's is fetched instead).
TEST_F(Downloader, ATwinOnAnotherFileSystemIsCopiedAndChecked) {
  // Skips unless /dev/shm exists and lies on a device other than the temporary directory's.
  struct stat here{}, there{};
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // mkdtemp fills in the trailing X characters in the buffer itself, so pattern then holds the new
  // folder's path.
  char pattern[] = "/dev/shm/cubrel-twin-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path other = pattern;
  auto twin = serve("twin", "same bytes");
  testkit::write_file(other / "twin", "same bytes");
  // The twin is reached through a link, and the copy must hold the file's bytes, not a link.
  fs::create_symlink(other / "twin", other / "link");
  twin.reuse_from = other / "link";
  auto foreign = serve("foreign", "right");
  testkit::write_file(other / "foreign", "wrong");
  foreign.reuse_from = other / "foreign";
  auto r = run({twin, foreign});
  // Removed before any assertion so that a failed ASSERT does not leave the folder behind.
  fs::remove_all(other);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->copied, 1u);
  EXPECT_EQ(r->downloaded, 1u);
  EXPECT_EQ(service.request_count("/files/twin"), 0u);
  EXPECT_TRUE(is_regular_file_itself(twin.path));
  EXPECT_EQ(testkit::slurp(twin.path), "same bytes");
  EXPECT_EQ(testkit::slurp(foreign.path), "right");
  // The rejected copy for foreign leaves no partial file.
  EXPECT_FALSE(fs::exists(util::partial_path(foreign.path)));
}

// A run killed between hard-linking a twin to the partial file and renaming it leaves that
// partial file as a second name of another launcher's file; a link may stand there too. A
// later download of the item, whose twin is gone, never writes into it: cut or whole.
TEST_F(Downloader, ALeftoverPartialThatNamesAnotherFileIsNeverWrittenThrough) {
  // A file standing for another launcher's, which must keep its bytes and its single name.
  const fs::path outside = dir / "other-launcher/file";
  testkit::write_file(outside, "their bytes");
  const std::string body(100000, 'n');
  // cut stops at 50000 of the 100000 bytes; whole sends them all.
  service.route("GET", "/files/cut", Reply::bytes(body).truncated(50000));
  service.route("GET", "/files/whole", Reply::bytes(body));
  std::vector<DownloadItem> items;
  for (const char* route : {"cut", "whole"}) {
    // Four items: cut and whole, each with a hard link and with a symlink at its partial path.
    for (const bool hard : {true, false}) {
      DownloadItem item = item_for(service, route, body, dir.path());
      item.path = dir / "out" / (std::string(route) + (hard ? "-hard" : "-symbolic")) / "file";
      // The twin path is never created, so each item must be fetched.
      item.reuse_from = dir / "gone/file";
      const fs::path partial = util::partial_path(item.path);
      fs::create_directories(partial.parent_path());
      if (hard) {
        fs::create_hard_link(outside, partial);
      } else {
        fs::create_symlink(outside, partial);
      }
      items.push_back(std::move(item));
    }
  }
  auto r = run(items);
  ASSERT_TRUE(r.ok()) << r.error();
  // The two cut items fail and the two whole items are downloaded.
  EXPECT_EQ(r->failed, 2u);
  EXPECT_EQ(r->downloaded, 2u);
  EXPECT_TRUE(testkit::slurp(outside) == "their bytes");  // not printed: it may hold the 100 KB
  // A count of 1 means the leftover hard-link names were removed rather than kept.
  EXPECT_EQ(fs::hard_link_count(outside), 1u);
  for (const DownloadItem& item : items) {
    const bool whole = item.url.ends_with("/whole");
    EXPECT_EQ(fs::exists(item.path), whole) << item.path;
    if (whole) EXPECT_EQ(util::sha1_file(item.path), item.sha1) << item.path;
    // symlink_status looks at the link itself, so a leftover link, dangling or not, would still
    // count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(util::partial_path(item.path)))) << item.path;
  }
}

// A pipe at a destination or as a twin is never opened (it would wait for a writer for
// ever): the twin is passed over and the file is fetched over the pipe.
TEST_F(Downloader, PipesAreNeverOpened) {
  // A FIFO stands where the file should go.
  auto at_destination = serve("at-destination", "one");
  fs::create_directories(at_destination.path.parent_path());
  ASSERT_EQ(::mkfifo(at_destination.path.c_str(), 0600), 0);
  auto as_twin = serve("as-twin", "two");
  fs::create_directories(dir / "other");
  ASSERT_EQ(::mkfifo((dir / "other/as-twin").c_str(), 0600), 0);
  as_twin.reuse_from = dir / "other/as-twin";
  // needs_download must answer for a pipe without opening it, or the test would hang.
  EXPECT_TRUE(net::needs_download(at_destination));
  auto r = run({at_destination, as_twin});
  ASSERT_TRUE(r.ok()) << r.error();
  // Both items are fetched; the pipe twin is not counted as a copy.
  EXPECT_EQ(r->downloaded, 2u);
  EXPECT_EQ(r->copied, 0u);
  EXPECT_EQ(testkit::slurp(at_destination.path), "one");
  EXPECT_EQ(testkit::slurp(as_twin.path), "two");
}

// The check of the files in place runs on several threads and ends at a cancel: each thread
// finishes the block it reads and takes nothing more. The reader holds every read until the
// test lets it go, as a slow disk would.
TEST_F(Downloader, CheckOfFilesInPlaceEndsAtACancel) {
  // Files spread over 16 folders; none holds the wanted bytes, so all 2000 would need fetching.
  constexpr int kFiles = 2000;
  std::vector<DownloadItem> items;
  for (int i = 0; i < kFiles; ++i) {
    DownloadItem item;
    item.url = service.url("/files/" + std::to_string(i));
    item.sha1 = util::sha1_hex("wanted");
    item.path = dir / "tree" / std::to_string(i % 16) / std::to_string(i);
    testkit::write_file(item.path, "in place " + std::to_string(i));  // every file must be fetched
    items.push_back(std::move(item));
  }
  const unsigned jobs = 4;
  // The test expects the check to use this many threads: at least jobs, and more when the hardware
  // offers more.
  const unsigned threads = std::max(jobs, std::thread::hardware_concurrency());
  testkit::Gate disk;
  std::atomic<int> reads{0};
  // Every read is counted, then blocks at the gate before the real ::read.
  const util::ReadBytes slow = [&](int fd, void* buffer, size_t size) {
    reads += 1;
    disk.wait();
    return ::read(fd, buffer, size);
  };
  // Starts as an error, so a run that never assigns r fails the assertions.
  util::Result<net::DownloadSummary> r = util::error(util::ErrorKind::Failed, "not run");
  std::thread task([&] { r = net::download_all(items, jobs, "assets", "Ресурсы игры", reporter, false, slow); });
  // Cancel is set while every thread is blocked in its first read, and only then is the gate
  // opened.
  ASSERT_TRUE(disk.wait_for_waiters(static_cast<int>(threads)));  // every thread at its first read
  reporter.cancel = true;
  disk.open();
  task.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Отменено");
  EXPECT_EQ(r.kind(), util::ErrorKind::Cancelled);
  // Reads equal to the thread count mean no thread began a second read after the cancel.
  EXPECT_EQ(reads.load(), static_cast<int>(threads));
  EXPECT_EQ(service.request_count(), 0u);
  // Only the checking text was reported; no done text follows a cancel.
  EXPECT_EQ(reporter.details(), (std::vector<std::string>{"Проверка файлов…"}));
}

// With one job, items go in order: good0 is fetched, bad fails, and no later item is started.
TEST_F(Downloader, FailFastStopsAtTheFirstError) {
  std::vector<DownloadItem> items = {serve("good0", "g0")};
  service.route("GET", "/files/bad", Reply::text("", 404));
  items.push_back(item_for(service, "bad", "b", dir.path()));
  for (int i = 1; i < 6; ++i) items.push_back(serve("good" + std::to_string(i), "g" + std::to_string(i)));
  auto r = run(items, 1, true);
  ASSERT_FALSE(r.ok());
  // The returned error begins with the failing URL and its status.
  EXPECT_EQ(r.error().rfind(items[1].url + ": HTTP status 404", 0), 0u) << r.error();
  EXPECT_TRUE(fs::exists(items[0].path));
  for (size_t i = 2; i < items.size(); ++i) EXPECT_FALSE(fs::exists(items[i].path));
}

TEST_F(Downloader, WithoutFailFastEveryItemIsTried) {
  std::vector<DownloadItem> items;
  for (int i = 0; i < 13; ++i) {
    // i = 1, 5 and 9 are routed to fail with 500, so three items fail and ten succeed.
    if (i % 4 == 1 && i < 12) {
      service.route("GET", "/files/bad" + std::to_string(i), Reply::text("", 500));
      items.push_back(item_for(service, "bad" + std::to_string(i), "x", dir.path()));
    } else {
      items.push_back(serve("ok" + std::to_string(i), "ok" + std::to_string(i)));
    }
  }
  auto r = run(items, 4, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->failed, 3u);
  EXPECT_EQ(r->downloaded, 10u);
  ASSERT_TRUE(r->first_error);
  EXPECT_NE(r->first_error->find("/files/bad"), std::string::npos);
}

// Without sizes the byte totals stay at zero and progress follows the file count.
TEST_F(Downloader, ItemsWithoutSizesFollowTheFileCount) {
  std::vector<DownloadItem> items = {serve("n1", "one", false), serve("n2", "two", false)};
  auto r = run(items, 2);
  ASSERT_TRUE(r.ok());
  auto events = reporter.events();
  const auto& last_periodic = events[events.size() - 2];
  EXPECT_EQ(last_periodic.detail.rfind("2 из 2 файлов · 0 Б / 0 Б · 0 Б/с", 0), 0u) << last_periodic.detail;
  // The last periodic report stops at 0.999; only the done event reaches 1.0.
  EXPECT_DOUBLE_EQ(*last_periodic.fraction, 0.999);
}

// Both items name one destination: the first is kept and the second is never requested.
TEST_F(Downloader, TwoItemsForOneDestinationKeepTheFirst) {
  auto first = serve("first", "first body");
  auto second = serve("second", "second body");
  second.path = first.path;
  auto r = run({first, second});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->downloaded, 1u);
  EXPECT_EQ(testkit::slurp(first.path), "first body");
  EXPECT_EQ(service.request_count("/files/second"), 0u);
}

// The big body stalls after its first 1 MiB until the gate opens, so the cancel must land
// mid-body.
TEST_F(Downloader, CancelMidBodyEndsAtOnceAndLeavesNoPartial) {
  auto done = serve("done", "complete");
  auto gate = std::make_shared<testkit::Gate>();
  const std::uint64_t big = 4 << 20;
  service.route("GET", "/files/big",
                Reply::generated(big, [](std::uint64_t, char* out, size_t n) { std::memset(out, 'z', n); })
                    .stalled(1 << 20, gate));
  DownloadItem stalled;
  stalled.size = big;
  stalled.url = service.url("/files/big");
  stalled.sha1 = std::string(40, '0');
  stalled.path = dir / "out" / "big";
  // Waits until the partial file holds bytes, then cancels while the reply is stalled.
  std::thread canceller([&] {
    while (!fs::exists(util::partial_path(stalled.path)) || fs::file_size(util::partial_path(stalled.path)) == 0)
      std::this_thread::sleep_for(5ms);
    reporter.cancel = true;
  });
  // One job, so done finishes before the stalled item starts.
  auto r = run({done, stalled}, 1);
  canceller.join();
  // The gate opens only after run returned, so the cancel did not wait for the rest of the body.
  gate->open();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Отменено");
  EXPECT_TRUE(fs::exists(done.path));
  EXPECT_FALSE(fs::exists(stalled.path));
  EXPECT_FALSE(fs::exists(util::partial_path(stalled.path)));
  // One request: the cancelled item is not retried.
  EXPECT_EQ(service.request_count("/files/big"), 1u);
}

// The texts a player sees: Russian below HTTP too, each failure of the kind code tells apart.
TEST_F(Downloader, FailuresCarryRussianTextsAndTheirKind) {
  // 20001 bytes cut at 10000, with the full length declared.
  service.route("GET", "/files/cut", Reply::bytes(std::string(20001, 'c')).truncated(10000));
  auto cut = item_for(service, "cut", std::string(20001, 'c'), dir.path());
  auto blocked = serve("blocked", "data");
  testkit::write_file(dir / "out" / "file", "x");
  blocked.path = dir / "out" / "file" / "blocked";
  struct Case {
    DownloadItem item;
    std::string text;
    util::ErrorKind kind;
  };
  // The cut reply fails as Network with the URL in front; the blocked path fails as Io with the
  // system text for a non-directory parent.
  const Case cases[] = {
      {cut, cut.url + ": Ответ сервера оборвался", util::ErrorKind::Network},
      {blocked, (dir / "out" / "file").string() + ": " + std::strerror(ENOTDIR), util::ErrorKind::Io},
  };
  for (const Case& c : cases) {
    testkit::RecordingReporter one;
    auto r = net::download_all({c.item}, 1, "s", "t", one, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.text, 0), 0u) << r.error();
    EXPECT_EQ(r.kind(), c.kind) << r.error();
  }
  // A reporter cancelled before the call ends the run as Cancelled.
  testkit::RecordingReporter cancelled;
  cancelled.cancel = true;
  auto r = net::download_all({serve("any", "bytes")}, 1, "s", "t", cancelled, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), util::ErrorKind::Cancelled);
}

// A SHA-256 item is judged by its SHA-256 alone: on disk, in the reuse folder and while it
// streams (the SHA-1 beside it is right for the served bytes and still does not pass).
TEST_F(Downloader, Sha256ItemsAreCheckedBySha256) {
  // The item keeps the sha1 of the served body from serve and gains the sha256 of expected.
  auto by256 = [&](const std::string& name, const std::string& body, const std::string& expected) {
    DownloadItem item = serve(name, body);
    item.sha256 = util::sha256_hex(expected);
    return item;
  };
  auto present = by256("present", "here", "here");
  testkit::write_file(present.path, "here");
  auto fetched = by256("fetched", "new bytes", "new bytes");
  auto twin = by256("twin", "shared", "shared");
  testkit::write_file(dir / "other" / "twin", "shared");
  twin.reuse_from = dir / "other" / "twin";
  // wrong's sha1 matches the served bytes, but its sha256 does not, so it must fail.
  auto wrong = by256("wrong", "served", "expected");
  EXPECT_FALSE(net::needs_download(present));
  EXPECT_TRUE(net::needs_download(fetched));

  auto r = run({present, fetched, twin, wrong});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->downloaded, 1u);
  EXPECT_EQ(r->copied, 1u);
  EXPECT_EQ(r->failed, 1u);
  EXPECT_EQ(service.request_count("/files/present"), 0u);
  EXPECT_EQ(service.request_count("/files/twin"), 0u);
  EXPECT_EQ(testkit::slurp(fetched.path), "new bytes");
  EXPECT_EQ(testkit::slurp(twin.path), "shared");
  EXPECT_FALSE(fs::exists(wrong.path));
  // The text gives the sha256 of the served bytes first, then the one expected.
  EXPECT_EQ(r->first_error, wrong.url + ": sha256 " + util::sha256_hex("served") + ", ждали " +
                                util::sha256_hex("expected"));
}

}  // namespace
