#include "common/platform/exclusive_port.h"

namespace qz::common::platform {

// A port is shared only by sockets that all ask for it; not asking is enough.
void claim_port_exclusively(boost::asio::ip::udp::socket&) {}

}  // namespace qz::common::platform
