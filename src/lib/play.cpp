/*
 * Checks that a game launch may begin and then runs it as a task. `play_with` checks, in order,
 * the quick-play argument, the signed-in user and sign-in generation (read under the session
 * lock), that no game runs, the nickname, the default server and any server target of quick play.
 * Only then does it take the task lease and start `launch_task`. The task runs `launch_steps`
 * through `run_launch_steps`, which undoes finished steps in reverse when a step fails or the
 * launch is cancelled, then publishes the game, finishes the lease and marks the game started. The
 * request's user id and generation tie every later step to the sign-in that `play` saw.
 */
#include "lib/play.h"

#include <charconv>
#include <exception>

#include "account/api.h"
#include "account/nickname.h"
#include "account/profile_files.h"
#include "account/session.h"
#include "brand/current.h"
#include "game/game_log.h"
#include "game/game_watch.h"
#include "lib/game_client.h"
#include "lib/server_gate.h"
#include "lib/servers_dat.h"
#include "progress/progress.h"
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

// Walks the text one UTF-8 sequence at a time, taking each length from the lead byte, and reports
// whether any sequence trims to nothing. Example: in "a b" the one-byte piece " " trims to empty,
// so the answer is true. A stray continuation byte counts as a one-byte piece.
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
  // Unsigned and non-negative signed JSON integers both give an id; negative numbers,
  // floating-point numbers and other types give nothing.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// A session counts only with an object user, a non-empty token, and a non-zero user id equal to
// the context's current user id; any mismatch reads as signed out. The caller holds the session
// lock.
std::optional<std::uint64_t> signed_in_id(const account::Session& session, std::uint64_t current_id) {
  if (!session.user.is_object() || session.access_token.empty()) return std::nullopt;
  auto id = session.user.contains("id") ? account_id(session.user["id"]) : std::nullopt;
  if (!id || *id == 0 || *id != current_id) return std::nullopt;
  return id;
}

// The running local server's join address ("127.0.0.1:{port}" or "localhost:{port}") in an
// administrator build, while the chosen server's client is the one the local server runs
// (Horizon): the panel joins the local server by that address, whichever server of that
// client is chosen. With the other client chosen the launch would start it against the
// local server.
bool is_local_server_target(const std::string& target, const brand::BrandServer& chosen, const PlayInputs& inputs) {
  if (!inputs.builtin.admin || !inputs.local_server_port || &client_of(chosen) != &horizon_client()) return false;
  const auto port = inputs.local_server_port();
  if (!port) return false;
  const std::string p = std::to_string(*port);
  return target == "127.0.0.1:" + p || target == "localhost:" + p;
}

// The local server's address passes first, because it never equals the chosen server's address.
// Any other target must be exactly the chosen server's address, well formed, and accepted by a
// gate built from the same inputs.
util::Status check_quick_server(const std::string& target, const brand::BrandServer& chosen,
                                const PlayInputs& inputs) {
  if (is_local_server_target(target, chosen, inputs)) return {};
  if (target != chosen.address) return util::error(util::ErrorKind::Refused, kServerChangedChoose);
  if (auto valid = validate_server_address(target); !valid) return valid;
  const ServerGate gate{inputs.builtin.admin, inputs.local_server_port, inputs.current_brand};
  if (gate.accepts(target)) return {};
  return util::error(util::ErrorKind::Refused, kOnlyOurServers);
}

// Step 6: the account service confirms the session; answers the confirmed nickname.
util::Result<std::string> confirm_session(account::Context& ctx, const LaunchRequest& request) {
  // The request goes out under the request's generation, and the session lock is taken only after
  // the reply arrives, so no lock is held across the network call.
  auto reply = account::api_request(ctx, request.generation, "GET", "/auth/me");
  if (!reply) return std::move(reply).take_error();
  std::optional<Json> parsed = util::parse_json_quietly(reply->body);
  if (!parsed) return util::error(util::ErrorKind::Network, account::kBadReply);
  Json& body = *parsed;

  // From here the session lock is held. The reply counts only if the context still has the
  // generation and user that `play` saw, and the returned id equals that user. A reply without
  // data or without an id fails this test, so `data` is non-null below.
  std::lock_guard lock = ctx.lock_session_guard();
  const Json* data = body.is_object() && body.contains("data") ? &body["data"] : nullptr;
  std::optional<std::uint64_t> id;
  if (data && data->is_object() && data->contains("id")) id = account_id((*data)["id"]);
  if (request.generation != ctx.generation() || request.user_id != ctx.user_id() || id != request.user_id)
    return util::error(util::ErrorKind::Refused, kSessionChangedSignIn);
  if (!data->contains("nickname") || !(*data)["nickname"].is_string())
    return util::error(util::ErrorKind::Network, account::kBadAccount);
  const std::string nickname = (*data)["nickname"].get<std::string>();
  if (auto valid = account::validate_nickname(nickname); !valid) return std::move(valid).take_error();
  // The confirmed nickname goes into the session's user object, which is made an object first if
  // needed; it is written only when it differs from the stored one.
  Json& user = ctx.session_locked().user;
  if (!user.is_object()) user = Json::object();
  if (!(user.contains("nickname") && user["nickname"] == nickname)) user["nickname"] = nickname;
  return nickname;
}

// An available update refuses the launch, a failed check fails it, and no update lets it go on.
util::Status update_step(Launch& l) {
  // The launch's cancel ends the check at once.
  auto update = l.inputs.check_update([&l] { return l.progress.is_cancelled(); });
  if (!update) return std::move(update).take_error();
  if (*update) return util::error(util::ErrorKind::Refused, kUpdateFirst);
  return {};
}

util::Status install_step(Launch& l) {
  // The installed build kept here is what the server re-check compares against and what the start
  // step launches.
  auto installed = run_setup(l.state, l.progress, false, std::nullopt, l.inputs.setup);
  if (!installed) return std::move(installed).take_error();
  l.build = std::move(installed).value();
  l.progress.report(progress::ProgressEvent::from_strs("launch", "Запуск игры", "Открываю окно игры…", std::nullopt));
  return {};
}

util::Status session_step(Launch& l) {
  // Settings are reloaded here, so the launch uses what is stored now, with the nickname the
  // account service confirms in place of the stored one.
  l.settings = l.inputs.settings();
  auto nickname = confirm_session(*l.inputs.account, l.request);
  if (!nickname) return std::move(nickname).take_error();
  l.settings.nickname = *nickname;
  return {};
}

util::Status server_step(Launch& l) {
  auto server = l.inputs.default_server();
  if (!server) return std::move(server).take_error();
  const GameClient& client = client_of(*server);
  // The default server is fetched again. If its version or client no longer fits the installed
  // build, or a server quick-play target no longer matches it (the local server's address
  // excepted), the launch stops rather than join a different server.
  if (server->version != l.build->minecraft || !client.owns(*l.build))
    return util::error(util::ErrorKind::Refused, kServerKindChanged);
  if (l.request.quick && l.request.quick->is_server() && l.request.quick->value != server->address &&
      !is_local_server_target(l.request.quick->value, *server, l.inputs))
    return util::error(util::ErrorKind::Refused, kServerChangedRetry);
  l.server = std::move(server).value();
  return {};
}

util::Status servers_dat_step(Launch& l) {
  // With other servers allowed, servers.dat is left as it is; otherwise it is written with the
  // current brand's servers into the chosen client's game directory.
  if (l.inputs.builtin.allow_other_servers) return {};
  const fs::path game_dir = client_of(*l.server).game_dir(l.inputs.data);
  return write_servers_dat(game_dir, l.inputs.current_brand().servers);
}

util::Status start_step(Launch& l) {
  util::Shell& shell = *l.inputs.shell;
  // The look and the thread starter are filled in after construction. The game log starts on the
  // same thread starter, and a missing log means the launcher is closing. The callbacks hold the
  // log by shared pointer, so it lives as long as the game can send lines or its exit.
  StartRun run{l.inputs.data, *l.build, game_options(l.settings), l.request.quick, {}, nullptr, nullptr};
  run.look = l.inputs.offline_look(l.request.user_id);
  run.start_thread = l.inputs.start_thread;
  std::shared_ptr<game::GameLog> log = game::GameLog::start(shell, l.inputs.start_thread);
  if (!log) return util::error(util::ErrorKind::Cancelled, "Лаунчер закрывается");
  run.on_line = [log](std::string_view line) { log->line(line); };
  run.on_exit = [log](std::optional<int> code, std::optional<std::string> crash) {
    log->report_exit(code, std::move(crash));
  };
  auto game = client_of(*l.server).start(run);
  if (!game) return std::move(game).take_error();
  l.game = std::move(game).value();
  return {};
}

// A game started by a launch that fails afterwards is not left running unwatched.
void stop_started_game(Launch& l) {
  // Kills the started child process; this is the undo of the start step.
  if (l.game) l.game->child().kill();
}

}  // namespace

// Skin and cape paths are set only when their files exist, and an error while checking counts as
// absent. The skin model comes from the profile's metadata.
game::OfflineLook local_offline_look(const fs::path& data, std::uint64_t user_id) {
  const fs::path dir = account::profile_dir(data, user_id);
  game::OfflineLook look;
  std::error_code ec;
  if (fs::exists(account::profile_skin_path(dir), ec)) look.skin = account::profile_skin_path(dir);
  if (fs::exists(account::profile_cape_path(dir), ec)) look.cape = account::profile_cape_path(dir);
  look.skin_model = account::local_skin_model(account::read_profile_meta(dir));
  return look;
}

// The order matters: the build is installed before the server re-check compares against it, the
// session is confirmed before the settings feed the start, and servers.dat is written before the
// client starts.
const std::vector<LaunchStep>& launch_steps() {
  static const std::vector<LaunchStep> steps = {
      {"update check", update_step, nullptr},
      {"installation", install_step, nullptr},
      {"session check", session_step, nullptr},
      {"server re-check", server_step, nullptr},
      {"servers.dat", servers_dat_step, nullptr},
      {"start", start_step, stop_started_game},
  };
  return steps;
}

util::Status run_launch_steps(Launch& launch, const std::vector<LaunchStep>& steps) {
  std::vector<const LaunchStep*> done;
  for (const LaunchStep& step : steps) {
    // The cancel flag is checked before each step, so a cancelled launch runs no further step and
    // undoes the finished ones just as a failure would.
    util::Status outcome = launch.progress.is_cancelled() ? util::Status(util::cancelled()) : step.run(launch);
    if (!outcome) {
      // Undo runs newest first and only over steps that succeeded; the failing step itself is not
      // undone.
      for (auto it = done.rbegin(); it != done.rend(); ++it)
        if ((*it)->undo) (*it)->undo(launch);
      return outcome;
    }
    done.push_back(&step);
  }
  return {};
}

PlayInputs play_inputs(App& app) {
  Env& env = app.env();
  PlayInputs in;
  // Each function reads state through the environment at the moment it is called, so the checks in
  // `play` and the steps of the launch may see different settings or catalogues.
  in.shell = &app.shell;
  in.data = env.data();
  in.account = &env.account();
  in.settings = [&env] { return env.settings().load(); };
  in.default_server = [&env] { return env.catalogue().fetch_default_server(env.settings().load()); };
  in.current_brand = [&env] { return env.catalogue().fetch_current(); };
  in.builtin = env.builtin();
  in.local_server_port = [&app] { return local_server_port(app); };
  in.check_update = [&env](const app_update::Cancelled& cancelled) { return env.updater().check_for_update(cancelled); };
  in.offline_look = [data = in.data](std::uint64_t user_id) { return local_offline_look(data, user_id); };
  in.setup = setup_inputs(env);
  return in;
}

util::Status validate_server_address(std::string_view address) {
  // Trims first, then rejects any whitespace sequence and any slash. The last colon splits off the
  // port, which may carry one leading plus and must parse fully to 1..65535. Examples:
  // "host:25565" and "host:+80" pass, "host" without a colon passes, while "host:", "host:0",
  // "host:70000" (overflow) and ":25565" fail.
  const std::string_view a = util::trim(address);
  if (a.empty()) return util::error(util::ErrorKind::BadInput, "Укажите адрес сервера");
  if (contains_white_space(a) || a.find('/') != std::string_view::npos)
    return util::error(util::ErrorKind::BadInput, "Адрес пишется как host или host:port");
  const std::size_t colon = a.rfind(':');
  if (colon == std::string_view::npos) return {};
  if (colon == 0) return util::error(util::ErrorKind::BadInput, kBadPort);
  std::string_view port = a.substr(colon + 1);
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0)
    return util::error(util::ErrorKind::BadInput, kBadPort);
  return {};
}

CommandResult play_with(App& app, const Json& quick_arg, PlayInputs inputs) {
  // A malformed quick-play argument is refused with the same wording the router uses for argument
  // errors.
  auto quick = game::read_quick_play(quick_arg);
  if (!quick)
    return util::error(util::ErrorKind::BadInput, "invalid args `quick` for command `play`: " + quick.error());

  LaunchRequest request;
  request.quick = std::move(*quick);
  {
    account::Context& ctx = *inputs.account;
    std::lock_guard lock = ctx.lock_session_guard();
    auto id = signed_in_id(ctx.session_locked(), ctx.user_id());
    if (!id) return util::error(util::ErrorKind::Refused, kSignInFirst);
    request.user_id = *id;
    request.generation = ctx.generation();
  }
  // These checks run before the lease is taken, so a refused play leaves the task slot free.
  if (app.state.game.running()) return util::error(util::ErrorKind::Refused, kAlreadyRunning);
  Settings settings = with_account_nickname(inputs.settings(), *inputs.account);
  // A launch without a nickname stops here, before any network work.
  if (settings.nickname.empty()) return util::error(util::ErrorKind::Refused, kNicknameFirst);
  auto server = inputs.default_server();
  if (!server) return std::move(server).take_error();
  if (request.quick && request.quick->is_server()) {
    if (auto accepted = check_quick_server(request.quick->value, *server, inputs); !accepted)
      return std::move(accepted).take_error();
  }
  // Only one task holds the lease at a time; a busy slot answers with its error. A missing shell
  // or thread starter falls back to the application's own.
  auto lease = app.state.task.try_begin();
  if (!lease) return std::move(lease).take_error();
  if (!inputs.shell) inputs.shell = &app.shell;
  if (!inputs.start_thread) inputs.start_thread = [&app](auto body) { return app.tasks.start(std::move(body)); };
  // The task keeps its own copies of the request and inputs. `play` answers null at once, and the
  // launch outcome reaches the page later.
  auto started = start_task(app, std::move(lease).value(), "play",
                            [&app, request = std::move(request), inputs = std::move(inputs)](TaskLease& lease, std::stop_token) {
                              return launch_task(app, lease, request, inputs);
                            });
  if (!started) return std::move(started).take_error();
  return Json(nullptr);
}

CommandResult play(App& app, const Args& args) { return play_with(app, args.object("quick"), play_inputs(app)); }

util::Status launch_task(App& app, TaskLease& lease, const LaunchRequest& request, const PlayInputs& inputs) {
  // Progress reports to the shell, follows the task's cancel flag and logs to launcher.log in the
  // data directory.
  progress::Progress progress(app.shell, app.state.task.cancel_flag(), inputs.data / "launcher.log");
  Launch launch{request, inputs, app.state, progress, inputs.settings(), std::nullopt, std::nullopt, nullptr};
  if (auto launched = run_launch_steps(launch, launch_steps()); !launched) return launched;

  // Published before anyone can hear of its end: the exit waiter waits for mark_started.
  app.state.game.set(launch.game);
  lease.finish({}, [&] {
    game::emit_game_state(app.shell, {true, std::nullopt, game::kGameStarted, std::nullopt});
  });
  // The window is minimized only after the lease has finished, and the game is marked started
  // last, which lets its exit waiter report the end.
  if (launch.settings.hide_on_launch) app.shell.window(WindowOp::Minimize);
  launch.game->mark_started();
  return {};
}

CommandResult stop_game(App& app, const Args&) {
  // Answers null whether or not a game was running.
  app.state.game.stop();
  return Json(nullptr);
}

}  // namespace lib
