// The system's side of the channel to the debug viewer (debug_viewer.h): how
// the viewer is found, how one record reaches it, how the link is let go.
// Debug_Viewer holds the rest, the same on every platform; each platform
// implements these three (Linux here, Windows in win32/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::common::platform {

// The viewer as the system names it: a connected socket (Linux) or the
// viewer's window (Windows).
using Viewer_Link = intptr_t;
inline constexpr Viewer_Link k_no_viewer_link = -1;

// What became of one record.
enum class Viewer_Delivery {
  delivered,
  busy,  // not taken in time, or no room for it now: the viewer is kept
  gone,  // the viewer went away or its link broke: it is forgotten
};

// The link to the viewer found by `endpoint`, or k_no_viewer_link when no
// viewer holds that name now.
Viewer_Link open_viewer_link(const std::string& endpoint);

// Hands `record` to the viewer, waiting a bounded time for it to be taken.
Viewer_Delivery deliver_to_viewer(Viewer_Link link, const std::vector<unsigned char>& record);

// Lets go of a link open_viewer_link returned.
void close_viewer_link(Viewer_Link link);

}  // namespace qz::common::platform
