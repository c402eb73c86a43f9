// The application context: everything the shell is started with, compiled into the program
// (the window "main", the page's files and its security policy). Built once at start-up on a
// thread of its own with an 8 MiB stack, then read-only.
#pragma once

#include <string>

#include "shell/assets.h"
#include "util/result.h"

namespace shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Cubrel";
  int width = 1180;
  int height = 720;
  int min_width = 980;
  int min_height = 620;
  bool centred = true;
  bool visible = false;  // the page shows the window once it has drawn itself
  std::string url = std::string(kAppOrigin) + std::string(kIndexPath);
};

struct AppContext {
  WindowConfig window;
  AssetTable assets{embedded_files()};
  std::string policy;  // sent with the markup
};

// Builds the context on a thread with an 8 MiB stack and waits for it.
util::Result<AppContext> build_context();

}  // namespace shell
