#include "common/nal/nal.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace qz::common::nal {

namespace {

// Bits of Nal_Config::flags.
constexpr uint32_t k_config_udp_blocking = 0x1;
constexpr uint32_t k_config_tcp_blocking = 0x2;

// A blocking mode takes one of the pool's threads for good: keep it only when
// each I/O service has more than one.
bool runs_one_thread_per_service(const Mpm& pool) {
  return pool.min_thread() / std::max(pool.max_ios(), 1) <= 1;
}

bool next_port(uint16_t& port) {
  if (port == std::numeric_limits<uint16_t>::max()) return false;
  ++port;
  return true;
}

}  // namespace

Nal::Nal() = default;

// Listeners first, so that nothing accepted meanwhile reaches a registry that
// is already gone; a borrowed registry is left alone.
Nal::~Nal() {
  acceptor_.reset(nullptr, false);
  udp_.reset(nullptr, false);
  registry_.reset(nullptr, false);
}

int32_t Nal::init(int32_t, int32_t) {
  if (get_state() != k_state_uninitialised) return -1;
  set_state(k_state_initialising);
  if (get_name()[0] == '\0') set_name("Nal");
  if (!config_ || !log_ || !mpm_) return -1;

  if (!tcp_mpm_) tcp_mpm_.reset(mpm_.get(), false);
  if (!udp_mpm_) udp_mpm_.reset(mpm_.get(), false);

  Nal_Config& config = *config_.get();
  if ((udp_mpm_.get() == tcp_mpm_.get() || udp_mpm_.get() == mpm_.get()) &&
      runs_one_thread_per_service(*udp_mpm_.get())) {
    config.flags &= ~k_config_udp_blocking;
  }
  if ((tcp_mpm_.get() == udp_mpm_.get() || tcp_mpm_.get() == mpm_.get()) &&
      runs_one_thread_per_service(*tcp_mpm_.get())) {
    config.flags &= ~k_config_tcp_blocking;
  }

  if (!udp_) udp_.reset(new Udp_Handler(), true);
  if (!acceptor_) acceptor_.reset(new Tcp_Acceptor(), true);
  if (!registry_) registry_.reset(new Connection_Manager(), true);
  set_state(k_state_initialised);
  return 0;
}

int32_t Nal::start() {
  if (get_state() == k_state_running) return 0;
  if (!config_ || !registry_ || !mpm_) return -1;
  set_state(k_state_starting);
  try {
    Connection_Manager* registry = registry_.get();
    if (acceptor_ && !acceptor_->has_factory()) {
      acceptor_->set_factory([registry](Handler_Base::Handler_Ptr& out, int32_t passive) {
        return registry->create_handler(out, passive);
      });
    }
    if (!registry->has_get_io_service()) {
      Mpm* pool = mpm_.get();
      registry->set_get_io_service(
          [pool](Mpm::Io_Service*& out, int32_t hint) { return pool->get_io_service(out, hint); });
    }
    if (config_->registry_enabled == 0) registry->set_registry_off(true);
    if (registry->set_limits(config_->max_conns, config_->max_alive) < 0) return -1;

    start_udp();
    start_tcp();
    set_state(k_state_running);
    return 0;
  } catch (...) {
    return -1;
  }
}

void Nal::start_udp() {
  Nal_Config& config = *config_.get();
  if (config.udp_port == 0 || !udp_ || !udp_mpm_) return;
  Mpm::Io_Service* io_service = nullptr;
  udp_mpm_->get_io_service(io_service, 1);
  if (io_service == nullptr) return;

  if ((config.flags & k_config_udp_blocking) != 0) udp_->set_flag_bits(k_flag_blocking_receive);
  bool opened = false;
  if (config.try_web_ports != 0) {
    opened = udp_->open(config.udp_host, k_web_port, io_service) == 0 ||
             udp_->open(config.udp_host, k_web_port_alt, io_service) == 0;
  }
  if (!opened) {
    // Retries do not touch the record: only the TCP port is published.
    uint16_t port = config.udp_port;
    opened = udp_->open(config.udp_host, port, io_service) == 0;
    for (int i = 0; !opened && config.port_retry != 0 && i < k_port_retries && next_port(port);
         ++i) {
      opened = udp_->open(config.udp_host, port, io_service) == 0;
    }
  }
  // The log link may be the host's logger, which this library never writes
  // to: the operator learns of it on standard error.
  if (!opened) {
    std::fprintf(stderr, "Nal::start: %s: no UDP endpoint on %s port %u\n", get_name(),
                 config.udp_host.c_str(), static_cast<unsigned>(config.udp_port));
  }
  if (config.join_group != 0 && !config.group.empty()) udp_->join_group(config.group, true);
}

void Nal::start_tcp() {
  Nal_Config& config = *config_.get();
  if (config.tcp_port == 0 || !acceptor_ || !tcp_mpm_) return;
  Mpm::Io_Service* io_service = nullptr;
  tcp_mpm_->get_io_service(io_service, 1);
  if (io_service == nullptr) return;

  if ((config.flags & k_config_tcp_blocking) != 0) {
    acceptor_->set_flags(acceptor_->flags() | k_acceptor_flag_blocking);
  }
  if (config.try_web_ports != 0) {
    if (acceptor_->open(config.tcp_host, k_web_port, io_service) == 0 ||
        acceptor_->open(config.tcp_host, k_web_port_alt, io_service) == 0) {
      return;
    }
  }
  int32_t result = acceptor_->open(config.tcp_host, config.tcp_port, io_service);
  for (int i = 0; result < 0 && config.port_retry != 0 && i < k_port_retries; ++i) {
    // In place: the record ends holding the port that was opened.
    if (!next_port(config.tcp_port)) break;
    result = acceptor_->open(config.tcp_host, config.tcp_port, io_service);
  }
  if (result < 0) {
    std::fprintf(stderr, "Nal::start: %s: no TCP listener on %s port %u\n", get_name(),
                 config.tcp_host.c_str(), static_cast<unsigned>(config.tcp_port));
  }
}

int32_t Nal::stop_network() {
  const int32_t state = get_state();
  if (state == k_state_stopped || state == k_state_uninitialised) return 0;
  set_state(k_state_stopping);
  if (udp_) udp_->close(true, false);
  if (acceptor_) acceptor_->close();
  // The closes run on the pool, which its owner stops next.
  if (registry_) registry_->close_all_and_wait(std::chrono::seconds(2));
  set_state(k_state_stopped);
  return 0;
}

int32_t Nal::fini() {
  if (get_state() != k_state_stopped) return -1;
  udp_.reset(nullptr, false);
  acceptor_.reset(nullptr, false);
  registry_.reset(nullptr, false);
  config_.reset(nullptr, false);
  log_.reset(nullptr, false);
  // Pools that only stood in for the main one go with it.
  if (tcp_mpm_.get() == mpm_.get()) tcp_mpm_.reset(nullptr, false);
  if (udp_mpm_.get() == mpm_.get()) udp_mpm_.reset(nullptr, false);
  mpm_.reset(nullptr, false);
  set_state(k_state_uninitialised);
  return 0;
}

std::string Nal::status_text(int32_t verbosity) {
  std::string text;
  if (registry_) text += registry_->status_text(verbosity);
  if (udp_) {
    text += " UDP Acceptor [ " + udp_->local_address().to_string() + " ] ";
    if (verbosity > 1) text += " write queue = " + std::to_string(udp_->write_queue_size());
    text += '\n';
  }
  if (acceptor_) text += " TCP Acceptor [ " + acceptor_->local_address().to_string() + " ] \n";
  if (mpm_) {
    char line[128];
    std::snprintf(line, sizeof line, "[ min-thread = %d, max-thread = %d, max-ios = %d ]",
                  mpm_->min_thread(), mpm_->max_thread(), mpm_->max_ios());
    text += " MPM ";
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace qz::common::nal
