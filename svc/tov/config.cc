/*
 * Sets the service's starting configuration and binds six host-visible keys to it: the constructor
 * fills the listener settings and then calls set_defaults, and register_items points each key at
 * the field the rest of the service reads.
 */
#include "svc/tov/config.h"

namespace qz::svc::tov {

Config::Config() {
  set_save_permitted(1);
  set_zipped(true);
  set_zip_password(std::string());
  set_path(std::string());
  set_extra_flags(0);

  // The service listens on every interface, on the same port for TCP and UDP.
  nal_config_.reserved[0] = 1;
  nal_config_.reserved[1] = 1;
  nal_config_.reserved[2] = 1;
  nal_config_.max_conns = 1000;
  nal_config_.max_alive = 1000;
  nal_config_.tcp_host = "0.0.0.0";
  nal_config_.udp_host = "0.0.0.0";
  nal_config_.tcp_port = 8909;
  nal_config_.udp_port = 8909;
  nal_config_.port_retry = 1;
  nal_config_.registry_enabled = 1;
  nal_config_.flags = 0;

  // Called here as well, so the media-extension rule starts at k_default_pac_format rather than
  // empty.
  set_defaults();
}

Config::~Config() = default;

int32_t Config::reserved_hook(intptr_t, intptr_t) { return 0; }

int32_t Config::set_defaults() {
  sdl_pac_format_ = k_default_pac_format;
  acc_method_ = 19;
  acc_notify_ = 7200;
  return 0;
}

void Config::register_items() {
  // Of the listener settings, only the TCP port and the connection limit are exposed; the hosts,
  // the UDP port and the other fields keep the constructor's values.
  register_item("local-tcp-port", "", "net", &nal_config_.tcp_port);
  register_item("local-max-conns", "", "net", &nal_config_.max_conns);
  register_item("tov-debug-level", "", "debug", &debug_level_);
  register_item("sdl-pac-format", "", "acc-ui", &sdl_pac_format_);
  register_item("acc-method", "", "acc-ui", &acc_method_);
  register_item("acc-notify", "", "acc-ui", &acc_notify_);
}

}  // namespace qz::svc::tov
