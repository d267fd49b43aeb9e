#include "svc/tov/tov.h"

#include <cctype>
#include <ctime>
#include <string>

#include "common/log_manager.h"
#include "common/pam/http_decoder.h"
#include "common/pam/redaz_decoder.h"
#include "proto/http/request.h"
#include "proto/http/response.h"
#include "proto/redaz/redaz_format.h"
#include "proto/redaz/redaz_string_packet.h"
#include "svc/tov/adapter_message.h"
#include "svc/tov/config.h"
#include "svc/tov/embeded_resource.h"

namespace qz::svc::tov {

using common::k_state_initialised;
using common::k_state_initialising;
using common::k_state_running;
using common::k_state_stopped;
using common::k_state_stopping;
using common::k_state_uninitialised;
using common::Memory_Block;
using common::Scoped_Memory_Block;
using common::nal::Inet_Addr;
using proto::http::Request;
using proto::http::Response;
using proto::redaz::Redaz_String_Packet;

namespace {

constexpr uint16_t k_policy_port = 843;
constexpr int32_t k_pool_threads = 4;
constexpr int32_t k_pool_services = 1;
// Debug levels above this one mark the service registry verbose.
constexpr int32_t k_verbose_debug_level = 3;
constexpr int32_t k_service_query_reply = 20480;
// A URL request answered by the host itself.
constexpr int32_t k_host_answers = 100;

// The policy listener's settings: copied from the service's listener
// settings at the first init of the process, then forced to port 843 only.
common::nal::Nal_Config& policy_config() {
  static common::nal::Nal_Config config;
  return config;
}
bool g_policy_config_copied = false;

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

intptr_t as_arg(const std::string& text) { return reinterpret_cast<intptr_t>(text.c_str()); }

std::string_view view_of(const Memory_Block& block) {
  return block.start == nullptr ? std::string_view()
                                : std::string_view(block.start, static_cast<size_t>(block.size()));
}

// Answers on the connection at once; false when the bytes did not go out.
bool send_bytes(const Tov::Connection& connection, std::string_view bytes, const Inet_Addr& peer) {
  return connection->send_now(bytes.data(), static_cast<int32_t>(bytes.size()), peer) == 0;
}

bool send_response(const Tov::Connection& connection, Response& response, const Inet_Addr& peer) {
  Scoped_Memory_Block out;
  if (response.to_mb(*out, 0) < 0) return false;
  return send_bytes(connection, view_of(*out), peer);
}

// Ends an exchange with a graceful close once the answer has gone out (it
// may still be waiting for a slow reader). The datagram endpoint serves every
// sender through one socket: closing it would take UDP down for everyone,
// so a datagram exchange ends without a close.
void close_gracefully(const Tov::Connection& connection) {
  if (connection->kind() == common::nal::k_kind_tcp) connection->close_after_write();
}

// The command channel, the status report and the adapter channel are for
// programs on this machine only, although every listener is on all
// interfaces.
bool local_peer(const Inet_Addr& peer) { return peer.address().is_loopback(); }

// "Forbidden", as the media refusal is built; it says "Connection: Close"
// and carries no length, so the connection ends once it is written.
std::shared_ptr<Response> make_refusal() {
  auto refusal = std::make_shared<Response>();
  refusal->set_status(403);
  refusal->set_minor_version_one(false);
  refusal->set_header("Cache-Control", "private,max-age=0");
  refusal->set_header("Expires", "-1");
  refusal->set_header("Server", "ZODIDO");
  refusal->set_header("Connection", "Close");
  return refusal;
}

void refuse(const Tov::Connection& connection, const Inet_Addr& peer) {
  connection->send(make_refusal(), peer, true);
  close_gracefully(connection);
}

// An HTTP/1.0 client, and one that sent "Connection: close", is answered
// with "Connection: Close" and the connection ends after the answer.
bool ends_after_answer(const Request& request) {
  if (!request.minor_version_one()) return true;
  const std::string* value = request.get_header("Connection");
  if (value == nullptr || value->size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>((*value)[i])) != "close"[i]) return false;
  }
  return true;
}

void make_ok(Response& response, bool minor_version_one, bool ends, std::string_view body) {
  response.set_status(200);
  response.set_minor_version_one(minor_version_one);
  response.set_header("Content-Type", "text/xml");
  response.set_header("Cache-Control", "private,max-age=0");
  response.set_header("Expires", "-1");
  response.set_header("Server", "ZODIDO");
  if (ends) response.set_header("Connection", "Close");
  response.set_body(body.data(), body.size());
  response.set_content_length(static_cast<int64_t>(body.size()));
}

void send_ok(const Tov::Connection& connection, const Request& request, std::string_view body,
             const Inet_Addr& peer) {
  const bool ends = ends_after_answer(request);
  Response response;
  make_ok(response, request.minor_version_one(), ends, body);
  send_response(connection, response, peer);
  if (ends) close_gracefully(connection);
}

// The policy document's answer never changes: its bytes are made once per
// HTTP version and connection ending rather than for every request.
std::string encode_crossdomain_answer(bool minor_version_one, bool ends) {
  std::string body(k_policy_document);
  body.push_back('\0');
  Response response;
  make_ok(response, minor_version_one, ends, body);
  Scoped_Memory_Block out;
  if (response.to_mb(*out, 0) < 0) return std::string();
  return std::string(view_of(*out));
}

std::string_view crossdomain_answer(bool minor_version_one, bool ends) {
  static const std::string http_1_0 = encode_crossdomain_answer(false, true);
  static const std::string http_1_1 = encode_crossdomain_answer(true, false);
  static const std::string http_1_1_ending = encode_crossdomain_answer(true, true);
  if (!minor_version_one) return http_1_0;
  return ends ? http_1_1_ending : http_1_1;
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

int32_t Tov::send(Memory_Block* data, intptr_t handle, intptr_t raw) {
  common::nal::Connection_Manager* registry = service_nal_.registry().get();
  Connection connection;
  if (registry == nullptr ||
      !registry->find(reinterpret_cast<const common::nal::Handler_Base*>(handle), connection)) {
    return -1;
  }
  if (data == nullptr) return -1;
  if (raw == 0) {
    Redaz_String_Packet packet(proto::redaz::k_format_xml);
    if (!packet.set_text(view_of(*data))) return -1;
    Scoped_Memory_Block encoded;
    if (packet.to_mb(*encoded, 0) < 0) return -1;
    if (!data->assign(encoded->start, static_cast<size_t>(encoded->size()))) return -1;
  }
  // A write that failed is no success for the host.
  return send_bytes(connection, view_of(*data), connection->peer_address()) ? 0 : -1;
}

int32_t Tov::lock_handler(intptr_t handle) {
  common::nal::Connection_Manager* registry = service_nal_.registry().get();
  Connection connection;
  if (registry == nullptr ||
      !registry->find(reinterpret_cast<const common::nal::Handler_Base*>(handle), connection)) {
    return -1;
  }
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

// ---------------------------------------------------------------------------
// HTTP endpoints and the service query.

int32_t Tov::serve(const Connection& connection, const Packet_Ptr& packet, const Inet_Addr& peer) {
  if (get_state() != k_state_running) return 1;
  if (packet->protocol() == common::k_protocol_redaz) {
    if (policy_only(connection)) return 1;
    auto* text = dynamic_cast<Redaz_String_Packet*>(packet.get());
    if (text == nullptr || text->format() != proto::redaz::k_format_xml) return 1;
    Memory_Block payload;
    payload.make_empty();
    payload.wrap(const_cast<char*>(text->text().data()), static_cast<int32_t>(text->text().size()));
    payload.end = payload.start + text->text().size();
    service_query(connection, payload);
    return 0;
  }
  if (packet->protocol() != common::k_protocol_http) return 1;
  if (dynamic_cast<Request*>(packet.get()) == nullptr) return 1;
  if (dispatch_endpoint(connection, peer, packet) >= 0) return 0;
  return media_redirect(connection, peer, packet) < 0 ? 1 : 0;
}

void Tov::service_query(const Connection& connection, const Memory_Block& payload) {
  Scoped_Memory_Block reply;
  if (!reply->allocate(k_service_query_reply)) return;
  const int32_t result = call_host("service-find.xml", const_cast<Memory_Block*>(&payload),
                                   reply.get(), 0, connection);
  if (result < 0 || reply->empty()) return;
  Redaz_String_Packet answer(proto::redaz::k_format_xml);
  if (!answer.set_text(view_of(*reply))) return;
  Scoped_Memory_Block encoded;
  if (answer.to_mb(*encoded, 0) < 0) return;
  send_bytes(connection, view_of(*encoded), connection->peer_address());
}

int32_t Tov::dispatch_endpoint(const Connection& connection, const Inet_Addr& peer,
                               const std::shared_ptr<common::Packet>& packet) {
  auto& request = static_cast<Request&>(*packet);
  const std::string& target = request.uri();

  if (policy_only(connection)) {
    // The policy port answers policies, nothing else.
    if (target == "/crossdomain.xml") {
      const bool ends = ends_after_answer(request);
      const std::string_view answer = crossdomain_answer(request.minor_version_one(), ends);
      if (!answer.empty()) send_bytes(connection, answer, peer);
      if (ends) close_gracefully(connection);
    } else {
      refuse(connection, peer);
    }
    return 0;
  }
  if ((target == "/kvd/shm" || target.compare(0, 15, "/kvd/sm/command") == 0) &&
      !local_peer(peer)) {
    refuse(connection, peer);
    return 0;
  }
  if (target == "/kvd/shm") {
    send_ok(connection, request, "<shm>" + peer_.status_report() + "</shm>", peer);
    return 0;
  }
  if (target == "/crossdomain.xml") {
    const bool ends = ends_after_answer(request);
    const std::string_view answer = crossdomain_answer(request.minor_version_one(), ends);
    if (!answer.empty()) send_bytes(connection, answer, peer);
    if (ends) close_gracefully(connection);
    return 0;
  }
  if (target.compare(0, 6, "/upnp/") == 0) {
    Scoped_Memory_Block reply;
    Inet_Addr remote = peer;
    call_host("service-name.hci.message", &remote, reply.get(),
              reinterpret_cast<intptr_t>(&request), connection);
    return 0;
  }
  Memory_Block body;
  body.make_empty();
  body.wrap(const_cast<char*>(request.body().start), request.body().size());
  body.end = body.start + request.body().size();

  if (target.compare(0, 15, "/kvd/sm/command") == 0) {
    const std::string* op = request.get_param("op");
    const std::string* context = request.get_param("context");
    Scoped_Memory_Block reply;
    const int32_t result = call_host(op != nullptr ? op->c_str() : nullptr, &body, reply.get(),
                                     context != nullptr ? as_arg(*context) : 0, connection);
    if (result > 0 && reply->empty()) return 0;
    send_ok(connection, request, view_of(*reply), peer);
    return 0;
  }

  Scoped_Memory_Block reply;
  const int32_t result = call_host("service-name.mediaserver.url-request", &body, reply.get(),
                                   reinterpret_cast<intptr_t>(&request), connection);
  if (result > k_host_answers) return 0;
  if (result < 0) return result;
  send_ok(connection, request, view_of(*reply), peer);
  return result;
}

int32_t Tov::media_redirect(const Connection& connection, const Inet_Addr& peer,
                            const std::shared_ptr<common::Packet>& packet) {
  auto& request = static_cast<Request&>(*packet);
  std::string url = target_url(request.uri());
  const bool media = media_url_test_.is_media(url, Config::instance()->sdl_pac_format());

  if (media) {
    if (call_host("service-name.box.file-exist", nullptr, nullptr, as_arg(url), connection) > 0) {
      return call_host("service-name.mediaserver.getboxfile", nullptr, nullptr, as_arg(url),
                       connection);
    }
  }

  const auto proxy_port = static_cast<uint16_t>(peer_.get(peer::k_proxy_port, 2));
  const auto own_port = static_cast<uint16_t>(peer_.get(peer::k_kvd_port, 2));
  if (peer_.acceleration_live(now_seconds()) && proxy_port != own_port) {
    url = proxy_url(url, proxy_port);
  } else if (media) {
    const std::string* referer = request.get_referer();
    if (referer != nullptr && referer->find("ZefPlayer") != std::string::npos) {
      refuse(connection, peer);
      return 0;
    }
  }

  Response redirect;
  redirect.set_status(302);
  redirect.set_minor_version_one(false);
  redirect.set_header("Location", url);
  redirect.set_header("Connection", "Close");
  redirect.set_header("Content-Length", "0");
  redirect.set_header("Server", "ZODIDO");
  send_response(connection, redirect, peer);
  close_gracefully(connection);
  return 0;
}

// ---------------------------------------------------------------------------
// Socket policy and the adapter channel.

int32_t Tov::on_raw_data(const Connection& connection, const Inet_Addr& peer, const char* bytes,
                         int32_t length) {
  const std::string_view received(bytes, static_cast<size_t>(length));
  if (received.size() >= k_policy_request.size() &&
      received.compare(0, k_policy_request.size(), k_policy_request) == 0) {
    std::string answer(k_policy_document);
    answer.push_back('\0');
    send_bytes(connection, answer, peer);
    close_gracefully(connection);
    return static_cast<int32_t>(k_policy_request.size());
  }
  if (received.size() < k_adapter_marker.size() ||
      received.compare(0, k_adapter_marker.size(), k_adapter_marker) != 0) {
    return -1;
  }
  const size_t n = adapter_message_length(bytes, received.size());
  if (n == 0) return 0;
  // The adapter is a local process; what comes from elsewhere, or to the
  // policy port, is consumed unheard.
  if (!local_peer(peer) || policy_only(connection)) return static_cast<int32_t>(n);
  const std::string message(bytes, n);
  const std::vector<std::string_view> fields = split_adapter_fields(message);
  if (fields.size() < 4 || !peer_.mapped()) return static_cast<int32_t>(n);

  if (fields[2] == "request") {
    if (fields[3] == "register") {
      // A registered adapter stays connected while quiet.
      if (connection->kind() == common::nal::k_kind_tcp) {
        connection->set_flag_bits(common::nal::k_flag_adapter);
      }
      send_bytes(connection, configuration_notice(peer_, Config::instance()->acc_notify()), peer);
    }
  } else if (fields[3] == "zefexecute") {
    if (fields.size() >= 5) {
      const std::string argument = decode_lenient_base64(fields[4]);
      call_host("service-name.zef.showgui", nullptr, nullptr, as_arg(argument), connection);
    }
  } else if (fields[3] == "video-bufferring" || fields[3] == "video-playing") {
    if (fields.size() >= 12) {
      call_host("service-name.zefacc.notify", nullptr, nullptr, as_arg(message), connection);
    }
  }
  return static_cast<int32_t>(n);
}

}  // namespace qz::svc::tov
