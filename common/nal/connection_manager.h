// The registry of live connections: creates TCP handlers on I/O services of
// an execution pool, holds a reference to every registered handler keyed by
// the handler's address (the identifier the host uses), enforces the
// connection limit, fills in default callbacks, tells observers about
// registrations and unregistrations, and keeps the counters of the status
// report.
//
// Every operation takes the registry's recursive lock. Observers run under it
// on the calling thread (normally a pool thread of the connection) and may
// call back into the registry. A registry must outlive its use by the
// handlers that name it as their manager; destroying it detaches the ones it
// still holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/nal/handler_base.h"
#include "common/nal/nal_constants.h"

namespace qz::common::nal {

class Connection_Manager {
 public:
  using Handler_Ptr = Handler_Base::Handler_Ptr;
  using Io_Service = boost::asio::io_context;
  // (service out, hint) -> int; the pool's get_io_service.
  using Io_Service_Getter = std::function<int32_t(Io_Service*&, int32_t)>;
  using Observer = std::function<void(const Handler_Ptr&)>;

  // The counters, as one consistent snapshot.
  struct Counters {
    uint64_t created_active = 0;
    uint64_t registered_active = 0;
    uint64_t refused = 0;
    uint64_t registered = 0;
    uint64_t unregistered = 0;
    uint64_t created = 0;
    uint64_t destroyed = 0;
    uint64_t kicked_off = 0;
    uint64_t destroyed_without_packet = 0;
    // Connections closed because their peer left more unread than the
    // write bound allows.
    uint64_t write_overflows = 0;
  };

  Connection_Manager();
  Connection_Manager(const Connection_Manager&) = delete;
  Connection_Manager& operator=(const Connection_Manager&) = delete;

  // The virtual operations keep this declaration order.

  // Stores both limits (0 = none). -1, changing nothing, when there is no
  // service getter yet.
  virtual int32_t set_limits(int32_t max_conns, int32_t max_alive);
  // Detaches every registered handler from this registry, closes it
  // gracefully through its strand, and empties the registry. 0.
  virtual int32_t close_all();
  // close_all, then waits, up to `limit`, until every one of those closes
  // has run: the pool must not stop with them still queued, or their sockets
  // would stay open. True when all ran.
  bool close_all_and_wait(std::chrono::milliseconds limit);
  // Passive (accepted) creations always may; others while max_alive is 0 or
  // created < max_alive + destroyed.
  virtual bool can_create(int32_t passive);
  // A new, unopened Tcp_Handler on a service from the getter, flagged PASSIVE
  // (passive > 0) or ACTIVE, with abortive close. 0, or -1 (refused by
  // can_create, no getter, no service).
  virtual int32_t create_handler(Handler_Ptr& out, int32_t passive);
  // Count a creation / destruction; return the count before. Nothing in this
  // layer calls them.
  virtual uint64_t on_created(const Handler_Ptr& handler);
  virtual uint64_t on_destroyed();
  // -1 (counted in refused) when max_conns is set and the registry already
  // holds more than max_conns entries; otherwise observers, insert, count,
  // then give the handler the default callbacks it lacks. 0. With the
  // registry off: no entry, no observer, no count; defaults still given.
  virtual int32_t register_handler(const Handler_Ptr& handler);
  // Removes the entry for `address` (the handler's own when null), telling
  // the observers, and counts a handler that never delivered data. 0.
  virtual int32_t unregister_handler(const Handler_Ptr& handler, const Handler_Base* address);
  virtual bool find(const Handler_Base* address, Handler_Ptr& out);
  // Closes gracefully (posted) every handler idle since before
  // now - timeout (performance-counter ticks, seconds); returns how many.
  virtual int32_t kick_idle(int64_t now, int32_t timeout_seconds);
  virtual ~Connection_Manager();

  // The sweep of stalled connections: closes, like kick_idle, every handler
  // idle for longer than `idle_ticks`, and every one that has been waiting
  // longer than `unfinished_ticks` for the rest of a message. Handlers the
  // host locked, registered adapters and ones already kicked are left
  // alone. Counted in kicked_off; returns how many.
  int32_t kick_stalled(int64_t now, int64_t unfinished_ticks, int64_t idle_ticks);

  // The registry report; see the .cc for its lines.
  std::string status_text(int32_t verbosity);

  // A registered connection passed the write bound.
  void count_write_overflow();

  void set_get_io_service(Io_Service_Getter getter);
  bool has_get_io_service() const;
  void set_default_on_data(Handler_Base::Data_Callback callback);
  void set_default_on_sent(Handler_Base::Sent_Callback callback);
  void add_register_observer(Observer observer);
  void add_unregister_observer(Observer observer);

  // While set, nothing is registered (so nothing can be found) and only
  // destroyed_without_packet is counted.
  void set_registry_off(bool off);
  bool registry_off() const;
  void set_verbose(bool verbose);
  bool verbose() const;

  int32_t max_conns() const;
  int32_t max_alive() const;
  size_t size() const;
  Counters counters() const;

 private:
  mutable std::recursive_mutex lock_;
  Io_Service_Getter get_io_service_;
  int32_t max_conns_ = k_default_max_conns;
  int32_t max_alive_ = k_default_max_alive;
  Counters counters_;
  bool verbose_ = false;
  uint32_t registry_off_ = 0;
  std::map<const Handler_Base*, Handler_Ptr> registry_;
  Handler_Base::Data_Callback default_on_data_;
  Handler_Base::Sent_Callback default_on_sent_;
  std::vector<Observer> register_observers_;
  std::vector<Observer> unregister_observers_;
};

}  // namespace qz::common::nal
