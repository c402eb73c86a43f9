/*
 * Checks the version store on disk: how the installed list is read, filtered, ordered and written,
 * how the research lock is validated, how runtime readiness is judged from a marker and files, and
 * how a build's readiness check runs its prepare script through a cache. The cache runs a check
 * once per answer, keeps no answer that finishes after a clear, and ends a hanging script by a
 * time limit or a stop. Each test works in its own temporary data directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "versions/ready_cache.h"
#include "support/stub_prepare.h"
#include "support/temp_dir.h"
#include "versions/installed.h"
#include "versions/paths.h"
#include "versions/readiness.h"
#include "versions/research_lock.h"

namespace fs = std::filesystem;
using testkit::write_file;
using versions::Installed;

namespace {

// Forty lowercase hex digits; the lock tests also turn it to uppercase to show that uppercase is
// refused.
const std::string kSha(40, 'a');

// An empty client file is enough for list_installed to count the build as present.
void add_client(const fs::path& data, const std::string& tag) {
  write_file(versions::horizon_client_path(data, tag), "");
}

TEST(InstalledList, ReadingRules) {
  testkit::TempDir data;
  const fs::path file = versions::versions_json_path(data.path());
  // With no list file both lookups come back empty instead of failing.
  EXPECT_TRUE(versions::list_installed(data.path()).empty());
  EXPECT_FALSE(versions::find_installed(data.path(), "x"));
  // Each pair is a document and whether it must read: a missing field, a repeated key, a negative
  // time, a non-array top level and trailing text fail, while positional arrays and objects in
  // another key order with an extra key read as the same record.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{}", false},
      {R"([{"tag":"a","label":"A","source_sha256":"","minecraft":"26.3"}])", false},
      {R"([{"tag":"a","tag":"b","label":"A","source_sha256":"","minecraft":"26.3","installed_at":1}])", false},
      {R"([{"tag":"a","label":"A","source_sha256":"","minecraft":"26.3","installed_at":-1}])", false},
      {R"([["a","A","","26.3",5]] )", true},
      {R"([{"installed_at":5,"minecraft":"26.3","source_sha256":"","label":"A","tag":"a","extra":1}])", true},
      {"[] x", false},
  };
  for (const auto& [text, ok] : cases) {
    write_file(file, text);
    auto r = versions::read_installed_list(file);
    EXPECT_EQ(r.ok(), ok) << text;
    if (ok) {
      // The record's fields in order: tag, label, digest, version, install time.
      EXPECT_EQ(r->at(0), (Installed{"a", "A", "", "26.3", 5}));
    }
  }
}

TEST(InstalledList, RecordsWhoseTagIsNoPlainNameAreSkipped) {
  testkit::TempDir data;
  const fs::path file = versions::versions_json_path(data.path());
  std::string text = "[";
  for (const char* tag : {"../outside", "a/b", "a\\\\b", "..", ".", "", "a\\u0000b", "good"}) {
    // text holds only "[" until the first record, so each later record gets a leading comma.
    text += std::string(text.size() > 1 ? "," : "") + R"({"tag":")" + tag +
            R"(","label":"L","source_sha256":"","minecraft":"26.3","installed_at":1})";
  }
  write_file(file, text + "]");
  auto read = versions::read_installed_list(file);
  ASSERT_TRUE(read.ok()) << read.error();
  // Records with bad tags are dropped while the read as a whole still succeeds.
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->at(0).tag, "good");

  // A build folder reached through the bad tag is not listed either.
  write_file(data / "outside" / "horizon-client", "");
  // list_installed reads the same filtered list, so the dropped record cannot be listed through
  // its client file.
  EXPECT_TRUE(versions::list_installed(data.path()).empty());
}

TEST(InstalledList, PresentBuildsNewestFirstStable) {
  testkit::TempDir data;
  // Two records share install time 20 to show how ties are ordered, and "gone" has the newest time
  // but no client file.
  std::vector<Installed> list = {{"old", "Old", "", "26.3", 10}, {"tie1", "T1", "", "26.3", 20},
                                 {"gone", "G", "", "26.3", 99}, {"tie2", "T2", "", "26.3", 20}};
  ASSERT_TRUE(versions::write_installed_list(data.path(), list).ok());
  for (const char* tag : {"old", "tie1", "tie2"}) add_client(data.path(), tag);
  // Only records with a client file are listed, newest first: tie1 and tie2 (both 20) in the order
  // written, then old (10).
  auto present = versions::list_installed(data.path());
  ASSERT_EQ(present.size(), 3u);
  EXPECT_EQ(present[0].tag, "tie1");
  EXPECT_EQ(present[1].tag, "tie2");
  EXPECT_EQ(present[2].tag, "old");
  EXPECT_EQ(versions::find_installed(data.path(), "old")->tag, "old");
  EXPECT_EQ(versions::find_installed(data.path(), "gone")->tag, "tie1");  // not present: the newest
  EXPECT_EQ(versions::format_installed_list({}), "[]");
  // The file form is indented by two spaces with fields in record order, while the dumped object
  // below has its keys in alphabetical order.
  EXPECT_EQ(versions::format_installed_list({list[0]}),
            "[\n  {\n    \"tag\": \"old\",\n    \"label\": \"Old\",\n    \"source_sha256\": \"\",\n"
            "    \"minecraft\": \"26.3\",\n    \"installed_at\": 10\n  }\n]");
  EXPECT_EQ(list[0].serialize_pretty().dump(),
            R"({"installed_at":10,"label":"Old","minecraft":"26.3","source_sha256":"","tag":"old"})");
}

TEST(ResearchLock, Rules) {
  testkit::TempDir dir;
  // Each call writes a lock with an unrelated top-level key and the given value under the section
  // key, then reads it back.
  auto lock_with = [&](const std::string& minecraft) {
    write_file(versions::research_lock_path(dir.path()), "{\"other\":1,\"minecraft\":" + minecraft + "}");
    return versions::read_research_lock(dir.path());
  };
  const std::string base = "\"version\":\"26.3\",\"manifest_sha1\":\"" + kSha + "\",\"client_sha1\":\"" + kSha +
                           "\",\"server_sha1\":\"" + kSha + "\"";
  auto plain = lock_with("{" + base + "}");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->accepted_manifest_sha1, std::vector<std::string>{kSha});
  // With no accepted list and no java_major, the accepted digests are just manifest_sha1 and the
  // major defaults to 25.
  EXPECT_EQ(plain->java_major, 25u);
  const std::string b(40, 'b');
  auto more = lock_with("{" + base + ",\"accepted_manifest_sha1\":[\"" + b + "\",3],\"java_major\":21}");
  ASSERT_TRUE(more.ok()) << more.error();
  // Extra accepted digests follow the main one; the non-string 3 is skipped without failing the
  // read.
  EXPECT_EQ(more->accepted_manifest_sha1, (std::vector<std::string>{kSha, b}));
  EXPECT_EQ(more->java_major, 21u);
  // A fractional or negative java_major falls back to the default rather than failing.
  EXPECT_EQ(lock_with("{" + base + ",\"java_major\":21.0}")->java_major, 25u);
  EXPECT_EQ(lock_with("{" + base + ",\"java_major\":-1}")->java_major, 25u);

  // Every error starts with the lock file's path.
  const std::string prefix = versions::research_lock_path(dir.path()).string() + ": ";
  EXPECT_EQ(lock_with("{\"version\":\"26.3\",\"manifest_sha1\":\"" + kSha + "\",\"client_sha1\":\"" + kSha + "\"}").error(),
            prefix + "нет minecraft.server_sha1");
  // With an array as the section, the first field checked, the manifest digest, is the one named.
  EXPECT_EQ(lock_with("[]").error(), prefix + "нет minecraft.manifest_sha1");
  // Downloaded text becomes part of paths and digests: only plain names and lowercase hex.
  for (const std::string& bad : {std::string("../x"), std::string("a/b"), std::string(".."), std::string("")}) {
    // Only the version changes; the three digests are kept from base.
    auto r = lock_with("{\"version\":\"" + bad + "\"," + base.substr(base.find("\"manifest")) + "}");
    EXPECT_FALSE(r.ok()) << bad;
  }
  std::string upper = base;
  // Uppercase hex in the manifest digest alone makes the lock unreadable.
  upper.replace(upper.find(kSha), 40, std::string(40, 'A'));
  EXPECT_FALSE(lock_with("{" + upper + "}").ok());
  // A missing file still gives an error that starts with its path.
  EXPECT_TRUE(versions::read_research_lock(dir / "missing").error().rfind((dir / "missing").string(), 0) == 0);
}

TEST(JavaReadiness, MarkerAndJar) {
  testkit::TempDir data;
  const fs::path marker = versions::java_ready_marker_path(data.path());
  EXPECT_FALSE(versions::java_home_ready(data.path()).ok());
  // A java_home that is not a string reads as not installed.
  write_file(marker, "{\"java_home\":5}");
  EXPECT_EQ(versions::java_home_ready(data.path()).error(), "Java ещё не установлена");
  write_file(marker, "{\"java_home\":\"" + (data / "jre").string() + "\"}");
  // A string home without bin/java gives a different error from a missing marker.
  EXPECT_EQ(versions::java_home_ready(data.path()).error(), "Java 21 не найдена: проверьте файлы");
  write_file(data / "jre/bin/java", "");
  // Readiness returns the path of the binary, not the home.
  EXPECT_EQ(*versions::java_home_ready(data.path()), data / "jre/bin/java");
  // The installed record also needs the client jar; marker and binary alone give none.
  EXPECT_FALSE(versions::java_installed_record(data.path()));
  write_file(versions::java_client_jar(data.path()), "jar");
  EXPECT_EQ(versions::java_installed_record(data.path())->tag, "java-1.21.1");
}

TEST(Readiness, CheckProgramRunsOncePerCacheAndStaleAnswersAreDropped) {
  testkit::TempDir data;
  versions::ReadyCache cache;
  // Every question goes through the cache, which runs the check lambda only when it cannot answer
  // itself.
  auto is_ready = [&](std::string_view tag) {
    return versions::cached_readiness(cache, tag, [&] { return versions::horizon_build_ready(data.path(), tag); });
  };
  const fs::path counter = data / "runs";
  const fs::path prepare = versions::horizon_prepare_path(data.path(), "b1");
  // The script appends a line to the counter on each run and exits 0 only for "--check --root"
  // with this build's directory, so a wrong call reads as not ready.
  write_file(prepare, "#!/bin/sh\necho run >> " + counter.string() +
                          "\n[ \"$1 $2 $3\" = \"--check --root " + versions::version_dir(data.path(), "b1").string() +
                          "\" ] && exit 0\nexit 1\n");
  // owner_all makes the script executable; otherwise the check could not run it.
  fs::permissions(prepare, fs::perms::owner_all);
  EXPECT_TRUE(is_ready("b1"));
  EXPECT_TRUE(is_ready("b1"));
  // One line proves the second answer came from the cache.
  EXPECT_EQ(testkit::slurp(counter), "run\n");
  // A tag with no prepare script is not ready.
  EXPECT_FALSE(is_ready("no-such-build"));

  // A check that was running while the cache was emptied must not store its answer. The
  // check program says it runs, then waits for the test's word.
  const fs::path running = data / "running", go = data / "go";
  // The second script marks that it has begun, then loops until the go file appears, so the cache
  // can be cleared while it runs.
  write_file(prepare, "#!/bin/sh\n: > '" + running.string() + "'\nwhile [ ! -e '" + go.string() +
                          "' ]; do sleep 0.01; done\nexit 0\n");
  cache.clear();
  std::thread check([&] { EXPECT_TRUE(is_ready("b1")); });
  // Waits up to about 30 seconds for the script to begin.
  for (int i = 0; i < 3000 && !fs::exists(running); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(running));
  cache.clear();
  write_file(go, "");
  check.join();
  // The caller still got its answer, but the clear during the run kept it out of the cache.
  EXPECT_FALSE(cache.entry().has_value());
}

// A check program that never ends: the limit ends it as not ready (kept like any answer);
// a stop, as the task's cancel gives it, ends it with no answer, and nothing is kept.
TEST(Readiness, AHangingCheckEndsByItsLimitOrAStop) {
  using namespace std::chrono_literals;
  testkit::TempDir data;
  const fs::path pid_file = data / "check.pid";
  const fs::path prepare = versions::horizon_prepare_path(data.path(), "b1");
  // exec replaces the shell with sleep, so the recorded pid is the very process the limit has to
  // end.
  write_file(prepare, "#!/bin/sh\necho $$ > " + pid_file.string() + "\nexec sleep 600\n");
  fs::permissions(prepare, fs::perms::owner_all);
  versions::ReadyCache cache;

  versions::CheckWatch limited;
  limited.limit = 500ms;
  // Begun once it has written its pid.
  const auto began = [&pid_file] {
    std::error_code ec;
    return fs::file_size(pid_file, ec) > 0 && !ec;
  };
  // The first look at the stop (which never comes) waits for the program to have begun, so
  // the limit always ends a running program, however slowly a busy machine starts it.
  limited.stopped = [&began] {
    for (int i = 0; i < 3000 && !began(); ++i) std::this_thread::sleep_for(10ms);
    return false;
  };
  // Timing out counts as not ready, and that answer is stored.
  EXPECT_FALSE(versions::cached_readiness(cache, "b1", [&] { return versions::horizon_build_ready(data.path(), "b1", limited); }));
  ASSERT_TRUE(cache.entry());
  EXPECT_FALSE(cache.entry()->ready);
  ASSERT_TRUE(began()) << "the check program never began";
  // The script's process has ended after the limit, not just been left behind.
  EXPECT_TRUE(testkit::process_ends(testkit::read_pid(pid_file), 5));

  cache.clear();
  fs::remove(pid_file);
  // The check publishes its running child here so another thread can kill it; the slot is empty
  // again once the check returns.
  util::Guarded<std::shared_ptr<util::Child>> slot;
  std::atomic<bool> cancelled{false};
  versions::CheckWatch watched{&slot, [&] { return cancelled.load(); }};
  std::thread cancel([&] {
    while (!slot.get() || !began()) std::this_thread::sleep_for(5ms);
    cancelled = true;
    slot.get()->kill();
  });
  // A cancelled check answers not ready and stores nothing.
  EXPECT_FALSE(versions::cached_readiness(cache, "b1", [&] { return versions::horizon_build_ready(data.path(), "b1", watched); }));
  cancel.join();
  EXPECT_FALSE(cache.entry());
  EXPECT_FALSE(slot.get());
  EXPECT_TRUE(testkit::process_ends(testkit::read_pid(pid_file), 5));
}

}  // namespace
