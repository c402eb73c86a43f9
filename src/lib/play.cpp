#include "lib/play.h"

#include <charconv>
#include <exception>
#include <thread>

#include "account/api.h"
#include "account/nickname.h"
#include "account/session.h"
#include "brand/current.h"
#include "horizon/game_process.h"
#include "horizon/game_watch.h"
#include "java/launch.h"
#include "lib/game_dirs.h"
#include "lib/servers_dat.h"
#include "progress/progress.h"
#include "util/data_dir.h"
#include "util/read_file.h"
#include "util/unicode.h"
#include "versions/paths.h"

namespace fs = std::filesystem;
using util::Json;

namespace lib {

namespace {

constexpr const char* kSignInFirst = "Войдите в аккаунт Cubrel перед запуском игры";
constexpr const char* kAlreadyRunning = "Игра уже запущена";
constexpr const char* kNicknameFirst = "Сначала введите ник";
constexpr const char* kServerChangedChoose = "Выбранный сервер изменился. Выберите его заново.";
constexpr const char* kOnlyOurServers = "Подключаться можно только к нашим серверам";
constexpr const char* kUpdateFirst = "Обновите лаунчер перед запуском игры";
constexpr const char* kSessionChangedSignIn = "Сессия изменилась. Войдите повторно";
constexpr const char* kServerKindChanged = "Тип или версия сервера изменились. Повторите запуск.";
constexpr const char* kServerChangedRetry = "Выбранный сервер изменился. Повторите запуск.";
constexpr const char* kBadPort = "Порт должен быть числом от 1 до 65535";

bool contains_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t len = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 1;
    const std::string_view piece = s.substr(i, len);
    if (util::trim(piece).empty()) return true;
    i += len;
  }
  return false;
}

// The id of a JSON value that is a non-negative integer.
std::optional<std::uint64_t> account_id(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> signed_in_id(const account::Session& session, std::uint64_t current_id) {
  if (!session.user.is_object() || session.access_token.empty()) return std::nullopt;
  auto id = session.user.contains("id") ? account_id(session.user["id"]) : std::nullopt;
  if (!id || *id == 0 || *id != current_id) return std::nullopt;
  return id;
}

util::Status check_quick_server(const std::string& target, const brand::BrandServer& chosen,
                                const PlayInputs& inputs) {
  if (target != chosen.address) return util::error(kServerChangedChoose);
  if (auto valid = validate_server_address(target); !valid) return valid;
  if (inputs.builtin.admin && inputs.local_server_port) {
    if (auto port = inputs.local_server_port()) {
      const std::string p = std::to_string(*port);
      if (target == "127.0.0.1:" + p || target == "localhost:" + p) return {};
    }
  }
  if (brand::is_brand_server(inputs.current_brand(), target)) return {};
  return util::error(kOnlyOurServers);
}

// Step 6: the account service confirms the session; answers the confirmed nickname.
util::Result<std::string> confirm_session(account::Context& ctx, const LaunchRequest& request) {
  auto reply = account::api_request(ctx, request.generation, "GET", "/auth/me");
  if (!reply) return std::move(reply).take_error();
  Json body = Json::parse(reply->body, nullptr, false);
  if (body.is_discarded()) return util::error(account::kBadReply);

  std::lock_guard lock = ctx.lock_session_guard();
  const Json* data = body.is_object() && body.contains("data") ? &body["data"] : nullptr;
  std::optional<std::uint64_t> id;
  if (data && data->is_object() && data->contains("id")) id = account_id((*data)["id"]);
  if (request.generation != ctx.generation() || request.user_id != ctx.user_id() || id != request.user_id)
    return util::error(kSessionChangedSignIn);
  if (!data->contains("nickname") || !(*data)["nickname"].is_string()) return util::error(account::kBadAccount);
  const std::string nickname = (*data)["nickname"].get<std::string>();
  if (auto valid = account::validate_nickname(nickname); !valid) return std::move(valid).take_error();
  Json& user = ctx.session_locked().user;
  if (!user.is_object()) user = Json::object();
  if (!(user.contains("nickname") && user["nickname"] == nickname)) user["nickname"] = nickname;
  return nickname;
}

util::Result<std::shared_ptr<horizon::GameProcess>> run_launch(App& app, const LaunchRequest& request,
                                                               const PlayInputs& inputs, progress::Progress& progress,
                                                               Settings& settings) {
  auto update = inputs.check_update();
  if (!update) return std::move(update).take_error();
  if (*update) return util::error(kUpdateFirst);

  auto installed = run_setup(app.state, progress, false, std::nullopt, inputs.setup);
  if (!installed) return std::move(installed).take_error();
  progress.report(progress::ProgressEvent::from_strs("launch", "Запуск игры", "Открываю окно игры…", std::nullopt));

  settings = inputs.settings();
  auto nickname = confirm_session(*inputs.account, request);
  if (!nickname) return std::move(nickname).take_error();
  settings.nickname = *nickname;

  auto server = inputs.default_server();
  if (!server) return std::move(server).take_error();
  const bool java = installed->tag == versions::kJavaTag;
  if (server->version != installed->minecraft || (server->client == "java") != java)
    return util::error(kServerKindChanged);
  if (request.quick && request.quick->is_server() && request.quick->value != server->address)
    return util::error(kServerChangedRetry);

  const fs::path game_dir = java ? java_game_dir(inputs.data) : horizon_game_dir(inputs.data);
  if (!inputs.builtin.allow_other_servers) {
    if (auto written = write_servers_dat(game_dir, inputs.current_brand().servers); !written)
      return std::move(written).take_error();
  }

  lib::Shell& shell = app.shell;
  auto on_line = [&shell](std::string_view line) { horizon::emit_game_log(shell, line); };
  auto on_exit = [&shell](std::optional<int> code, std::optional<std::string> crash) {
    horizon::report_game_exit(shell, code, std::move(crash));
  };
  if (java) return java::launch_java(inputs.data, settings, request.quick, on_line, on_exit);
  return horizon::launch_horizon(inputs.data, installed->tag, settings, request.quick,
                                 inputs.offline_look(request.user_id), on_line, on_exit);
}

}  // namespace

horizon::OfflineLook local_offline_look(const fs::path& data, std::uint64_t user_id) {
  fs::path dir = data / "profile";
  if (user_id != 0) dir = dir / "accounts" / std::to_string(user_id);
  horizon::OfflineLook look;
  std::error_code ec;
  if (fs::exists(dir / "skin.png", ec)) look.skin = dir / "skin.png";
  if (fs::exists(dir / "cape.png", ec)) look.cape = dir / "cape.png";
  if (auto meta = util::read_file(dir / "profile.json")) {
    Json parsed = Json::parse(*meta, nullptr, false);
    if (parsed.is_object() && parsed.contains("model") && parsed["model"] == "slim") look.skin_model = "slim";
  }
  return look;
}

PlayInputs live_play_inputs() {
  PlayInputs in;
  in.data = util::data_dir();
  in.account = &account::context();
  in.settings = [] { return load_settings(); };
  in.default_server = [] { return brand::default_server(); };
  in.current_brand = [] { return brand::current_brand(); };
  in.builtin = brand::builtin();
  // The local server reports its port here once it can be run.
  in.local_server_port = [] { return std::optional<std::uint16_t>(); };
  in.check_update = [] { return app_update::check_for_update(); };
  in.offline_look = [data = in.data](std::uint64_t user_id) { return local_offline_look(data, user_id); };
  in.setup = live_setup_inputs();
  return in;
}

util::Status validate_server_address(std::string_view address) {
  const std::string_view a = util::trim(address);
  if (a.empty()) return util::error("Укажите адрес сервера");
  if (contains_white_space(a) || a.find('/') != std::string_view::npos)
    return util::error("Адрес пишется как host или host:port");
  const std::size_t colon = a.rfind(':');
  if (colon == std::string_view::npos) return {};
  if (colon == 0) return util::error(kBadPort);
  std::string_view port = a.substr(colon + 1);
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0)
    return util::error(kBadPort);
  return {};
}

CommandResult play_with(App& app, const Json& quick_arg, PlayInputs inputs) {
  auto quick = read_quick_play(quick_arg);
  if (!quick) return util::error("invalid args `quick` for command `play`: " + quick.error());

  LaunchRequest request;
  request.quick = std::move(*quick);
  {
    account::Context& ctx = *inputs.account;
    std::lock_guard lock = ctx.lock_session_guard();
    auto id = signed_in_id(ctx.session_locked(), ctx.user_id());
    if (!id) return util::error(kSignInFirst);
    request.user_id = *id;
    request.generation = ctx.generation();
  }
  if (horizon::is_game_running(app.state)) return util::error(kAlreadyRunning);
  Settings settings = inputs.settings();
  if (auto nickname = account::account_nickname(*inputs.account)) settings.nickname = *nickname;
  if (settings.nickname.empty()) return util::error(kNicknameFirst);
  auto server = inputs.default_server();
  if (!server) return std::move(server).take_error();
  if (request.quick && request.quick->is_server()) {
    if (auto accepted = check_quick_server(request.quick->value, *server, inputs); !accepted)
      return std::move(accepted).take_error();
  }
  if (auto admitted = begin_task(app.state); !admitted) return std::move(admitted).take_error();

  std::thread([&app, request = std::move(request), inputs = std::move(inputs)] {
    launch_task(app, request, inputs);
  }).detach();
  return Json(nullptr);
}

CommandResult play(App& app, const Args& args) { return play_with(app, args.object("quick"), live_play_inputs()); }

void launch_task(App& app, const LaunchRequest& request, const PlayInputs& inputs) {
  progress::Progress progress(app.shell, app.state.cancel, inputs.data / "launcher.log");
  Settings settings = inputs.settings();
  util::Result<std::shared_ptr<horizon::GameProcess>> game = util::error("");
  try {
    game = run_launch(app, request, inputs, progress, settings);
  } catch (const std::exception& e) {
    game = util::error(e.what());
  }
  if (game) app.state.game.set(*game);

  app.state.busy = false;
  if (!game) {
    progress.log("Ошибка: " + game.error());
    progress::emit_task_done(app.shell, "play", false, game.error());
    return;
  }
  horizon::emit_game_state(app.shell, {true, std::nullopt, horizon::kGameStarted, std::nullopt});
  progress::emit_task_done(app.shell, "play", true, "");
  if (settings.hide_on_launch) app.shell.window(WindowOp::Minimize);
}

CommandResult stop_game(App& app, const Args&) {
  horizon::stop_game(app.state);
  return Json(nullptr);
}

}  // namespace lib
