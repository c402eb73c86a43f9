// libFuzzer target for the page's texts that the open commands hand to the desktop: the
// input is read as a file path for open_file (against a small game folder made once, with
// a link pointing out of it and one pointing in) and as a link for open_url. Whatever
// reaches the opener must be a "file://" URI of a regular file inside the game folder with
// an allowed type, or an "https://" link; the opener only records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/open_commands.h"
#include "platform/opener.h"

namespace fs = std::filesystem;

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// A fixed place, so the seeds can name its files:
// /tmp/cubrel-open-fuzz/{game/{a.txt,b.sh,logs/latest.log,in.txt -> ../out.txt,x.log -> b.sh},out.txt}
fs::path game_folder() {
  static const fs::path game = [] {
    const fs::path root = "/tmp/cubrel-open-fuzz";
    fs::create_directories(root / "game/logs");
    for (const char* name : {"game/a.txt", "game/b.sh", "game/logs/latest.log", "out.txt"}) {
      std::FILE* f = std::fopen((root / name).c_str(), "w");
      if (f) std::fclose(f);
    }
    std::error_code ec;
    fs::create_symlink("../out.txt", root / "game/in.txt", ec);
    fs::create_symlink("b.sh", root / "game/x.log", ec);
    return fs::canonical(root / "game");
  }();
  return game;
}

bool allowed_type(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".txt" || ext == ".log" || ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const fs::path game = game_folder();

  std::string handed;
  const lib::Opener record = [&handed](const std::string& uri) -> util::Status {
    handed = uri;
    return {};
  };
  if (lib::open_file_in(game, input, record).ok()) {
    // The URI is one of a file below the game folder, by the resolved path.
    const fs::path file = fs::canonical(input);
    require(handed == platform::file_uri(file).value());
    require(fs::is_regular_file(file) && allowed_type(file));
    require(file.string().starts_with(game.string() + "/"));
  } else {
    require(handed.empty());
  }

  handed.clear();
  if (lib::open_url_with(input, record).ok()) require(handed == input && input.starts_with("https://"));
  else require(handed.empty());
  return 0;
}
