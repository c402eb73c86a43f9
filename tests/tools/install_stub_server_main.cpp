// Installs the stub dedicated server into a data directory, for end-to-end runs of the real
// binary:  install_stub_server DATA [TAG [GAME_VERSION]]
// (the stub as the Horizon build TAG's "horizon-client", recorded with GAME_VERSION and
// selected in settings.json; see testkit::install_stub_server).
#include <iostream>

#include "support/stub_server.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: install_stub_server DATA [TAG [GAME_VERSION]]\n";
    return 2;
  }
  if (argc == 4) testkit::install_stub_server(argv[1], argv[2], argv[3]);
  else if (argc == 3) testkit::install_stub_server(argv[1], argv[2]);
  else testkit::install_stub_server(argv[1]);
  return 0;
}
