// The profile commands through the router: the shared folder signed out, the account API
// and the account's own folder signed in, the stream that follows the sign-in, and the
// launch's offline look.
#include "lib/profile_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/profile_files.h"
#include "brand/brand.h"
#include "lib/play.h"
#include "support/fake_account_api.h"
#include "support/png_maker.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "util/digest.h"
#include "util/read_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::png_bytes;
using testkit::png_data_url;
using util::Json;

class ProfileCommands : public ::testing::Test {
 protected:
  ProfileCommands() {
    // The brand points at the account API's URL, so signed-in commands reach it. The registered
    // user's id later names that account's own profile folder.
    auto brand = brand::read_brand(Json{{"name", "Cubrel"}, {"servers", Json::array()}, {"api_url", api.api_url()}});
    EXPECT_TRUE(brand) << brand.error();
    app = testkit::make_app(shell, data.path(), *brand);
    router = std::make_unique<lib::Router>(*app);
    user = api.add_user("Steve", "secret1");
  }
  ~ProfileCommands() override { app.reset(); }  // the stream thread ends before the fake goes

  // Blocks until the router answers, so each call finishes before the next step.
  lib::CommandResult call(const std::string& name, Json args = Json::object()) {
    std::promise<lib::CommandResult> answer;
    EXPECT_TRUE(router->invoke(name, std::move(args), [&](lib::CommandResult r) { answer.set_value(std::move(r)); }));
    return answer.get_future().get();
  }
  std::string error_of(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    // A success returns "(no error)", so it fails the comparison instead of reading error() from a
    // success.
    return r ? "(no error)" : r.error();
  }
  void sign_in() {
    auto r = call("account_auth", {{"action", "login"}, {"nickname", "Steve"}, {"password", "secret1"}});
    ASSERT_TRUE(r) << r.error();
  }
  // Id 0 names the shared signed-out folder; own() uses the registered user's id.
  fs::path shared() const { return account::profile_dir(data.path(), 0); }
  fs::path own() const { return account::profile_dir(data.path(), user); }
  // nullopt when the file cannot be read, so a removed file compares unequal to any content.
  std::optional<std::string> file(const fs::path& path) const {
    auto r = util::read_file(path);
    return r ? std::optional<std::string>(*r) : std::nullopt;
  }
  // Polls every 10 ms until pred holds or the limit passes. pred is asked once more at the end, so
  // a condition that turns true at the deadline still counts.
  bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && !pred()) std::this_thread::sleep_for(10ms);
    return pred();
  }

  testkit::FakeAccountApi api;
  testkit::RecordingShell shell;
  testkit::TempDir data;
  std::unique_ptr<lib::App> app;
  std::unique_ptr<lib::Router> router;
  std::uint64_t user = 0;
};

// Signed out, the profile starts at revision 0 with the classic model and no skin, cape or cape
// code.
TEST_F(ProfileCommands, SignedOutCommandsChangeTheSharedFolder) {
  auto profile = call("get_profile");
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, (Json{{"revision", 0}, {"model", "classic"}, {"skin", nullptr}, {"cape", nullptr}, {"cape_code", nullptr}}));

  ASSERT_TRUE(call("save_skin", {{"data", png_data_url(64, 32)}, {"model", "slim"}}));
  EXPECT_EQ(file(account::profile_skin_path(shared())), png_bytes(64, 32));
  // Signed out, the cape style is kept as the cape code exactly as given; any string is accepted.
  ASSERT_TRUE(call("save_cape", {{"data", png_data_url(22, 17)}, {"style", "anything"}}));
  profile = call("get_profile");
  EXPECT_EQ((*profile)["revision"], 0);  // these commands keep the revision
  EXPECT_EQ((*profile)["model"], "slim");
  EXPECT_EQ((*profile)["skin"], png_data_url(64, 32));
  EXPECT_EQ((*profile)["cape_code"], "anything");

  // The revision given (0) matches the stored one, so the save is taken and answers the new
  // revision 1. A null skin deletes the shared skin file.
  auto saved = call("save_profile", {{"data", {{"revision", 0}, {"model", "classic"}, {"skin", nullptr}}}, {"capePreview", nullptr}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, 1);
  EXPECT_FALSE(file(account::profile_skin_path(shared())));
  ASSERT_TRUE(call("set_skin_model", {{"model", "slim"}}));
  ASSERT_TRUE(call("clear_profile_file", {{"which", "cape"}}));
  profile = call("get_profile");
  EXPECT_EQ((*profile)["model"], "slim");
  EXPECT_EQ((*profile)["cape"], nullptr);
  EXPECT_EQ((*profile)["cape_code"], nullptr);
  EXPECT_EQ((*profile)["revision"], 1);
  // Nothing reached the account API while signed out.
  EXPECT_TRUE(api.requests("/profile/skin").empty());
}

TEST_F(ProfileCommands, SignedOutRefusals) {
  // GIF bytes behind a PNG data-URL label: the check reads the bytes themselves, not the label.
  const std::string gif = "data:image/png;base64," + util::base64_encode("GIF89a" + std::string(40, '\0'));
  struct Case {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"save_skin", {{"data", gif}, {"model", "classic"}}, "Это не PNG"},
      {"save_skin", {{"data", png_data_url(64, 48)}, {"model", "classic"}}, "Скин должен быть 64×64 (или 64×32), а этот 64×48"},
      {"save_skin", {{"data", "a-b"}, {"model", "classic"}}, "Повреждённая картинка"},
      {"save_cape", {{"data", png_data_url(64, 64)}, {"style", nullptr}}, "Плащ должен быть 64×32, а этот 64×64"},
      {"save_cape", {{"data", gif}, {"style", nullptr}}, "Это не PNG"},
      {"clear_profile_file", {{"which", "hat"}}, "Неизвестный файл"},
      {"save_profile", {{"data", {{"revision", 3}, {"model", "classic"}}}}, "Профиль изменён. Загрузите изменения перед сохранением"},
      {"save_profile", {{"data", {{"revision", 0}, {"model", "classic"}, {"skin", gif}}}}, "Некорректный скин"},
  };
  // Each case is refused, including a save_profile whose revision 3 does not match the stored 0.
  // None of them creates the shared folder.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump().substr(0, 80);
  EXPECT_FALSE(fs::exists(shared()));
}

// Two saves made from one revision at once: one is stored whole, the other told the profile
// changed, never a mix of both.
TEST_F(ProfileCommands, SignedOutSavesAtOnceRunOneAtATime) {
  // Twenty rounds give the race many chances. The two saves of a round both carry revision round,
  // which is the stored revision because each earlier round's winner raised it by one.
  for (int round = 0; round < 20; ++round) {
    struct Save {
      std::string skin;
      std::string model;
      std::promise<lib::CommandResult> answer;
    } saves[2] = {{png_bytes(64, 64, 'a'), "slim", {}}, {png_bytes(64, 32, 'b'), "classic", {}}};
    for (Save& s : saves) {
      const Json data{{"revision", round}, {"model", s.model}, {"skin", "data:image/png;base64," + util::base64_encode(s.skin)}};
      ASSERT_TRUE(router->invoke("save_profile", {{"data", data}, {"capePreview", nullptr}},
                                 [&s](lib::CommandResult r) { s.answer.set_value(std::move(r)); }));
    }
    const lib::CommandResult first = saves[0].answer.get_future().get();
    const lib::CommandResult second = saves[1].answer.get_future().get();
    // Exactly one of the two succeeds, and the stored skin and model both come from the winner
    // alone.
    ASSERT_NE(first.ok(), second.ok()) << "round " << round;
    const Save& stored = first.ok() ? saves[0] : saves[1];
    EXPECT_EQ((first.ok() ? second : first).error(), "Профиль изменён. Загрузите изменения перед сохранением");
    const Json profile = *call("get_profile");
    EXPECT_EQ(profile["revision"], round + 1);
    EXPECT_EQ(file(account::profile_skin_path(shared())), stored.skin);
    EXPECT_EQ(profile["model"], stored.model);
  }
}

TEST_F(ProfileCommands, SignedInChangesGoToTheAccountAndComeBackAsItsLook) {
  sign_in();
  const std::string skin = png_bytes(64, 64, 'S');
  ASSERT_TRUE(call("save_skin", {{"data", "data:image/png;base64," + util::base64_encode(skin)}, {"model", "slim"}}));
  // Signed in, save_skin sends a PUT with the raw base64 and then fetches the texture back by its
  // SHA-256. The file lands in the account's own folder, not the shared one.
  const auto put = api.requests("/profile/skin").at(0);
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.json(), (Json{{"png", util::base64_encode(skin)}, {"model", "slim"}}));  // without the prefix
  EXPECT_EQ(api.requests("/textures/" + util::sha256_hex(skin)).size(), 1u);  // served by the fake
  EXPECT_EQ(file(account::profile_skin_path(own())), skin);
  EXPECT_FALSE(fs::exists(account::profile_skin_path(shared())));

  auto profile = call("get_profile");
  EXPECT_EQ((*profile)["skin"], "data:image/png;base64," + util::base64_encode(skin));
  EXPECT_EQ((*profile)["model"], "slim");
  // The revision comes from the service's stored look, not from the local counter.
  EXPECT_EQ((*profile)["revision"], api.look(user)["revision"]);

  // save_profile answers the revision of the look the service stored.
  auto revision = call("save_profile", {{"data", {{"revision", 1}, {"model", "classic"}, {"capeCode", "night"}, {"cape", nullptr}}},
                                        {"capePreview", png_data_url(64, 32)}});
  ASSERT_TRUE(revision) << revision.error();
  EXPECT_EQ(*revision, api.look(user)["revision"]);
  // capePreview is used by the command but not forwarded in the appearance request.
  EXPECT_FALSE(api.requests("/profile/appearance").at(0).json().contains("capePreview"));
  EXPECT_EQ(call("get_profile")->at("cape_code"), "night");

  ASSERT_TRUE(call("save_cape", {{"data", ""}, {"style", "frost"}}));
  // Empty data with a style changes only the cape code, through the look endpoint.
  EXPECT_EQ(api.requests("/profile/look").back().json(), (Json{{"cape", "frost"}}));
  ASSERT_TRUE(call("save_cape", {{"data", png_data_url(22, 17, 'c')}, {"style", "mine"}}));
  EXPECT_EQ(file(account::profile_cape_path(own())), png_bytes(22, 17, 'c'));
  ASSERT_TRUE(call("clear_profile_file", {{"which", "cape"}}));
  EXPECT_FALSE(file(account::profile_cape_path(own())));
  ASSERT_TRUE(call("clear_profile_file", {{"which", "skin"}}));
  EXPECT_EQ(api.requests("/profile/skin").back().method, "DELETE");
  EXPECT_FALSE(file(account::profile_skin_path(own())));
  EXPECT_EQ(error_of("clear_profile_file", {{"which", "hat"}}), "Неизвестный файл");
  // A refusal of the service is answered as its message.
  EXPECT_EQ(error_of("save_skin", {{"data", png_data_url(64, 48)}, {"model", "slim"}}), "Некорректный скин");
}

TEST_F(ProfileCommands, TheStreamFollowsTheSignInAndEndsWithTheSignOut) {
  sign_in();
  ASSERT_TRUE(api.profile_stream().wait_for_clients(1));
  const std::string skin = png_bytes(64, 64, 'E');
  const std::string hash = api.add_texture(skin);
  api.change_look(user, [&](Json& look) { look["skin"] = hash; });
  // The stream's change reaches the page as a "profile-updated" event on the shell, and
  // get_profile then returns the new skin.
  ASSERT_TRUE(shell.wait_for("profile-updated"));
  EXPECT_EQ(call("get_profile")->at("skin"), "data:image/png;base64," + util::base64_encode(skin));

  // A restore while the stream runs enters a new generation: one stream again, the new one's.
  ASSERT_TRUE(call("account_restore"));
  // The restore opens a second stream request; the first stream then leaves, so the client count
  // settles back to 1.
  ASSERT_TRUE(eventually([&] { return api.requests("/profile/stream").size() == 2; }));
  EXPECT_TRUE(eventually([&] { return api.profile_stream().clients() == 1; }));

  ASSERT_TRUE(call("account_auth", {{"action", "logout"}, {"nickname", ""}, {"password", ""}}));
  // Signing out ends the stream.
  EXPECT_TRUE(eventually([&] { return api.profile_stream().clients() == 0; }));
}

// A sign-in and a restore finishing at the same time start one stream between them.
TEST_F(ProfileCommands, ASignInRacingARestoreStartsOneStream) {
  sign_in();
  ASSERT_TRUE(api.profile_stream().wait_for_clients(1));
  for (int i = 0; i < 5; ++i) {
    auto restoring = std::async(std::launch::async, [&] { return call("account_restore"); });
    auto signing = std::async(std::launch::async, [&] {
      return call("account_auth", {{"action", "login"}, {"nickname", "Steve"}, {"password", "secret1"}});
    });
    (void)restoring.get();
    ASSERT_TRUE(signing.get());
  }
  // The old streams notice their moved generation and leave.
  EXPECT_TRUE(eventually([&] { return api.profile_stream().clients() == 1; }));
}

// A save that overlaps a sign-in keeps to the side it started on: signed out, the shared
// folder gets the whole save; signed in, the service gets it and the shared folder nothing.
TEST_F(ProfileCommands, ASaveOverlappingASignInKeepsToOneFolder) {
  for (int i = 0; i < 8; ++i) {
    // Each round starts signed out with no profile folder, and counts remote saves so it can tell
    // which side the save landed on.
    ASSERT_TRUE(call("account_auth", {{"action", "logout"}, {"nickname", ""}, {"password", ""}}));
    fs::remove_all(data.path() / "profile");
    const auto remote_saves = api.requests("/profile/appearance").size();
    const Json page{{"revision", 0}, {"model", "slim"}, {"skin", png_data_url(64, 64, 'o')}};
    auto saving = std::async(std::launch::async, [&] { return call("save_profile", {{"data", page}}); });
    auto signing = std::async(std::launch::async, [&] {
      return call("account_auth", {{"action", "login"}, {"nickname", "Steve"}, {"password", "secret1"}});
    });
    auto saved = saving.get();
    ASSERT_TRUE(signing.get());
    // If the service received the save, it ran signed in, and the shared folder must hold neither
    // skin nor metadata. Otherwise the shared folder must hold the whole save at revision 1.
    if (api.requests("/profile/appearance").size() > remote_saves) {
      EXPECT_FALSE(fs::exists(shared() / "skin.png"));
      EXPECT_FALSE(fs::exists(shared() / "profile.json"));
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(file(account::profile_skin_path(shared())), png_bytes(64, 64, 'o'));
    ASSERT_TRUE(account::read_profile_meta(shared()));
    EXPECT_EQ(account::read_profile_meta(shared())->revision, 1u);
  }
}

TEST_F(ProfileCommands, TheLaunchReadsTheProfileOfItsUser) {
  sign_in();
  ASSERT_TRUE(call("save_skin", {{"data", png_data_url(64, 64, 'L')}, {"model", "slim"}}));
  // local_offline_look reads the files of the given user id. Id 0 reads the shared folder, which
  // has no skin here, so the model defaults to classic.
  auto look = lib::local_offline_look(data.path(), user);
  EXPECT_EQ(look.skin, account::profile_skin_path(own()));
  EXPECT_EQ(look.skin_model, "slim");
  EXPECT_FALSE(look.cape);
  look = lib::local_offline_look(data.path(), 0);
  EXPECT_FALSE(look.skin);
  EXPECT_EQ(look.skin_model, "classic");
}

}  // namespace
