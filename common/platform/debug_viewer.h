// The channel to the debug viewer, a separate program that shows log lines
// of every process on the machine in colour.
//
// On Windows the viewer holds the named mutex "MarloDebugServerMutex" and
// owns a window of the class "MarloDebugServer"; each line travels as one
// copy-data window message. On Linux the viewer makes itself known by binding
// a local datagram endpoint in the abstract Unix namespace under the name
// "MarloDebugServer" (the name it is found by stands in for both its
// running-marker and its window), and each line travels as one datagram. The
// record is the same, little-endian:
//
//   offset  width  content
//        0  u32    0x44494147, the bytes "GAID"
//        4  u32    1
//        8  u32    total length = text length + 36
//       12  u32    0
//       16  u8     level
//       17  3      padding (zero)
//       20  u32    colour: 0x00FF00 level 2, 0xFF0000 level 4, 0x0000FF level 8, else 0
//       24  u32    1 when a colour is given, else 0
//       28  u32    text length in bytes
//       32  text   the line, then a zero byte, then 3 padding bytes (zero)
//
// A record of 64000 bytes or more is never sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qz::common::platform {

inline constexpr char k_debug_viewer_endpoint[] = "MarloDebugServer";
inline constexpr uint32_t k_debug_viewer_magic = 0x44494147;
inline constexpr uint32_t k_debug_viewer_version = 1;
inline constexpr size_t k_debug_viewer_overhead = 36;
inline constexpr size_t k_debug_viewer_limit = 64000;

// Results of Debug_Viewer::send.
inline constexpr int k_viewer_sent = 0;
inline constexpr int k_viewer_absent = -1;
inline constexpr int k_viewer_too_long = -2;
inline constexpr int k_viewer_send_failed = -3;

// The record for one line, laid out as above.
std::vector<unsigned char> debug_viewer_record(int32_t level, std::string_view text);

class Debug_Viewer {
 public:
  // A channel to the viewer found by `endpoint`: its window class (Windows,
  // the mutex is that name followed by "Mutex") or its abstract-namespace
  // name without the leading zero byte (Linux).
  explicit Debug_Viewer(std::string endpoint);
  ~Debug_Viewer();
  Debug_Viewer(const Debug_Viewer&) = delete;
  Debug_Viewer& operator=(const Debug_Viewer&) = delete;

  // The channel every logger of the process shares, at the viewer's own name.
  static Debug_Viewer& process();

  // Sends one line. The viewer is looked for once, at the first call; if it
  // was not there, or a later send finds it gone, the channel stays off for
  // the rest of its life. Results: 0 sent; -1 no viewer; -2 the record would
  // be 64000 bytes or more; -3 the send failed (a viewer that went away is
  // forgotten; one that stays unresponsive for a second loses this line but
  // is kept). Blocks while the viewer is behind, like a synchronous window
  // message. Safe from any thread; lines from several threads are serialised.
  int send(int32_t level, std::string_view text);

  // Forgets what discovery found and looks again, at `endpoint`, with the next
  // line. For a host that runs its own viewer under another name, and tests.
  void use_endpoint(std::string endpoint);

 private:
  void discover();  // with mutex_ held
  void forget();    // with mutex_ held

  std::mutex mutex_;
  std::string endpoint_;
  bool discovered_ = false;
  // The viewer's Viewer_Link (debug_viewer_link.h): its socket (Linux) or
  // window (Windows); -1 for none.
  intptr_t link_ = -1;
};

}  // namespace qz::common::platform
