// Any bytes as a live data packet; the checks are in data_packet_fuzz.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/data_packet_fuzz.h"
#include "proto/redaz/redaz_live_data_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qz::fuzz::fuzz_data_packet<qz::proto::redaz::Redaz_Live_Data_Packet>(data, size);
}
