// Byte layout of the peer shared block: 4096 bytes, packed, little-endian.
// Each process of the client writes its own fields and reads the others'.
//
//    0 u64  proxy heartbeat (s)      300 260*u16 host path, UTF-16
//    8 u32  acceleration method      820 u64  service heartbeat (s)
//   14 u16  second proxy port        828 u16  service TCP port
//   16 u16  proxy port               830 u32  host process id
//   18 4*u16 proxy version           834 u16  service datagram port
//   26 u32  seeding process id       836 4*u16 host version
//   30 u32  block length (4096)      962 u32  proxy traffic hint
//   34 u64  a process id             966 u32  notify window
//   42 u32  downloads in total       970 u32  notify message
//   46 u32  active downloads         974 u32  proxy PAC hint
//   50 u64  bytes in total           978 32B  list: media file extensions
//   58 u64  bytes downloaded        1010 256B list: video-site keywords
//   66 u32  download bit rate       1266 256B list: refused domains
//   70 u32  upload bit rate         1522 u32  start-stub hint
//   74 u32  network indicator       1526 u32  next time to try the stub
//   78 u16  region number           1530 u32  start-stub interval (ms)
//   80 u64  region code             1534 u32  1 once the settings were read
//   88 20B  peer identifier
//  108 4*u16 local IPv4 address
//  172 128B list: video-site keywords and domains
//
// Lists are "|"-separated texts stored with every "|" as a zero byte and two
// zero bytes after the last character.
#pragma once

#include <cstddef>

namespace qz::svc::tov::peer {

constexpr size_t k_block_size = 4096;

constexpr size_t k_proxy_heartbeat = 0;
constexpr size_t k_acc_method = 8;
constexpr size_t k_proxy_port2 = 14;
constexpr size_t k_proxy_port = 16;
constexpr size_t k_proxy_version = 18;
constexpr size_t k_seed_pid = 26;
constexpr size_t k_length = 30;
constexpr size_t k_pid = 34;
constexpr size_t k_download_total = 42;
constexpr size_t k_download_active = 46;
constexpr size_t k_byte_total = 50;
constexpr size_t k_byte_download = 58;
constexpr size_t k_download_bitrate = 66;
constexpr size_t k_upload_bitrate = 70;
constexpr size_t k_net = 74;
constexpr size_t k_region_number = 78;
constexpr size_t k_region_code = 80;
constexpr size_t k_peer_id = 88;
constexpr size_t k_peer_id_size = 20;
constexpr size_t k_local_ip = 108;
constexpr size_t k_kvd_iden = 172;
constexpr size_t k_kvd_path = 300;
constexpr size_t k_kvd_path_units = 260;
constexpr size_t k_kvd_timestamp = 820;
constexpr size_t k_kvd_port = 828;
constexpr size_t k_kvd_pid = 830;
constexpr size_t k_kvd_udp_port = 834;
constexpr size_t k_kvd_version = 836;
constexpr size_t k_proxy_traffic_hint = 962;
constexpr size_t k_notify_wnd = 966;
constexpr size_t k_notify_message = 970;
constexpr size_t k_proxy_pac_hint = 974;
constexpr size_t k_pac_format = 978;
constexpr size_t k_pac_domain = 1010;
constexpr size_t k_pac_domain_refuse = 1266;
constexpr size_t k_start_stub_hint = 1522;
constexpr size_t k_next_try_start_stub = 1526;
constexpr size_t k_start_stub_timeval = 1530;
constexpr size_t k_settings_read = 1534;

// A list field: where it starts, its width, and how many characters of text
// it takes (the rest holds the two closing zero bytes).
struct List_Field {
  size_t offset;
  size_t width;
  size_t text_limit;
};
constexpr List_Field k_list_kvd_iden{k_kvd_iden, 128, 126};
constexpr List_Field k_list_pac_format{k_pac_format, 32, 30};
constexpr List_Field k_list_pac_domain{k_pac_domain, 256, 254};
constexpr List_Field k_list_pac_domain_refuse{k_pac_domain_refuse, 256, 254};

// A heartbeat this many seconds old, or older, means the proxy is gone.
constexpr long long k_live_seconds = 5;

}  // namespace qz::svc::tov::peer
