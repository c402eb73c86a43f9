/*
 * Builds the Horizon client's command line from the game settings and the build's research lock,
 * and its environment from the current one plus the offline look. It then starts the client from
 * the build folder with the game directory as working directory and piped output. The result is
 * handed to the game's output readers. split_extra_args, and the white-space test it relies on,
 * turn the free-text extra arguments into separate words that go last on the command line.
 */
#include "horizon/launch.h"

#include "util/process.h"
#include "util/unicode.h"
#include "versions/paths.h"
#include "versions/research_lock.h"

namespace fs = std::filesystem;

namespace horizon {

namespace {

// Resources version used when the build's research lock cannot be read.
constexpr const char* kDefaultResources = "26.3";

std::string text(const fs::path& path) { return util::utf8_lossy(path.string()); }

// The length of the scalar value at `i` when it is white space, else 0.
std::size_t space_width_at(std::string_view s, std::size_t i) {
  // The length comes from the lead byte alone: 0xf0 and up is 4, 0xe0 and up is 3, 0xc0 and up is
  // 2, anything else (ASCII or a stray continuation byte) is 1.
  std::size_t len = 1;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 >= 0xf0) len = 4;
  else if (b0 >= 0xe0) len = 3;
  else if (b0 >= 0xc0) len = 2;
  // A sequence cut off by the end of the text is never white space. For example, a lead byte 0xe2
  // one byte before the end gives 0.
  if (i + len > s.size()) return 0;
  const std::string_view piece = s.substr(i, len);
  // A piece that trim reduces to nothing is white space, so a space gives 1 and a multi-byte blank
  // gives its full length.
  return util::trim(piece).empty() ? len : 0;
}

}  // namespace

std::vector<std::string> split_extra_args(std::string_view s) {
  std::vector<std::string> words;
  // An empty optional means no word has started. This keeps an empty quoted group as a real
  // argument: a "" b gives {"a", "", "b"}.
  std::optional<std::string> word;
  char quote = 0;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    // Inside a group every byte is kept, blanks too, and only the opening quote character closes
    // it, so 'say "hi"' keeps its double quotes.
    if (quote) {
      if (c == quote) quote = 0;
      else word->push_back(c);
      ++i;
      continue;
    }
    if (const std::size_t blank = space_width_at(s, i)) {
      if (word) words.push_back(std::move(*word));
      word.reset();
      i += blank;
      continue;
    }
    if (!word) word.emplace();
    // A quote opens a group inside the current word rather than a new word: ab"c d"e gives the one
    // word "abc de".
    if (c == '"' || c == '\'') quote = c;
    else word->push_back(c);
    ++i;
  }
  // An unclosed group ends here, and its word is still kept.
  if (word) words.push_back(std::move(*word));
  return words;
}

std::vector<std::string> horizon_arguments(const fs::path& data, std::string_view tag, const game::GameOptions& settings,
                                           const std::optional<game::QuickPlay>& quick) {
  const fs::path build = versions::version_dir(data, tag);
  auto lock = versions::read_research_lock(build);
  const std::string version = lock ? lock->version : kDefaultResources;
  const fs::path resources = build / ".local" / "horizon-client" / version;
  const std::string game = text(versions::horizon_game_dir(data));

  // The game directory is passed both as --game-dir and as --home.
  std::vector<std::string> args = {"--resources", text(resources), "--game-dir", game, "--home", game,
                                   "--width", std::to_string(settings.width), "--height",
                                   std::to_string(settings.height)};
  if (settings.fullscreen) args.push_back("--fullscreen");
  if (!settings.nickname.empty()) args.insert(args.end(), {"--name", settings.nickname});
  // A render distance of 0 leaves the option out.
  if (settings.render_distance != 0)
    args.insert(args.end(), {"--render-distance", std::to_string(settings.render_distance)});
  if (quick && quick->is_world()) args.insert(args.end(), {"--quickPlaySingleplayer", quick->value});
  if (quick && quick->is_server()) args.insert(args.end(), {"--quickPlayMultiplayer", quick->value});
  // Extra arguments come after all generated ones.
  for (std::string& word : split_extra_args(settings.extra_args)) args.push_back(std::move(word));
  return args;
}

// env is taken by value and the changed copy is returned.
std::map<std::string, std::string> horizon_environment(std::map<std::string, std::string> env,
                                                       const fs::path& game_dir, const game::OfflineLook& look) {
  env["HORIZON_HOME"] = text(game_dir);
  env.erase("HORIZON_LAUNCHER_EXE");
  if (look.skin) {
    env["HORIZON_OFFLINE_SKIN"] = text(*look.skin);
    // The skin model is set only together with a skin.
    env["HORIZON_OFFLINE_SKIN_MODEL"] = look.skin_model;
  }
  if (look.cape) env["HORIZON_OFFLINE_CAPE"] = text(*look.cape);
  return env;
}

util::Result<std::shared_ptr<game::GameProcess>> launch_horizon(const fs::path& data, std::string_view tag,
                                                          const game::GameOptions& settings,
                                                          const std::optional<game::QuickPlay>& quick,
                                                          const game::OfflineLook& look, game::LineHandler on_line,
                                                          game::ExitHandler on_exit,
                                                          const util::ThreadStarter& start_thread) {
  const fs::path game = versions::horizon_game_dir(data);
  std::error_code ec;
  fs::create_directories(game, ec);
  if (ec) return util::error(util::ErrorKind::Io, game.string() + ": " + ec.message());

  const std::vector<std::string> args = horizon_arguments(data, tag, settings, quick);
  std::string joined;
  // The words are joined with single spaces and no quoting, for the log line only; argv itself
  // keeps them separate.
  for (const std::string& arg : args) joined += (joined.empty() ? "" : " ") + arg;
  if (on_line) on_line("Запуск: horizon-client " + joined);

  util::SpawnOptions options;
  // argv[0] is the build's client binary, followed by the arguments.
  options.argv = {versions::horizon_client_path(data, tag).string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.out = util::Stdio::Pipe;
  options.err = util::Stdio::Pipe;
  options.cwd = game;
  options.env = horizon_environment(util::current_environment(), game, look);
  auto child = util::Child::spawn(options);
  if (!child) {
    const std::string prefix = options.argv.front() + ": ";
    const std::string& e = child.error();
    // A spawn error starting with "<program>: " loses that prefix, so only the system text follows
    // "Не запустить игру: ".
    return util::error(child.kind(), "Не запустить игру: " +
                                         (e.rfind(prefix, 0) == 0 ? e.substr(prefix.size()) : e));
  }
  return game::spawn_game_output_readers(*child, std::move(on_line), std::move(on_exit), start_thread);
}

}  // namespace horizon
