// The service's view of the peer shared block: opening (and seeding) it,
// reading and writing its fields, the liveness rules, and the status report.
//
// No lock guards the block, within the process or across processes: each
// writer owns its fields and readers accept torn values. The service writes
// from the host's thread (start, stop, pulse) and reads from pool threads.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform/shared_memory.h"
#include "svc/tov/peer_block_layout.h"

namespace qz::svc::tov {

class Peer_Block {
 public:
  struct Options {
    // Name of the shared object (made per user by the platform layer):
    // $ZEF_PEER_BLOCK when set (to run instances side by side), else
    // "shmRedazPeer".
    std::string name = default_name();
    // The settings file standing in for the user's registry, and the key.
    std::string settings_file;  // empty: the user's default file
    std::string settings_key = "Software\\Marlo\\ZefAcc";
  };

  Peer_Block();
  explicit Peer_Block(Options options);
  static std::string default_name();
  Peer_Block(const Peer_Block&) = delete;
  Peer_Block& operator=(const Peer_Block&) = delete;

  // 0 when already open; else the seeding result: 1 seeded by this call,
  // 0 seeded before, -1 unusable. Failures: -(errno) - 100000 when the block
  // can be neither opened nor created, -(errno) - 200000 (or -200) when it
  // cannot be mapped.
  int32_t open();
  // Unmaps the view and closes the object; both are absent afterwards.
  void close();
  bool mapped() const { return view_ != nullptr; }

  // Fields; a block that is not mapped reads as 0 and ignores writes.
  uint64_t get(size_t offset, size_t width) const;
  void put(size_t offset, uint64_t value, size_t width);

  // The proxy's heartbeat is 0 to 4 seconds old at `now` (seconds since
  // 1970); one in the future does not count.
  bool proxy_live(int64_t now) const;
  // Proxy live and the low 4 bits of the acceleration method set.
  bool acceleration_live(int64_t now) const;

  // The block as text, or "" when not mapped.
  std::string status_report() const;

  // Writes a "|"-separated list into a list field (text cut to its limit).
  void put_list(const peer::List_Field& field, const std::string& text);
  // Reads a list field back: each entry followed by "|".
  std::string get_list(const peer::List_Field& field) const;

 private:
  int32_t seed();
  void read_settings();

  Options options_;
  common::platform::Shared_Memory memory_;
  unsigned char* view_ = nullptr;
};

// The built-in seeds of the three lists.
extern const char* const k_seed_pac_format;
extern const char* const k_seed_pac_domain;
extern const char* const k_seed_kvd_iden;

}  // namespace qz::svc::tov
