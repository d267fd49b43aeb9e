#include "svc/tov/tov.h"

#include <ctime>
#include <string>

#include "common/log_manager.h"
#include "common/pam/http_decoder.h"
#include "common/pam/redaz_decoder.h"
#include "proto/redaz/redaz_format.h"
#include "proto/redaz/redaz_string_packet.h"
#include "svc/tov/config.h"
#include "svc/tov/embeded_resource.h"

namespace qz::svc::tov {

using common::data_view;
using common::k_state_initialised;
using common::k_state_initialising;
using common::k_state_running;
using common::k_state_stopped;
using common::k_state_stopping;
using common::k_state_uninitialised;
using common::Memory_Block;
using common::Scoped_Memory_Block;
using common::nal::Inet_Addr;
using proto::redaz::Redaz_String_Packet;

namespace {

constexpr uint16_t k_policy_port = 843;
constexpr int32_t k_pool_threads = 4;
constexpr int32_t k_pool_services = 1;
// Debug levels above this one mark the service registry verbose.
constexpr int32_t k_verbose_debug_level = 3;

// The policy listener's settings: copied from the service's listener
// settings at the first init of the process, then forced to port 843 only.
common::nal::Nal_Config& policy_config() {
  static common::nal::Nal_Config config;
  return config;
}
bool g_policy_config_copied = false;

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Writes at once; false when the bytes did not go out.
bool send_bytes(const Tov::Connection& connection, std::string_view bytes, const Inet_Addr& peer) {
  return connection->send_now(bytes.data(), static_cast<int32_t>(bytes.size()), peer) == 0;
}

}  // namespace

Tov::Tov() = default;
Tov::Tov(Peer_Block::Options peer_block) : peer_(std::move(peer_block)) {}
Tov::~Tov() {
  // Workers must be gone before the modules their completions touch.
  if (pool_.get_state() == k_state_running) pool_.stop(common::k_mpm_join);
}

int32_t Tov::init(int32_t a, int32_t b) {
  if (get_state() != k_state_uninitialised) return -1;
  set_state(k_state_initialising);
  set_name("tov");
  Config* config = Config::instance();
  if (config->init(a, b) < 0) return -1;

  pool_link_.reset(&pool_, false);
  if (pool_.configure(k_pool_threads, k_pool_threads, k_pool_services, "mpm_tov") < 0) return -1;

  common::nal::Nal_Config& policy = policy_config();
  if (!g_policy_config_copied) {
    policy = config->nal_config();
    g_policy_config_copied = true;
  }
  policy.tcp_port = k_policy_port;
  policy.udp_port = 0;
  policy.port_retry = 0;
  policy.flags = 0;

  common::Log_Manager* log = common::Log_Manager::instance();
  policy_nal_.set_name("nal-sec");
  policy_nal_.config().reset(&policy, false);
  policy_nal_.log().reset(log, false);
  policy_nal_.mpm().reset(&pool_, false);

  service_nal_.set_name("tov-nal");
  pam_.set_name("tov-pam");
  service_nal_.mpm().reset(&pool_, false);
  service_nal_.config().reset(&config->nal_config(), false);
  service_nal_.log().reset(log, false);

  if (service_nal_.init(a, b) < 0) return -2;
  if (pam_.init(a, b) < 0) return -3;

  common::nal::Connection_Manager* registry = service_nal_.registry().get();
  registry->set_verbose(config->debug_level() > k_verbose_debug_level);
  policy_nal_.registry().reset(registry, false);
  policy_nal_.init(a, b);

  const common::nal::Handler_Base::Data_Callback data = pam_.data_callback();
  service_nal_.udp()->set_on_data(data);
  registry->set_default_on_data(data);

  using Out = common::pam::Pam::Packet_Ptr;
  pam_.add_decoder([](const char* bytes, int32_t length, uint32_t flags, Out& out) {
    return common::pam::Http_Decoder::instance()->decode(bytes, length, flags, out);
  });
  pam_.add_decoder([](const char* bytes, int32_t length, uint32_t flags, Out& out) {
    return common::pam::Redaz_Decoder::instance()->decode(bytes, length, flags, out);
  });
  pam_.add_servant([this](const Connection& connection, const Packet_Ptr& packet,
                          const Inet_Addr& peer) { return serve(connection, packet, peer); });
  pam_.add_raw_hook(
      [this](const Connection& connection, const Inet_Addr& peer, const char* bytes,
             int32_t length) { return on_raw_data(connection, peer, bytes, length); });
  pam_.set_fallback(
      [](const Connection&, const Inet_Addr&, const char*, int32_t, int32_t) { return 0; });

  registry->add_unregister_observer(
      [this](const Connection& connection) { on_connection_closed(connection); });

  // Registered once per process; a later init finds it there already.
  const Embeded_Resource::Range page = peer_config_archive();
  Embeded_Resource::instance()->add("/peer/config", page.data, page.size);

  set_state(k_state_initialised);
  return 0;
}

int32_t Tov::start() {
  if (get_state() == k_state_running) return 0;
  if (pool_.start() < 0) return -1;
  policy_nal_.start();
  if (service_nal_.start() < 0) return -2;
  peer_.open();
  publish_ports();
  set_state(k_state_running);
  return 0;
}

void Tov::publish_ports() {
  if (!peer_.mapped()) return;
  const uint16_t tcp = service_nal_.acceptor() ? service_nal_.acceptor()->local_address().port : 0;
  const uint16_t udp = service_nal_.udp() ? service_nal_.udp()->local_address().port : 0;
  peer_.put(peer::k_kvd_port, tcp, 2);
  peer_.put(peer::k_kvd_udp_port, udp, 2);
  peer_.put(peer::k_kvd_timestamp, static_cast<uint64_t>(now_seconds()), 8);
  peer_.put(peer::k_acc_method, Config::instance()->acc_method(), 4);
}

int32_t Tov::stop(int32_t flags) {
  const int32_t state = get_state();
  if (state == k_state_uninitialised || state == k_state_stopped) return 0;
  if (flags != 0 && pool_link_.get() != nullptr) {
    common::Mpm::Io_Service* io = pool_link_->next_io_service(0);
    if (io == nullptr) return -1;
    boost::asio::post(*io, [this] { stop(0); });
    return 0;
  }
  set_state(k_state_stopping);
  policy_nal_.stop_network();
  service_nal_.stop_network();
  pool_.stop(0);
  peer_.close();
  set_state(k_state_stopped);
  return 0;
}

int32_t Tov::fini() {
  // The host may unload the library once this returns: no worker of ours
  // may still run, and none may run on the modules finalised below. The
  // pool's I/O services go too, with the connections they served (closed by
  // stop, released below): on Windows an I/O service keeps a thread of its
  // own for its timers, which must end while the host can still wait for it,
  // not while the library is being unloaded (a thread cannot end then). The
  // pool itself stays stopped.
  if (pool_.get_state() == k_state_stopped) pool_.join_threads(-1);
  policy_nal_.fini();
  service_nal_.fini();
  pam_.fini();
  if (pool_.get_state() == k_state_stopped) pool_.join_and_release();
  set_state(k_state_uninitialised);
  return 0;
}

int32_t Tov::pulse() {
  if (get_state() == k_state_running && peer_.mapped()) {
    peer_.put(peer::k_kvd_timestamp, static_cast<uint64_t>(now_seconds()), 8);
  }
  return 0;
}

bool Tov::find_connection(intptr_t handle, Connection& connection) {
  common::nal::Connection_Manager* registry = service_nal_.registry().get();
  return registry != nullptr &&
         registry->find(reinterpret_cast<const common::nal::Handler_Base*>(handle), connection);
}

int32_t Tov::send(Memory_Block* data, intptr_t handle, intptr_t raw) {
  Connection connection;
  if (!find_connection(handle, connection)) return -1;
  if (data == nullptr) return -1;
  if (raw == 0) {
    Redaz_String_Packet packet(proto::redaz::k_format_xml);
    if (!packet.set_text(data_view(*data))) return -1;
    Scoped_Memory_Block encoded;
    if (packet.to_mb(*encoded, 0) < 0) return -1;
    if (!data->assign(encoded->start, static_cast<size_t>(encoded->size()))) return -1;
  }
  // A write that failed is no success for the host.
  return send_bytes(connection, data_view(*data), connection->peer_address()) ? 0 : -1;
}

int32_t Tov::lock_handler(intptr_t handle) {
  Connection connection;
  if (!find_connection(handle, connection)) return -1;
  locked_.register_handler(connection);
  // The host keeps it open, however quiet it is.
  connection->set_flag_bits(common::nal::k_flag_host_locked);
  return 0;
}

int32_t Tov::unlock_handler(intptr_t handle) {
  const auto* address = reinterpret_cast<const common::nal::Handler_Base*>(handle);
  Connection connection;
  if (locked_.find(address, connection)) {
    connection->clear_flag_bits(common::nal::k_flag_host_locked);
  }
  locked_.unregister_handler(nullptr, address);
  return 0;
}

bool Tov::policy_only(const Connection& connection) {
  if (connection->kind() != common::nal::k_kind_tcp || !policy_nal_.acceptor()) return false;
  const uint16_t policy_port = policy_nal_.acceptor()->local_address().port;
  const uint16_t service_port =
      service_nal_.acceptor() ? service_nal_.acceptor()->local_address().port : 0;
  if (policy_port == 0 || policy_port == service_port) return false;
  return connection->local_port() == policy_port;
}

int32_t Tov::call_host(const char* name, void* data, void* out, intptr_t arg,
                       const Connection& connection) const {
  const common::Message_Callback host = host_callback_;
  if (host == nullptr) return -1;
  return host(name, data, out, arg, reinterpret_cast<intptr_t>(connection.get()));
}

void Tov::on_connection_closed(const Connection& connection) {
  if (get_state() != k_state_running) return;
  call_host("service-name.broadcast.connection-close", nullptr, nullptr, 0, connection);
}

// A live connection seen as an Exchange, for one call of serve or
// on_raw_data: answers go to the request's sender.
class Tov::Connection_Exchange final : public Exchange {
 public:
  Connection_Exchange(Tov& service, const Connection& connection, const Inet_Addr& peer)
      : service_(service), connection_(connection), peer_(peer) {}

  const Inet_Addr& peer() const override { return peer_; }
  bool policy_only() override { return service_.policy_only(connection_); }
  bool send(std::string_view bytes) override { return send_bytes(connection_, bytes, peer_); }
  void send(const std::shared_ptr<common::Packet>& answer) override {
    connection_->send(answer, peer_, true);
  }
  // Closing the datagram endpoint would take UDP down for every sender.
  void end() override {
    if (connection_->kind() == common::nal::k_kind_tcp) connection_->close_after_write();
  }
  void keep_open_while_quiet() override {
    if (connection_->kind() == common::nal::k_kind_tcp) {
      connection_->set_flag_bits(common::nal::k_flag_adapter);
    }
  }
  int32_t call_host(const char* name, void* data, void* out, intptr_t arg) override {
    return service_.call_host(name, data, out, arg, connection_);
  }

 private:
  Tov& service_;
  const Connection& connection_;
  const Inet_Addr& peer_;
};

int32_t Tov::serve(const Connection& connection, const Packet_Ptr& packet, const Inet_Addr& peer) {
  if (get_state() != k_state_running) return common::pam::k_serve_pass;
  Connection_Exchange exchange(*this, connection, peer);
  return endpoints_.serve(exchange, *packet);
}

int32_t Tov::on_raw_data(const Connection& connection, const Inet_Addr& peer, const char* bytes,
                         int32_t length) {
  Connection_Exchange exchange(*this, connection, peer);
  return policy_adapter_.on_raw_data(exchange, bytes, length);
}

}  // namespace qz::svc::tov
