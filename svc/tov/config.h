// The service's configuration: the variables the service reads, six of them
// exchanged with the host as configuration keys through "internal.get-config"
// and "internal.put-config". Values come from the defaults and from the host;
// nothing is read from or written to a file.
//
// Takes no lock: the host's thread applies puts, and readers elsewhere in the
// service read the variables directly.
#pragma once

#include <cstdint>
#include <string>

#include "common/config_manager.h"
#include "common/module.h"
#include "common/nal/nal_config.h"
#include "common/singleton.h"

namespace qz::svc::tov {

class Config : public common::Module,
               public common::Config_Manager,
               public common::Singleton<Config> {
 public:
  // The media-extension rule the HTTP endpoints start with.
  static constexpr const char* k_default_pac_format = ".flv|.mp4|.f4v|.m4v|.hlv|.flx|myp=0";

  Config();
  ~Config() override;

  int32_t reserved_hook(intptr_t a, intptr_t b) override;
  // The media-extension rule, the acceleration method and the notify value.
  int32_t set_defaults() override;
  // The six keys, in the order the host sees them.
  void register_items() override;

  // The service network's listener settings ("local-tcp-port",
  // "local-max-conns"); the network module reads it at every start.
  common::nal::Nal_Config& nal_config() { return nal_config_; }
  int32_t debug_level() const { return debug_level_; }
  uint32_t acc_method() const { return acc_method_; }
  uint16_t acc_notify() const { return acc_notify_; }
  const std::string& sdl_pac_format() const { return sdl_pac_format_; }

 private:
  int32_t debug_level_ = 1;
  uint32_t acc_method_ = 19;
  uint16_t acc_notify_ = 7200;
  std::string sdl_pac_format_;
  common::nal::Nal_Config nal_config_;
};

}  // namespace qz::svc::tov
