// An application environment for tests: a given data directory and catalogue, the session
// kept in memory, and short waits for the account service.
#pragma once

#include <filesystem>
#include <memory>

#include "brand/brand.h"
#include "lib/app.h"
#include "lib/env.h"
#include "support/memory_store.h"

namespace testkit {

// `java_lock` (when set) stands for the built-in Minecraft digests. `opener` (when set)
// receives what the open commands hand to the desktop; without it they fail, so no test
// ever opens a window of another program. `services`: where the clients' files come from.
std::unique_ptr<lib::Env> make_env(const std::filesystem::path& data, brand::Brand builtin = {},
                                   lib::JavaLockSource java_lock = {}, lib::Opener opener = {},
                                   lib::Services services = {});

// An application around `shell` with make_env's environment.
inline std::unique_ptr<lib::App> make_app(util::Shell& shell, const std::filesystem::path& data,
                                          brand::Brand builtin = {}) {
  return std::make_unique<lib::App>(shell, make_env(data, std::move(builtin)));
}

class FakeMojang;

// An application whose catalogue holds one Java server ("j", chosen in the settings), with
// the manifest and every Minecraft file served by `mojang`, its data directory <home>/"data"
// and no other Minecraft folder to take files from.
std::unique_ptr<lib::App> make_java_app(util::Shell& shell, const std::filesystem::path& home, FakeMojang& mojang);

}  // namespace testkit
