// The channel's rules, the same on every platform: the viewer is looked for
// once, a viewer found gone is forgotten, a line too long is refused, lines
// are serialised. The system calls are debug_viewer_link.h's.
#include "common/platform/debug_viewer.h"

#include <utility>

#include "common/platform/debug_viewer_link.h"

namespace qz::common::platform {

Debug_Viewer::Debug_Viewer(std::string endpoint) : endpoint_(std::move(endpoint)) {}

Debug_Viewer::~Debug_Viewer() {
  std::lock_guard<std::mutex> hold(mutex_);
  forget();
}

Debug_Viewer& Debug_Viewer::process() {
  // Destroyed with the library (its link let go), so that a host that loads
  // and unloads it leaks nothing; no destructor writes log lines.
  static Debug_Viewer channel(k_debug_viewer_endpoint);
  return channel;
}

void Debug_Viewer::use_endpoint(std::string endpoint) {
  std::lock_guard<std::mutex> hold(mutex_);
  forget();
  endpoint_ = std::move(endpoint);
  discovered_ = false;
}

void Debug_Viewer::forget() {
  if (link_ != k_no_viewer_link) close_viewer_link(link_);
  link_ = k_no_viewer_link;
}

void Debug_Viewer::discover() {
  discovered_ = true;
  link_ = open_viewer_link(endpoint_);
}

int Debug_Viewer::send(int32_t level, std::string_view text) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!discovered_) discover();
  if (link_ == k_no_viewer_link) return k_viewer_absent;
  if (text.size() + k_debug_viewer_overhead >= k_debug_viewer_limit) return k_viewer_too_long;

  switch (deliver_to_viewer(link_, debug_viewer_record(level, text))) {
    case Viewer_Delivery::delivered:
      return k_viewer_sent;
    case Viewer_Delivery::busy:
      return k_viewer_send_failed;
    case Viewer_Delivery::gone:
      break;
  }
  forget();
  return k_viewer_send_failed;
}

}  // namespace qz::common::platform
