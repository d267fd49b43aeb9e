/*
 * Keeps a raw connection packet's bytes as received: from_mb copies them and records their count
 * as the size, and to_mb passes them on through hand_over.
 */
#include "proto/redaz/redaz_utcp_packet.h"

namespace qz::proto::redaz {

Redaz_UTCP_Packet::Redaz_UTCP_Packet() : Redaz_Packet(k_format_utcp) { bytes_.make_empty(); }

Redaz_UTCP_Packet::~Redaz_UTCP_Packet() { bytes_.release(); }

int32_t Redaz_UTCP_Packet::to_mb(common::Memory_Block& out, int32_t keep) {
  return hand_over(bytes_, out, keep);
}

int32_t Redaz_UTCP_Packet::from_mb(const char* bytes, int32_t length, uint32_t) {
  // Null bytes pass only with a zero length, and a negative length is refused.
  if (length < 0 || (bytes == nullptr && length != 0)) return -1;
  if (!bytes_.assign(bytes, static_cast<size_t>(length))) return -1;
  size_ = length;
  return 0;
}

std::string Redaz_UTCP_Packet::to_string(int32_t) {
  return format_text(format_) + ",size = " + std::to_string(size_);
}

}  // namespace qz::proto::redaz
