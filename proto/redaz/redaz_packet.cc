#include "proto/redaz/redaz_packet.h"

namespace qz::proto::redaz {

int32_t Redaz_Packet::hand_over(common::Memory_Block& kept, common::Memory_Block& out,
                                int32_t keep) {
  if (keep < 0) return -1;
  if (&kept == &out) return out.size();
  if (keep != 0 || !out.empty()) {
    if (!out.append(kept.start, static_cast<size_t>(kept.size()))) return -1;
    if (keep == 0) kept.release();
    return out.size();
  }
  // out is empty: its storage, if any, goes with the packet's and is freed.
  out.swap(kept);
  kept.release();
  return out.size();
}

}  // namespace qz::proto::redaz
