// The real download and install in a process of its own, killed with SIGKILL at each of the
// install's steps and at random moments: the program's name always holds the complete old
// or the complete new program, which starts, and nothing but the update's own scratch files
// (the downloaded package, the unfinished new program) is left beside it; the next start
// removes those, and so does the next install.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "app_update/package.h"
#include "app_update/updater.h"
#include "support/update_kit.h"
#include "support/zip_maker.h"
#include "util/process.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A shell script that exits with `code`, made large by a comment line so the install takes
// long enough to be hit in the middle.
std::string program_text(int code, std::mt19937& random) {
  std::string text = "#!/bin/sh\nexit " + std::to_string(code) + "\n#";
  std::uniform_int_distribution<int> letter('a', 'z');
  for (int i = 0; i < (6 << 20); ++i) text += static_cast<char>(letter(random));
  return text + "\n";
}

class KillTest : public ::testing::Test {
 protected:
  KillTest() {
    std::mt19937 random(11);
    old_ = program_text(3, random);
    next_ = program_text(4, random);
    {
      testkit::ZipWriter zip(package());
      zip.add_file("cubrel", next_, 0100755, 1);
    }
    const std::string url = service_.publish("package.zip", package());
    service_.offer(testkit::release_json("0.7.0", url, keys_.sign(package(), testkit::release_comment("0.7.0"))));
    testkit::write_file(dir_ / "key", keys_.configured_key());
  }

  app_update::UpdaterOptions channel() const {
    app_update::UpdaterOptions o;
    o.endpoints = {service_.endpoint()};
    o.public_key = keys_.configured_key();
    o.program = program();
    o.current_version = "0.6.10";
    o.placeholders = {"linux", "x86_64", {}};
    return o;
  }

  fs::path folder() const { return dir_ / "app"; }
  fs::path program() const { return folder() / "cubrel"; }
  fs::path package() const { return dir_ / "package.zip"; }

  void put_old_program() {
    testkit::write_file(program(), old_);
    ::chmod(program().c_str(), 0755);
  }

  std::shared_ptr<util::Child> start(const std::string& step = "") {
    util::SpawnOptions o;
    o.argv = {CUBREL_UPDATE_INSTALLER, service_.endpoint(), (dir_ / "key").string(), program().string()};
    if (!step.empty()) o.argv.push_back(step);
    o.out = util::Stdio::Pipe;
    o.err = util::Stdio::Inherit;
    auto child = util::Child::spawn(o);
    EXPECT_TRUE(child.ok()) << child.error();
    return child.ok() ? *child : nullptr;
  }

  // The names beside the program.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
      if (entry.path().filename() != "cubrel") names.push_back(entry.path().filename().string());
    return names;
  }

  // What the next start of the launcher does before anything else can run.
  void next_start() const { app_update::Updater(channel()).remove_leftovers(); }

  // What the folder holds after the installer ended: the old or the new program, complete,
  // executable and starting; besides it only scratch files. True for the new one.
  bool check_folder() {
    const std::string now = testkit::slurp(program());
    const bool is_new = now == next_;
    EXPECT_TRUE(is_new || now == old_) << "the program is neither the old nor the new one (" << now.size() << " bytes)";
    struct stat st{};
    EXPECT_EQ(::stat(program().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    auto ran = util::run_quiet({program().string()});
    EXPECT_TRUE(ran.ok() && ran->code == (is_new ? 4 : 3));
    for (const auto& entry : fs::directory_iterator(folder())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "cubrel" || app_update::is_scratch_name(name)) << name;
    }
    return is_new;
  }

  testkit::TempDir dir_;
  testkit::UpdateKeys keys_;
  testkit::UpdateService service_;
  std::string old_;
  std::string next_;
};

// Reads the child's stdout up to the end of its first line.
std::string first_line(util::Child& child) {
  util::UniqueFd out = child.take_stdout();
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

TEST_F(KillTest, AKillAtAnyMomentLeavesTheOldOrTheNewProgramAndTheNextStartCleansUp) {
  // Uninterrupted, as a measure of how long a download and install take.
  put_old_program();
  const auto started = std::chrono::steady_clock::now();
  auto whole = start();
  ASSERT_TRUE(whole);
  ASSERT_TRUE(whole->wait().success());
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_TRUE(check_folder());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // At each step: before the rename the old program, from it on the new one; the package
  // beside it until the install ends, and the unfinished program until the rename.
  const struct {
    const char* step;
    bool expect_new;
    size_t left;
  } steps[] = {{"Written", false, 2}, {"Synced", false, 2}, {"Renamed", true, 1}, {"FolderSynced", true, 1}};
  for (const auto& [step, expect_new, left] : steps) {
    SCOPED_TRACE(step);
    put_old_program();
    auto child = start(step);
    ASSERT_TRUE(child);
    ASSERT_EQ(first_line(*child), std::string("at ") + step);
    child->kill();
    child->wait();
    EXPECT_EQ(check_folder(), expect_new);
    EXPECT_EQ(leftovers().size(), left);
    next_start();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(check_folder(), expect_new);  // the program itself is untouched
  }

  // At random moments over the length of a whole download and install.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, took.count() + took.count() / 4);
  int hit_old = 0;
  int hit_new = 0;
  for (int round = 0; round < 12; ++round) {
    put_old_program();
    auto child = start();
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    child->kill();
    child->wait();
    const bool is_new = check_folder();
    (is_new ? hit_new : hit_old) += 1;
    next_start();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(check_folder(), is_new);
  }
  std::printf("random kills: %d left the old program, %d the new one\n", hit_old, hit_new);

  // The next install through the channel removes what a killed one left too.
  put_old_program();
  auto killed = start("Written");
  ASSERT_TRUE(killed);
  ASSERT_EQ(first_line(*killed), "at Written");
  killed->kill();
  killed->wait();
  ASSERT_EQ(leftovers().size(), 2u);
  app_update::Updater updater(channel());
  ASSERT_TRUE(*updater.check_for_update());
  {
    const app_update::Release release = *updater.pending();
    auto downloaded = updater.download(release);
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    auto staged = updater.stage(release, *downloaded);
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE(updater.install(*staged).ok());
  }  // the package file goes with it
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(check_folder());
}
