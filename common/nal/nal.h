// The network module: a Module that owns or borrows one connection registry,
// one TCP acceptor and one UDP handler, opens them on start according to its
// settings record, closes them on stop, and renders the network status text.
//
// Before init the owner fills `log`, `config` and `mpm` (required) and may
// fill `tcp_mpm`, `udp_mpm` (pools for each side; default `mpm`), `registry`
// (to share one between modules), the UDP handler's data callback, the
// registry's default callbacks and observers. Whatever is missing of the UDP
// handler, the acceptor and the registry is created, owned, by init.
//
// States: 8 -> init -> 1 -> start -> 2 -> 3 -> stop_network -> 5 -> 6 ->
// fini -> 8. Operations come from one controlling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "common/log_manager.h"
#include "common/module.h"
#include "common/module_link.h"
#include "common/mpm/mpm.h"
#include "common/nal/connection_manager.h"
#include "common/nal/nal_config.h"
#include "common/nal/tcp_acceptor.h"
#include "common/nal/udp_handler.h"

namespace qz::common::nal {

class Nal : public Module {
 public:
  Nal();
  ~Nal() override;

  // 0, or -1 when not uninitialised or when `config`, `log` or `mpm` is
  // missing (the state then stays initialising, so a second init fails too).
  // Keeps the blocking modes of `config`'s flags only for pools that run
  // more than one thread per I/O service; clears them in the record
  // otherwise.
  int32_t init(int32_t a, int32_t b) override;
  // 0 (also when already running), or -1 for a registry without a service
  // getter that cannot be given one, or an exception. Ports that cannot be
  // opened leave their listener closed and are no failure; a TCP port retry
  // leaves the port that was opened (or the last tried) in `config`.
  int32_t start() override;
  // Closes the UDP handler, the acceptor and every registered connection.
  // 0; nothing happens when already stopped or uninitialised.
  virtual int32_t stop_network();
  // After stop_network only (else -1): drops the UDP handler, the acceptor,
  // the registry, `config`, `log` and the pools, deleting what was owned. 0.
  int32_t fini() override;
  // Registry report, then the UDP endpoint, the acceptor and the pool.
  std::string status_text(int32_t verbosity) override;

  // The sweep of stalled connections, which the module that owns its
  // registry runs while started: every `interval_ms`, connections waiting
  // longer than `unfinished_ms` for the rest of a message, or idle longer
  // than `idle_ms`, are closed (Connection_Manager::kick_stalled). Takes
  // effect at the next start; tests shorten them.
  void set_sweep_limits(int32_t unfinished_ms, int32_t idle_ms, int32_t interval_ms);

  Module_Link<Log_Manager>& log() { return log_; }
  Module_Link<Nal_Config>& config() { return config_; }
  Module_Link<Tcp_Acceptor>& acceptor() { return acceptor_; }
  Module_Link<Udp_Handler>& udp() { return udp_; }
  Module_Link<Connection_Manager>& registry() { return registry_; }
  Module_Link<Mpm>& mpm() { return mpm_; }
  Module_Link<Mpm>& tcp_mpm() { return tcp_mpm_; }
  Module_Link<Mpm>& udp_mpm() { return udp_mpm_; }

 private:
  struct Sweep;

  void start_udp();
  void start_tcp();
  void start_sweep();
  void stop_sweep();

  Module_Link<Log_Manager> log_;
  Module_Link<Nal_Config> config_;
  Module_Link<Tcp_Acceptor> acceptor_;
  Module_Link<Udp_Handler> udp_;
  Module_Link<Connection_Manager> registry_;
  Module_Link<Mpm> mpm_;
  Module_Link<Mpm> tcp_mpm_;
  Module_Link<Mpm> udp_mpm_;
  int32_t unfinished_ms_ = k_header_deadline_ms;
  int32_t idle_ms_ = k_idle_limit_ms;
  int32_t sweep_interval_ms_ = k_sweep_interval_ms;
  std::unique_ptr<boost::asio::steady_timer> sweep_timer_;
  std::shared_ptr<Sweep> sweep_;
};

}  // namespace qz::common::nal
