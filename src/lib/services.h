// Where the game clients fetch their files from: Mojang's services and the Horizon release
// mirror. The application's are the real ones; a test build's environment may point them at
// loopback peers. Plain values, copied into each setup.
#pragma once

#include <string>

#include "horizon/release_mirror.h"
#include "mojang/endpoints.h"
#include "net/installer_client.h"

namespace lib {

struct Services {
  mojang::Endpoints mojang;
  std::string mirror_api{horizon::kMirrorApiBase};
  // The client of the mirror's documents (the release document and its checksum list);
  // tests shorten its waits.
  net::ClientConfig mirror_client = net::document_client();
};

}  // namespace lib
