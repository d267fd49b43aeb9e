/*
 * Implements the connection registry: handlers are created on services from a stored getter,
 * registered in a map keyed by their address that keeps a strong reference, and dropped again
 * through unregister_handler or close_all. Every member takes the one recursive lock, so observers
 * invoked under it may re-enter the registry on the same thread. The sweeps (kick_idle,
 * kick_stalled) only ask handlers to close and leave their entries in the map, while close_all
 * detaches and empties the map at once. Counters accumulate across all these calls and feed
 * status_text and counters().
 */
#include "common/nal/connection_manager.h"

#include <sstream>
#include <thread>
#include <utility>

#include "common/nal/tcp_handler.h"
#include "common/platform/performance_counter.h"

namespace qz::common::nal {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Calls each observer in the order it was added; one that throws is skipped and the rest still
// run.
void notify(const std::vector<Connection_Manager::Observer>& observers,
            const Connection_Manager::Handler_Ptr& handler) {
  for (const auto& observer : observers) {
    try {
      observer(handler);
    } catch (...) {
      // An observer's failure must not undo the registration it watched.
    }
  }
}

// Reads the performance-counter frequency once, on first use; a function-local static is
// initialised thread-safely, so concurrent first calls are fine.
int64_t counter_frequency() {
  static const int64_t frequency = platform::performance_frequency();
  return frequency;
}

}  // namespace

Connection_Manager::Connection_Manager() = default;

Connection_Manager::~Connection_Manager() {
  Lock guard(lock_);
  // Handlers that outlive the registry must not come back to it. A handler
  // held here whose manager is another registry (the host's locked
  // connections) keeps that one.
  for (auto& entry : registry_) entry.second->release_manager(this);
}

// Limits are accepted only after set_get_io_service has supplied a getter, so the getter must be
// installed first.
int32_t Connection_Manager::set_limits(int32_t max_conns, int32_t max_alive) {
  Lock guard(lock_);
  if (!get_io_service_) return -1;
  max_conns_ = max_conns;
  max_alive_ = max_alive;
  return 0;
}

int32_t Connection_Manager::close_all() {
  std::map<const Handler_Base*, Handler_Ptr> closing;
  {
    Lock guard(lock_);
    for (auto& entry : registry_) {
      // Its teardown, later on its strand, must not come back here.
      entry.second->set_manager(nullptr);
      entry.second->close(true, false);
    }
    // After the swap the registry is empty, so a later unregister_handler for one of these
    // handlers finds nothing and can only count destroyed_without_packet.
    closing.swap(registry_);
  }
  // The references drop here, outside the lock.
  return 0;
}

bool Connection_Manager::close_all_and_wait(std::chrono::milliseconds limit) {
  // Copies the handlers first because close_all empties the registry; the copies keep each handler
  // alive so its state can be polled.
  std::vector<Handler_Ptr> closing;
  {
    Lock guard(lock_);
    closing.reserve(registry_.size());
    for (auto& entry : registry_) closing.push_back(entry.second);
  }
  close_all();
  // The deadline covers all handlers together: with a 100 ms limit and a first handler taking 80
  // ms, the rest share the remaining 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const Handler_Ptr& handler : closing) {
    // Polls every millisecond and returns false as soon as the deadline passes with one handler
    // still open, leaving later ones unchecked; an empty registry returns true at once.
    while (handler->state() != k_handler_closed) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// Example: with max_alive 10, created 15 and destroyed 6, 15 < 16 allows one more; at created 16
// it is refused. Passive calls skip the lock entirely.
bool Connection_Manager::can_create(int32_t passive) {
  if (passive > 0) return true;
  Lock guard(lock_);
  return max_alive_ == 0 ||
         counters_.created < static_cast<uint64_t>(max_alive_) + counters_.destroyed;
}

int32_t Connection_Manager::create_handler(Handler_Ptr& out, int32_t passive) {
  if (!can_create(passive)) return -1;
  Io_Service_Getter getter;
  {
    Lock guard(lock_);
    // The getter is copied under the lock and called after it is released, so the pool is not
    // entered with the registry lock held by this call.
    getter = get_io_service_;
  }
  if (!getter) return -1;
  Io_Service* io_service = nullptr;
  // A negative return and a null service both fail; `out` is assigned only on success, so it is
  // left as it was.
  if (getter(io_service, 0) < 0 || io_service == nullptr) return -1;
  // Passive 0 or any negative value gives ACTIVE; every handler gets abortive close.
  const uint32_t flags = k_flag_abortive_close | (passive > 0 ? k_flag_passive : k_flag_active);
  // The handler gets this registry as its manager but is not registered here.
  out = std::make_shared<Tcp_Handler>(*io_service, this, flags);
  return 0;
}

uint64_t Connection_Manager::on_created(const Handler_Ptr& handler) {
  Lock guard(lock_);
  // A null handler is still counted in created, only not in created_active.
  if (handler && (handler->flags() & k_flag_active) != 0) ++counters_.created_active;
  return counters_.created++;
}

uint64_t Connection_Manager::on_destroyed() {
  Lock guard(lock_);
  return counters_.destroyed++;
}

int32_t Connection_Manager::register_handler(const Handler_Ptr& handler) {
  if (!handler) return -1;
  // Defaults are copied under the lock and applied after it is released, so the handler's setters
  // run without the registry lock.
  Handler_Base::Data_Callback default_data;
  Handler_Base::Sent_Callback default_sent;
  {
    Lock guard(lock_);
    if ((registry_off_ & 1) == 0) {
      // More than max_conns, not at max_conns: the registry can hold
      // max_conns + 1 entries.
      if (max_conns_ != 0 && registry_.size() > static_cast<size_t>(max_conns_)) {
        ++counters_.refused;
        return -1;
      }
      // Observers see the handler before it is in the map, so a find from an observer does not yet
      // return it.
      notify(register_observers_, handler);
      // emplace keeps an existing entry for the same address, yet observers and counters still
      // run, so registering one handler twice counts twice.
      registry_.emplace(handler.get(), handler);
      ++counters_.registered;
      if ((handler->flags() & k_flag_active) != 0) ++counters_.registered_active;
    }
    default_data = default_on_data_;
    default_sent = default_on_sent_;
  }
  if (default_data) handler->set_on_data_if_empty(default_data);
  if (default_sent) handler->set_on_sent_if_empty(default_sent);
  return 0;
}

int32_t Connection_Manager::unregister_handler(const Handler_Ptr& handler,
                                               const Handler_Base* address) {
  // Declared before the lock: the registry's reference may be the last one,
  // and the handler is then destroyed after the lock is released.
  Handler_Ptr removed;
  Lock guard(lock_);
  if ((registry_off_ & 1) == 0) {
    // A non-null address takes precedence, so an entry can be removed even with a null handler.
    const Handler_Base* key = address != nullptr ? address : handler.get();
    auto it = registry_.find(key);
    if (it != registry_.end()) {
      removed = it->second;
      // Observers run before the erase, while the map still holds the entry.
      notify(unregister_observers_, removed);
      registry_.erase(it);
      ++counters_.unregistered;
    }
  }
  // Counted once per call, even when no entry was found or the registry is off, so two
  // unregistrations of one handler count twice.
  if (handler && (handler->flags() & k_flag_data_received) == 0) {
    ++counters_.destroyed_without_packet;
  }
  return 0;
}

// Hands back a shared reference, so the handler stays alive after the lock is released; `out` is
// untouched on a miss.
bool Connection_Manager::find(const Handler_Base* address, Handler_Ptr& out) {
  Lock guard(lock_);
  auto it = registry_.find(address);
  if (it == registry_.end()) return false;
  out = it->second;
  return true;
}

int32_t Connection_Manager::kick_idle(int64_t now, int32_t timeout_seconds) {
  Lock guard(lock_);
  // Seconds to ticks: 30 s at a 10,000,000 Hz counter gives 30000 ms, times 10,000,000, divided by
  // 1000 = 300,000,000 ticks; multiplying before the last division keeps precision.
  const int64_t ticks =
      static_cast<int64_t>(timeout_seconds) * 1000000 / 1000 * counter_frequency() / 1000;
  int32_t closed = 0;
  for (auto& entry : registry_) {
    // Strictly older than the cutoff; unlike kick_stalled nothing is spared or flagged, so a
    // handler still registered is closed and counted again by the next sweep.
    if (entry.second->last_active() < now - ticks) {
      // Posted: the handler leaves the registry through its own teardown,
      // later, on its strand, never while this walk holds the map.
      entry.second->close(true, false);
      ++closed;
    }
  }
  counters_.kicked_off += static_cast<uint64_t>(closed);
  return closed;
}

int32_t Connection_Manager::kick_stalled(int64_t now, int64_t unfinished_ticks,
                                         int64_t idle_ticks) {
  // k_flag_kicked, set below, keeps a handler already closed by a sweep from being closed and
  // counted again.
  constexpr uint32_t k_spared = k_flag_host_locked | k_flag_adapter | k_flag_kicked;
  Lock guard(lock_);
  int32_t closed = 0;
  for (auto& entry : registry_) {
    Handler_Base& handler = *entry.second;
    if ((handler.flags() & k_spared) != 0) continue;
    const int64_t since = handler.unfinished_since();
    const bool idle = handler.last_active() < now - idle_ticks;
    // A zero unfinished_since means nothing pending; with now 1000 and unfinished_ticks 200, a
    // handler waiting since 700 is closed, one since 900 is not.
    const bool unfinished = since != 0 && since < now - unfinished_ticks;
    if (!idle && !unfinished) continue;
    handler.set_flag_bits(k_flag_kicked);
    // Posted, as in kick_idle.
    handler.close(true, false);
    ++closed;
  }
  counters_.kicked_off += static_cast<uint64_t>(closed);
  return closed;
}

// The report, for verbosity v:
//   (v > 3) one line per handler: "\tTCP  PASSIVE STATE_CONNECTED 1.2.3.4:5"
//           (v > 5) + " empty = 1 write queue = 0"
//   " Current = N"
//   " Total Regis = . Total Unreg = . Total Kickoff= . Total Refused= ."
//   " Total Created= . Total Destroy= . Current Alive= . destroyed without
//     pakcet recieved = ."
//   " Total REG ACTIVE= . Total CREATE ACTIVE= .  P%" (v > 1) " current active = ."
//   (v > 1) " without partner = . waiting sending = ."
std::string Connection_Manager::status_text(int32_t verbosity) {
  // Per-handler totals are gathered only when verbosity > 1; below that they stay 0 and their
  // lines are omitted.
  Lock guard(lock_);
  std::ostringstream out;
  uint64_t waiting = 0;
  uint64_t without_partner = 0;
  uint64_t active = 0;
  if (verbosity > 1) {
    for (const auto& entry : registry_) {
      Handler_Base& handler = *entry.second;
      const size_t queued = handler.write_queue_size();
      const bool empty = !handler.has_partner();
      const bool is_active = (handler.flags() & k_flag_active) != 0;
      waiting += queued;
      if (empty) ++without_partner;
      if (is_active) ++active;
      if (verbosity > 3) {
        out << '\t' << kind_name(handler.kind()) << ' ' << (is_active ? "ACTIVE " : "PASSIVE")
            << ' ' << state_name(handler.state()) << ' ' << handler.peer_address().to_string();
        if (verbosity > 5) {
          out << " empty = " << (empty ? 1 : 0) << " write queue = " << queued;
        }
        out << '\n';
      }
    }
  }
  const Counters& c = counters_;
  out << " Current = " << registry_.size() << '\n';
  out << " Total Regis = " << c.registered << " Total Unreg = " << c.unregistered
      << " Total Kickoff= " << c.kicked_off << " Total Refused= " << c.refused << '\n';
  out << " Total Created= " << c.created << " Total Destroy= " << c.destroyed
      << " Current Alive= " << (c.created - c.destroyed)
      << " destroyed without pakcet recieved = " << c.destroyed_without_packet << '\n';
  // Divides by created_active but at least 1: 3 active registrations of 4 active creations print
  // 75%, and with none created it prints registered_active * 100.
  const uint64_t divisor = c.created_active > 1 ? c.created_active : 1;
  out << " Total REG ACTIVE= " << c.registered_active
      << " Total CREATE ACTIVE= " << c.created_active << "  "
      << (c.registered_active * 100 / divisor) << '%';
  if (verbosity > 1) out << " current active = " << active;
  out << '\n';
  if (verbosity > 1) {
    out << " without partner = " << without_partner << " waiting sending = " << waiting << '\n';
  }
  return out.str();
}

// Not printed by status_text; read it through counters().
void Connection_Manager::count_write_overflow() {
  Lock guard(lock_);
  ++counters_.write_overflows;
}

void Connection_Manager::set_get_io_service(Io_Service_Getter getter) {
  Lock guard(lock_);
  // Until a getter is set, set_limits and create_handler return -1.
  get_io_service_ = std::move(getter);
}

bool Connection_Manager::has_get_io_service() const {
  Lock guard(lock_);
  return static_cast<bool>(get_io_service_);
}

// Applies only to handlers registered afterwards and only where they have no callback of their
// own.
void Connection_Manager::set_default_on_data(Handler_Base::Data_Callback callback) {
  Lock guard(lock_);
  default_on_data_ = std::move(callback);
}

void Connection_Manager::set_default_on_sent(Handler_Base::Sent_Callback callback) {
  Lock guard(lock_);
  default_on_sent_ = std::move(callback);
}

void Connection_Manager::add_register_observer(Observer observer) {
  Lock guard(lock_);
  // Observers are appended and never removed; they run in the order added.
  register_observers_.push_back(std::move(observer));
}

void Connection_Manager::add_unregister_observer(Observer observer) {
  Lock guard(lock_);
  unregister_observers_.push_back(std::move(observer));
}

void Connection_Manager::set_registry_off(bool off) {
  Lock guard(lock_);
  if (off) {
    // Only bit 0 is used; the other bits are left as they are.
    registry_off_ |= 1;
  } else {
    registry_off_ &= ~1u;
  }
}

bool Connection_Manager::registry_off() const {
  Lock guard(lock_);
  return (registry_off_ & 1) != 0;
}

void Connection_Manager::set_verbose(bool verbose) {
  Lock guard(lock_);
  verbose_ = verbose;
}

bool Connection_Manager::verbose() const {
  Lock guard(lock_);
  return verbose_;
}

int32_t Connection_Manager::max_conns() const {
  Lock guard(lock_);
  return max_conns_;
}

int32_t Connection_Manager::max_alive() const {
  Lock guard(lock_);
  return max_alive_;
}

size_t Connection_Manager::size() const {
  Lock guard(lock_);
  return registry_.size();
}

Connection_Manager::Counters Connection_Manager::counters() const {
  Lock guard(lock_);
  return counters_;
}

}  // namespace qz::common::nal
