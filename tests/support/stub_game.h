// The stand-in game client (tests/support/stub_game): where it is, how a test scripts it
// and how it is served as the Java runtime's "bin/java" by the fake Mojang service.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fake_mojang.h"

namespace testkit {

std::filesystem::path stub_game_path();

// Writes the control file: one "key=value" step per entry (see the program's header).
void write_stub_control(const std::filesystem::path& file, const std::vector<std::string>& steps);

// What the stub game recorded of its start.
struct StubRecord {
  std::vector<std::string> args;  // without the program
  std::map<std::string, std::string> env;
};
StubRecord read_stub_record(const std::filesystem::path& file);

// Serves the stub game's bytes as the runtime's "bin/java", with the manifest's digest.
void serve_stub_game_as_java(FakeMojang& mojang);

}  // namespace testkit
