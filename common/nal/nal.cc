#include "common/nal/nal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>

#include <boost/asio/steady_timer.hpp>

#include "common/platform/performance_counter.h"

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

// What the completions of the sweep's timer may touch. A completion holds
// `lock` while it sweeps; stop clears `registry` under it, so no sweep runs
// (and the timer, which the module owns, is not touched) after stop.
struct Nal::Sweep {
  Sweep(boost::asio::steady_timer* timer_in, Connection_Manager* registry_in)
      : timer(timer_in), registry(registry_in) {}

  std::mutex lock;
  boost::asio::steady_timer* timer;
  Connection_Manager* registry;
  int64_t unfinished_ticks = 0;
  int64_t idle_ticks = 0;
  std::chrono::milliseconds interval{k_sweep_interval_ms};

  static void arm(const std::shared_ptr<Sweep>& sweep) {
    sweep->timer->expires_after(sweep->interval);
    sweep->timer->async_wait([sweep](const boost::system::error_code& error) {
      if (error) return;
      std::lock_guard<std::mutex> guard(sweep->lock);
      if (sweep->registry == nullptr) return;
      sweep->registry->kick_stalled(platform::performance_counter(), sweep->unfinished_ticks,
                                    sweep->idle_ticks);
      arm(sweep);
    });
  }
};

namespace {

int64_t ticks_of(int32_t milliseconds) {
  static const int64_t frequency = platform::performance_frequency();
  return static_cast<int64_t>(milliseconds) * frequency / 1000;
}

}  // namespace

Nal::Nal() = default;

// Listeners first, so that nothing accepted meanwhile reaches a registry that
// is already gone; a borrowed registry is left alone.
Nal::~Nal() {
  stop_sweep();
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
    start_sweep();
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

void Nal::set_sweep_limits(int32_t unfinished_ms, int32_t idle_ms, int32_t interval_ms) {
  unfinished_ms_ = unfinished_ms;
  idle_ms_ = idle_ms;
  sweep_interval_ms_ = std::max(interval_ms, 1);
}

// Only the module that owns the registry sweeps it: modules sharing one would
// sweep it twice.
void Nal::start_sweep() {
  if (sweep_ || !registry_ || !registry_.owned() || !mpm_) return;
  Mpm::Io_Service* io_service = nullptr;
  tcp_mpm_->get_io_service(io_service, 1);
  if (io_service == nullptr) return;
  sweep_timer_ = std::make_unique<boost::asio::steady_timer>(*io_service);
  sweep_ = std::make_shared<Sweep>(sweep_timer_.get(), registry_.get());
  sweep_->unfinished_ticks = ticks_of(unfinished_ms_);
  sweep_->idle_ticks = ticks_of(idle_ms_);
  sweep_->interval = std::chrono::milliseconds(sweep_interval_ms_);
  std::lock_guard<std::mutex> guard(sweep_->lock);
  Sweep::arm(sweep_);
}

void Nal::stop_sweep() {
  if (!sweep_) return;
  {
    std::lock_guard<std::mutex> guard(sweep_->lock);
    sweep_->registry = nullptr;
    sweep_timer_->cancel();
  }
  sweep_.reset();
  sweep_timer_.reset();
}

int32_t Nal::stop_network() {
  const int32_t state = get_state();
  if (state == k_state_stopped || state == k_state_uninitialised) return 0;
  set_state(k_state_stopping);
  stop_sweep();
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
  // Not part of the lines above, whose formats readers parse: what the write
  // bound refused.
  const uint64_t closed = registry_ ? registry_->counters().write_overflows : 0;
  const uint64_t dropped = udp_ ? udp_->write_overflows() : 0;
  text += " Write Bound= " + std::to_string(Handler_Base::write_bound()) +
          " Overflow Closed= " + std::to_string(closed) +
          " Datagrams Dropped= " + std::to_string(dropped) + '\n';
  return text;
}

}  // namespace qz::common::nal
