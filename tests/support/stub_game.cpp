/*
 * Locates the stub game program, writes its control file, parses the record it leaves, and
 * publishes its bytes as the fake Mojang runtime's java.
 */
#include "support/stub_game.h"

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "util/digest.h"

namespace testkit {

std::filesystem::path stub_game_path() { return CUBREL_STUB_GAME; }

void write_stub_control(const std::filesystem::path& file, const std::vector<std::string>& steps) {
  std::string text;
  for (const std::string& step : steps) text += step + "\n";
  write_file(file, text);
}

StubRecord read_stub_record(const std::filesystem::path& file) {
  StubRecord record;
  std::istringstream in(slurp(file));
  std::string line;
  if (!std::getline(in, line)) return record;
  // The first line gives the argument count, and that many lines follow as arguments; each later
  // line splits at its first '=', so environment values may contain '='.
  for (int n = std::stoi(line); n > 0 && std::getline(in, line); --n) record.args.push_back(line);
  while (std::getline(in, line)) {
    if (const size_t eq = line.find('='); eq != std::string::npos) record.env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return record;
}

void serve_stub_game_as_java(FakeMojang& mojang) {
  const std::string bytes = slurp(stub_game_path());
  mojang.put("/runtime/bin/java", bytes);
  auto& raw = mojang.runtime_manifest["files"]["bin/java"]["downloads"]["raw"];
  // The digest and size are taken from the served bytes, and publish is called only after both
  // manifest edits.
  raw["sha1"] = util::sha1_hex(bytes);
  raw["size"] = bytes.size();
  mojang.publish();
}

}  // namespace testkit
