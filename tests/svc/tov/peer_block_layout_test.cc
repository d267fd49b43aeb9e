// The shared block is read and written by other programs of the client: each
// field's offset is a fixed number, so it is checked against the number and
// not against another constant.
#include "svc/tov/peer_block_layout.h"

#include <gtest/gtest.h>

namespace qz::svc::tov {
namespace {

// Pins every offset and size of the shared peer block to a literal number, and pins each of the
// four text lists to its offset, width and text limit. The first table pairs each constant with
// the number the other programs expect. Its loop names the field on failure, so a single run
// points at whichever field moved. The second table checks the List_Field records used by the
// block's list readers and writers. In each of them the text limit is two less than the width,
// which leaves room for the two zero bytes that end a list.
TEST(Peer_Block_Layout, FieldsSitAtTheirFixedOffsets) {
  static const struct {
    const char* field;
    size_t offset;
    size_t expected;
  } k_fields[] = {
      {"proxy heartbeat", peer::k_proxy_heartbeat, 0},
      {"acceleration method", peer::k_acc_method, 8},
      {"second proxy port", peer::k_proxy_port2, 14},
      {"proxy port", peer::k_proxy_port, 16},
      {"proxy version", peer::k_proxy_version, 18},
      {"seeding process id", peer::k_seed_pid, 26},
      {"block length", peer::k_length, 30},
      {"process id", peer::k_pid, 34},
      {"downloads in total", peer::k_download_total, 42},
      {"active downloads", peer::k_download_active, 46},
      {"bytes in total", peer::k_byte_total, 50},
      {"bytes downloaded", peer::k_byte_download, 58},
      {"download bit rate", peer::k_download_bitrate, 66},
      {"upload bit rate", peer::k_upload_bitrate, 70},
      {"network indicator", peer::k_net, 74},
      {"region number", peer::k_region_number, 78},
      {"region code", peer::k_region_code, 80},
      {"peer identifier", peer::k_peer_id, 88},
      {"local address", peer::k_local_ip, 108},
      {"site keywords and domains", peer::k_kvd_iden, 172},
      {"host path", peer::k_kvd_path, 300},
      {"service heartbeat", peer::k_kvd_timestamp, 820},
      {"service TCP port", peer::k_kvd_port, 828},
      {"host process id", peer::k_kvd_pid, 830},
      {"service datagram port", peer::k_kvd_udp_port, 834},
      {"host version", peer::k_kvd_version, 836},
      {"proxy traffic hint", peer::k_proxy_traffic_hint, 962},
      {"notify window", peer::k_notify_wnd, 966},
      {"notify message", peer::k_notify_message, 970},
      {"proxy PAC hint", peer::k_proxy_pac_hint, 974},
      {"media extensions", peer::k_pac_format, 978},
      {"site keywords", peer::k_pac_domain, 1010},
      {"refused domains", peer::k_pac_domain_refuse, 1266},
      {"start-stub hint", peer::k_start_stub_hint, 1522},
      {"next start-stub try", peer::k_next_try_start_stub, 1526},
      {"start-stub interval", peer::k_start_stub_timeval, 1530},
      {"settings read", peer::k_settings_read, 1534},
      // Sizes that place the fields after them.
      {"block size", peer::k_block_size, 4096},
      {"peer identifier bytes", peer::k_peer_id_size, 20},
      {"host path units", peer::k_kvd_path_units, 260},
  };
  // Each row is checked on its own, so one wrong constant does not hide the rows after it. The
  // readable field name is streamed into the failure message.
  for (const auto& f : k_fields) EXPECT_EQ(f.offset, f.expected) << f.field;

  // The list offsets repeat the field offsets above and tile the block. Site keywords and domains
  // start at 172 and run 128 bytes to 300, where the host path begins. Refused domains start at
  // 1266 and run 256 bytes to 1522, where the start-stub hint begins.
  static const struct {
    const char* field;
    peer::List_Field list;
    size_t offset;
    size_t width;
    size_t text_limit;
  } k_lists[] = {
      {"site keywords and domains", peer::k_list_kvd_iden, 172, 128, 126},
      {"media extensions", peer::k_list_pac_format, 978, 32, 30},
      {"site keywords", peer::k_list_pac_domain, 1010, 256, 254},
      {"refused domains", peer::k_list_pac_domain_refuse, 1266, 256, 254},
  };
  for (const auto& l : k_lists) {
    // Offset, width and limit are checked separately, so a record that is wrong in one part
    // reports only that part.
    EXPECT_EQ(l.list.offset, l.offset) << l.field;
    EXPECT_EQ(l.list.width, l.width) << l.field;
    EXPECT_EQ(l.list.text_limit, l.text_limit) << l.field;
  }
}

}  // namespace
}  // namespace qz::svc::tov
