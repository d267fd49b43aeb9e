/*
 * Opens or creates the named shared block, maps it, and brings an older, shorter block to full
 * size by zeroing its tail. It then seeds the block once: the three lists, the acceleration method
 * and the seeding process id, after reading the user's settings into the host path and hint fields
 * when no host path is set yet. Every field access goes through get and put, which check bounds
 * against the block size and read as 0 while unmapped. The list, liveness and report methods are
 * built on them, so open must succeed before any field holds data.
 */
#include "svc/tov/peer_block.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/little_endian.h"
#include "common/platform/code_page.h"
#include "common/platform/registry_key.h"
#include "common/platform/utf16.h"

namespace qz::svc::tov {

using namespace peer;

// Seeds written by seed() into the three list fields; each fits within its field's text limit.
const char* const k_seed_pac_format = ".flv|.mp4|.f4v|.m4v|.hlv|.flx";
const char* const k_seed_pac_domain = "video|vod|flv";
const char* const k_seed_kvd_iden =
    "video|vod|flv|video.example.com|vod.example.net|media.example.org";

namespace {

// Settings values and their defaults.
constexpr const char* k_default_kvd_path = "zodido.exe";
// Fallbacks for the four hint settings, stored when the settings store yields nothing for a name.
constexpr uint32_t k_default_start_stub_hint = 56;
constexpr uint32_t k_default_start_stub_timeval = 15000;
constexpr uint32_t k_default_pac_hint = 7;
constexpr uint32_t k_default_tf_hint = 0;
// A host path this long is taken as set by the host; the settings are not read.
constexpr size_t k_host_path_known = 11;
// The settings store hands out at most 1000 bytes of text (500 UTF-16 units).
constexpr size_t k_settings_text_units = 500 - 1;

}  // namespace

// Delegates to the Options constructor, so the block name comes from default_name().
Peer_Block::Peer_Block() : Peer_Block(Options()) {}

// A set, non-empty environment variable wins; an unset or empty one falls back to the fixed name.
std::string Peer_Block::default_name() {
  const char* name = std::getenv("ZEF_PEER_BLOCK");
  return name != nullptr && *name != '\0' ? name : "shmRedazPeer";
}
Peer_Block::Peer_Block(Options options) : options_(std::move(options)) {}

int32_t Peer_Block::open() {
  // A second open returns 0 at once and does not seed again.
  if (view_ != nullptr) return 0;
  int error = 0;
  bool created = false;
  // An existing block is opened first so other processes' fields survive; only when that fails is
  // one created, and `created` reports whether it is new.
  if (!memory_.open_existing(options_.name, &error)) {
    if (!memory_.create(options_.name, k_block_size, &created, &error)) {
      // For example, errno 13 gives -100013.
      return -error - 100000;
    }
  }
  void* view = memory_.map(k_block_size, &error);
  if (view == nullptr) {
    memory_.close();
    // The object is closed so a later open starts over; for example, errno 12 gives -200012.
    return error == 0 ? -200 : -error - 200000;
  }
  view_ = static_cast<unsigned char*>(view);
  // A new block is all zeros with its length field set to 4096.
  if (created) {
    std::memset(view_, 0, k_block_size);
    put(k_length, k_block_size, 4);
  } else {
    // A block whose stated length is short, for example 978, has bytes 978 to 4095 zeroed and its
    // length raised to 4096, so the fields past the old end start at 0; a longer stated length is
    // left as it is.
    const uint64_t length = get(k_length, 4);
    if (length < k_block_size) {
      std::memset(view_ + length, 0, k_block_size - length);
      put(k_length, k_block_size, 4);
    }
  }
  // The open result is seed()'s: 1, 0 or -1.
  return seed();
}

void Peer_Block::close() {
  // view_ is cleared last, so from then on get reads 0 and put drops writes.
  memory_.unmap();
  memory_.close();
  view_ = nullptr;
}

uint64_t Peer_Block::get(size_t offset, size_t width) const {
  // The check covers the whole width: a u64 at 4090 reads as 0 because 4090 + 8 exceeds 4096.
  if (view_ == nullptr || offset + width > k_block_size) return 0;
  return common::get_le(view_ + offset, width);
}

void Peer_Block::put(size_t offset, uint64_t value, size_t width) {
  if (view_ == nullptr || offset + width > k_block_size) return;
  common::put_le(view_ + offset, value, width);
}

int32_t Peer_Block::seed() {
  if (get(k_length, 4) < k_block_size) return -1;
  size_t path_length = 0;
  // Counts host path units up to the first zero, at most 260.
  while (path_length < k_kvd_path_units && get(k_kvd_path + 2 * path_length, 2) != 0) {
    ++path_length;
  }
  uint32_t seeder = 0;
  // A path of 11 or more units counts as written by the host; the settings are not read and the
  // seeder stays 0.
  if (path_length < k_host_path_known) {
    read_settings();
    seeder = static_cast<uint32_t>(getpid());
  }
  // A nonzero seeding pid means an earlier open seeded the block, so the lists are left untouched.
  // Because a known host path leaves the seeder at 0, such a block is seeded again on each open.
  if (get(k_seed_pid, 4) != 0) return 0;
  put_list(k_list_pac_format, k_seed_pac_format);
  put_list(k_list_pac_domain, k_seed_pac_domain);
  put_list(k_list_kvd_iden, k_seed_kvd_iden);
  // 19 & 0xF is 3, so after seeding acceleration_live depends on the proxy heartbeat alone.
  put(k_acc_method, 19, 4);
  put(k_seed_pid, seeder, 4);
  return 1;
}

void Peer_Block::read_settings() {
  common::platform::Registry_Key key;
  // An empty settings_file selects the platform's default file.
  key.open(options_.settings_file.empty() ? common::platform::Registry_Key::default_file()
                                          : options_.settings_file,
           options_.settings_key);

  std::string path;
  // A missing or empty KvdPath falls back to the default program name.
  if (!key.get_string("KvdPath", &path) || path.empty()) path = k_default_kvd_path;
  std::u16string units = common::platform::utf8_to_utf16(path);
  // The path is cut to the store's 499 units, then to 259 so that at least one zero unit ends it.
  // The loop writes all 260 units, which zero-fills the tail and clears any longer path stored
  // earlier.
  if (units.size() > k_settings_text_units) units.resize(k_settings_text_units);
  if (units.size() > k_kvd_path_units - 1) units.resize(k_kvd_path_units - 1);
  for (size_t i = 0; i < k_kvd_path_units; ++i) {
    put(k_kvd_path + 2 * i, i < units.size() ? units[i] : 0, 2);
  }

  const struct {
    const char* name;
    size_t offset;
    uint32_t fallback;
  } k_numbers[] = {
      {"sdl-start-stub-hint", k_start_stub_hint, k_default_start_stub_hint},
      {"sdl-start-stub-timeval", k_start_stub_timeval, k_default_start_stub_timeval},
      {"sdl-pac-hint", k_proxy_pac_hint, k_default_pac_hint},
      {"sdl-tf-hint", k_proxy_traffic_hint, k_default_tf_hint},
  };
  for (const auto& n : k_numbers) {
    // value starts at the fallback and changes only if get_dword writes it, so a missing name
    // stores the default, for example 15000 for the stub interval.
    uint32_t value = n.fallback;
    key.get_dword(n.name, &value);
    put(n.offset, value, 4);
  }
  // Written after every other setting field, as the mark that the settings were read.
  put(k_settings_read, 1, 4);
}

bool Peer_Block::proxy_live(int64_t now) const {
  if (view_ == nullptr) return false;
  // The u64 heartbeat is read as signed. For example, heartbeat 100 is live for now 100 to 104,
  // and not at 105 or at 99.
  const int64_t age = now - static_cast<int64_t>(get(k_proxy_heartbeat, 8));
  return age >= 0 && age < k_live_seconds;
}

bool Peer_Block::acceleration_live(int64_t now) const {
  return proxy_live(now) && (get(k_acc_method, 4) & 0xF) != 0;
}

void Peer_Block::put_list(const List_Field& field, const std::string& text) {
  if (view_ == nullptr) return;
  // Text past text_limit is dropped, so at[length + 1] is at most width - 1 and stays inside the
  // field. For example, ".flv|.mp4" is stored as .flv, zero, .mp4, zero, zero.
  const size_t length = text.size() < field.text_limit ? text.size() : field.text_limit;
  unsigned char* at = view_ + field.offset;
  for (size_t i = 0; i < length; ++i) at[i] = text[i] == '|' ? 0 : text[i];
  at[length] = 0;
  at[length + 1] = 0;
}

std::string Peer_Block::get_list(const List_Field& field) const {
  std::string text;
  if (view_ == nullptr) return text;
  const char* at = reinterpret_cast<const char*>(view_ + field.offset);
  const char* end = at + field.width;
  // The loop stops at an empty entry (the closing double zero) or at the field's end. The stored
  // .flv, zero, .mp4, zero, zero reads back as ".flv|.mp4|", and an all-zero field reads back as
  // "".
  while (at < end && *at != '\0') {
    const char* entry_end = static_cast<const char*>(std::memchr(at, 0, end - at));
    // An entry that runs to the field's end without a zero is taken whole.
    if (entry_end == nullptr) entry_end = end;
    text.append(at, entry_end);
    text += '|';
    at = entry_end + 1;
  }
  return text;
}

namespace {

// The seconds and a comma, then local time only when the value fits time_t and converts; otherwise
// the text stays "N,".
std::string heartbeat_text(uint64_t seconds) {
  std::string text = std::to_string(seconds) + ",";
  const auto t = static_cast<time_t>(seconds);
  struct tm local;
  if (static_cast<uint64_t>(t) == seconds && t >= 0 && localtime_r(&t, &local) != nullptr) {
    char when[64];
    if (std::strftime(when, sizeof when, "%Y-%m-%d %X", &local) > 0) text += when;
  }
  return text;
}

}  // namespace

std::string Peer_Block::status_report() const {
  if (view_ == nullptr) return std::string();
  // u16 and s32 print through int, so a u32 field of 2^31 or more prints as negative; u64 prints
  // in full.
  auto u16 = [this](size_t offset) { return static_cast<int>(get(offset, 2)); };
  auto s32 = [this](size_t offset) { return static_cast<int32_t>(get(offset, 4)); };
  auto u64 = [this](size_t offset) { return std::to_string(get(offset, 8)); };
  // Four u16 values as dotted text, used for the local address and for both versions.
  auto quad = [&](size_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", u16(offset), u16(offset + 2), u16(offset + 4),
                  u16(offset + 6));
    return std::string(text);
  };
  std::string peer_id;
  // The twenty identifier bytes as 40 uppercase hex digits.
  for (size_t i = 0; i < k_peer_id_size; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", view_[k_peer_id + i]);
    peer_id += hex;
  }
  std::u16string path;
  // The host path up to its first zero, converted to the ANSI code page for the report.
  for (size_t i = 0; i < k_kvd_path_units; ++i) {
    const auto unit = static_cast<char16_t>(get(k_kvd_path + 2 * i, 2));
    if (unit == 0) break;
    path.push_back(unit);
  }

  // The report is capped at 4096 bytes, and snprintf cuts off anything longer. The labels,
  // spellings and mixed ":" and "=" separators included, are the exact text the status report
  // returns.
  char report[k_block_size];
  std::snprintf(
      report, sizeof report,
      "timestaps: %s\r\nacc_method: %d\r\nlocal-ip:%s\r\nacc_port: %d,%d\r\nacc_version:%s\r\n"
      "cpid:%d\r\nlength=%d\r\npid=%s\r\ndownload_total:%d\r\ndownload_active:%d\r\n"
      "byte_total:%s\r\nbyte_download:%s\r\ndownload_bitrate:%d\r\nupload_bitrate:%d\r\n"
      "net=%d\r\nregion: %s-%d\r\npeer_id:%s\r\nkvd-iden:%s\r\nkvd-path:%s\r\n"
      "kvd-timestamp:%s\r\nkvd-port:%d\r\nkvd-udp-port=%d\r\nkvd-version=%s\r\nkvd-pid=%d\r\n"
      "proxy-traffic-hint:%d\r\nnotify-wnd=%d\r\nnotify-message:%d\r\nproxy-pac-hint:%d\r\n"
      "pac-format:%s\r\npac-domain:%s\r\npac-domain-refuse:%s\r\nproxy_start_stub_hint:%d\r\n"
      "proxy_next_time_try_start_stub:%d\r\nproxy_try_start_stub_timeval:%d\r\n",
      heartbeat_text(get(k_proxy_heartbeat, 8)).c_str(), s32(k_acc_method),
      quad(k_local_ip).c_str(), u16(k_proxy_port), u16(k_proxy_port2),
      quad(k_proxy_version).c_str(), s32(k_seed_pid), s32(k_length), u64(k_pid).c_str(),
      s32(k_download_total), s32(k_download_active), u64(k_byte_total).c_str(),
      u64(k_byte_download).c_str(), s32(k_download_bitrate), s32(k_upload_bitrate), s32(k_net),
      u64(k_region_code).c_str(), u16(k_region_number), peer_id.c_str(),
      get_list(k_list_kvd_iden).c_str(), common::utf16_to_ansi(path).c_str(),
      heartbeat_text(get(k_kvd_timestamp, 8)).c_str(), u16(k_kvd_port), u16(k_kvd_udp_port),
      quad(k_kvd_version).c_str(), s32(k_kvd_pid), s32(k_proxy_traffic_hint), s32(k_notify_wnd),
      s32(k_notify_message), s32(k_proxy_pac_hint), get_list(k_list_pac_format).c_str(),
      get_list(k_list_pac_domain).c_str(), get_list(k_list_pac_domain_refuse).c_str(),
      s32(k_start_stub_hint), s32(k_next_try_start_stub), s32(k_start_stub_timeval));
  return report;
}

}  // namespace qz::svc::tov
