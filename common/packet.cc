#include "common/packet.h"

namespace qz::common {

Packet::~Packet() = default;

}  // namespace qz::common
