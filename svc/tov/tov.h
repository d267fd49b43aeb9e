// The service module the host drives. It owns, by value, one thread pool, two
// network modules ("nal-sec" on port 843 and "tov-nal" on the configured
// port, sharing one connection registry), the protocol module "tov-pam" and
// a registry of connections the host keeps locked.
//
// States: 8 -> 0 -> 1 (init), 1 -> 3 (start), 3 -> 5 -> 6 (stop), any -> 8
// (fini). Lifecycle and connection operations arrive on the host's thread;
// serve, the raw-data hook and the close notifier run on the pool's workers,
// several at once. Tov holds no lock: its handlers keep their data on the
// stack or in the connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/memory_block.h"
#include "common/message_callback.h"
#include "common/module.h"
#include "common/module_link.h"
#include "common/mpm/mpm.h"
#include "common/nal/connection_manager.h"
#include "common/nal/nal.h"
#include "common/pam/pam.h"
#include "common/pam/servant.h"
#include "common/singleton.h"
#include "svc/tov/http_endpoints.h"
#include "svc/tov/peer_block.h"
#include "svc/tov/policy_adapter_channel.h"

namespace qz::svc::tov {

class Tov : public common::Module, public common::pam::Servant, public common::Singleton<Tov> {
 public:
  using Connection = std::shared_ptr<common::nal::Handler_Base>;
  using Packet_Ptr = std::shared_ptr<common::Packet>;

  Tov();
  explicit Tov(Peer_Block::Options peer_block);
  ~Tov() override;

  // 0; -1 wrong state, configuration or pool; -2 service network; -3
  // protocol module. A failing init leaves the state at 0.
  int32_t init(int32_t a, int32_t b) override;
  // 0 (also while running); -1 pool; -2 service network.
  int32_t start() override;
  // 0; returns at once in states 6 and 8. Non-zero flags defer the stop to
  // a pool thread (-1 when the pool has no I/O service).
  int32_t stop(int32_t flags) override;
  // Finalises both networks and the protocol module, after waiting for the
  // pool's threads once it is stopped; 0. The pool and the configuration
  // stay configured, so a later init fails.
  int32_t fini() override;
  // Refreshes the heartbeat in the shared block while running; 0.
  virtual int32_t pulse();

  // Host messages on single connections, identified by the connection
  // object's address. send: 0, or -1 when there is no such connection or
  // the bytes could not be written; raw 0 wraps the bytes in a type-8 text
  // packet (and leaves the encoded packet in `data`). lock: 0 or -1.
  // unlock: 0.
  int32_t send(common::Memory_Block* data, intptr_t handle, intptr_t raw);
  int32_t lock_handler(intptr_t handle);
  int32_t unlock_handler(intptr_t handle);

  // The protocol module's servant: the HTTP endpoints and the service query
  // (Http_Endpoints) while running. A common::pam::Serve_Result:
  // k_serve_taken or k_serve_pass.
  int32_t serve(const Connection& connection, const Packet_Ptr& packet,
                const common::nal::Inet_Addr& peer) override;
  // The raw-data hook: socket-policy requests and adapter messages
  // (Policy_Adapter_Channel). Bytes consumed, or a
  // common::pam::Raw_Hook_Result.
  int32_t on_raw_data(const Connection& connection, const common::nal::Inet_Addr& peer,
                      const char* bytes, int32_t length);

  // The host's message function; replaced by every startup call.
  void set_host_callback(common::Message_Callback callback) { host_callback_ = callback; }
  common::Message_Callback host_callback() const { return host_callback_; }

  Peer_Block& peer_block() { return peer_; }
  common::nal::Nal& service_network() { return service_nal_; }
  common::nal::Nal& policy_network() { return policy_nal_; }
  common::Mpm& pool() { return pool_; }

 private:
  // The Exchange of one call of serve or on_raw_data on a live connection.
  class Connection_Exchange;

  int32_t call_host(const char* name, void* data, void* out, intptr_t arg,
                    const Connection& connection) const;
  void on_connection_closed(const Connection& connection);
  void publish_ports();
  // Accepted by the policy listener, which answers policies only.
  bool policy_only(const Connection& connection);
  // The service network's connection at the host's handle (its address);
  // false when there is none.
  bool find_connection(intptr_t handle, Connection& connection);

  common::Module_Link<common::Mpm> pool_link_;
  common::Mpm pool_;
  common::nal::Nal policy_nal_;
  common::nal::Nal service_nal_;
  common::pam::Pam pam_;
  common::nal::Connection_Manager locked_;
  std::atomic<common::Message_Callback> host_callback_{nullptr};
  Peer_Block peer_;
  Http_Endpoints endpoints_{peer_};
  Policy_Adapter_Channel policy_adapter_{peer_};
};

}  // namespace qz::svc::tov
