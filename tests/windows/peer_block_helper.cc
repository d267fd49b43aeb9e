// A second process for the shared-block test:
//   peer_block_helper <block name> <settings key>
// Opens the block, expects it seeded already with the first process's port
// and hint, writes the proxy heartbeat field, and exits 0, or 1 with the
// reason on standard error.
#include <cstdio>
#include <string>

#include "svc/tov/peer_block.h"
#include "svc/tov/peer_block_layout.h"

int main(int argc, char** argv) {
  using qz::svc::tov::Peer_Block;
  namespace peer = qz::svc::tov::peer;
  if (argc != 3) return 2;
  Peer_Block::Options options;
  options.name = argv[1];
  options.settings_key = argv[2];
  Peer_Block block(options);
  const int32_t opened = block.open();
  if (opened != 0) {
    std::fprintf(stderr, "open gave %d, not 0 (seeded already)\n", opened);
    return 1;
  }
  if (block.get(peer::k_kvd_port, 2) != 4321 || block.get(peer::k_proxy_pac_hint, 4) != 11) {
    std::fprintf(stderr, "the first process's fields are not there\n");
    return 1;
  }
  block.put(peer::k_proxy_heartbeat, 0x1122334455667788u, 8);
  return 0;
}
