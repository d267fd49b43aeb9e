/*
 * Answers XML service queries and HTTP requests on one connection. serve picks by protocol: an XML
 * text packet goes to the host as a service query, and an HTTP request tries the fixed endpoints
 * in dispatch_endpoint, then media_redirect. Each HTTP answer is assembled by build_answer and
 * goes out through the Exchange, which is ended when the answer says the connection closes. The
 * host's result from Exchange::call_host decides whether the endpoint or the host answers.
 */
#include "svc/tov/http_endpoints.h"

#include <cctype>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "common/memory_block.h"
#include "proto/http/request.h"
#include "proto/http/response.h"
#include "proto/redaz/redaz_format.h"
#include "proto/redaz/redaz_string_packet.h"
#include "svc/tov/adapter_message.h"
#include "svc/tov/config.h"
#include "svc/tov/peer_block.h"

namespace qz::svc::tov {

using common::data_view;
using common::Memory_Block;
using common::Scoped_Memory_Block;
using common::pam::k_serve_pass;
using common::pam::k_serve_taken;
using common::pam::Serve_Result;
using proto::http::Request;
using proto::http::Response;
using proto::redaz::Redaz_String_Packet;

namespace {

// Capacity reserved for the host's reply to a service query before the call.
constexpr int32_t k_service_query_reply = 20480;
// A URL request answered by the host itself.
constexpr int32_t k_host_answers = 100;

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

intptr_t as_arg(const std::string& text) { return reinterpret_cast<intptr_t>(text.c_str()); }

// What varies between the answers; build_answer adds the rest.
struct Answer {
  int32_t status;
  // Only send_ok and the policy answer take this from the request; refusals and redirects keep it
  // false.
  bool minor_version_one = false;
  // The connection ends after the answer, and the answer says so.
  bool ends = true;
  std::string_view location;  // 302
  std::string_view body;      // 200
};

// Every answer of the endpoints, header for header in the order clients have
// always received them:
//   200  Content-Type, Cache-Control, Expires, Server[, Connection],
//        Content-Length (of the body)
//   302  Location, Connection, Content-Length (0), Server; no body
//   403  Cache-Control, Expires, Server, Connection; no length, so the
//        connection ends once it is written
void build_answer(Response& response, const Answer& answer) {
  constexpr std::string_view k_server = "ZODIDO";
  response.set_status(answer.status);
  response.set_minor_version_one(answer.minor_version_one);
  if (answer.status == 302) {
    response.set_header("Location", answer.location);
    response.set_header("Connection", "Close");
    response.set_header("Content-Length", "0");
    response.set_header("Server", k_server);
    return;
  }
  if (answer.status == 200) response.set_header("Content-Type", "text/xml");
  response.set_header("Cache-Control", "private,max-age=0");
  response.set_header("Expires", "-1");
  response.set_header("Server", k_server);
  if (answer.ends) response.set_header("Connection", "Close");
  if (answer.status == 200) {
    response.set_body(answer.body.data(), answer.body.size());
    response.set_content_length(static_cast<int64_t>(answer.body.size()));
  }
}

// Encodes into a scoped block and writes the bytes at once; false when encoding or sending fails,
// a result both callers ignore.
bool send_response(Exchange& exchange, Response& response) {
  Scoped_Memory_Block out;
  if (response.to_mb(*out, 0) < 0) return false;
  return exchange.send(data_view(*out));
}

// "Forbidden", sent as a packet behind whatever waits.
void refuse(Exchange& exchange) {
  // Queued as a packet rather than written directly, so the refusal goes out behind anything
  // already waiting.
  auto refusal = std::make_shared<Response>();
  build_answer(*refusal, {403, false, true, {}, {}});
  exchange.send(refusal);
  exchange.end();
}

// An HTTP/1.0 client, and one that sent "Connection: close", is answered
// with "Connection: Close" and the connection ends after the answer.
bool ends_after_answer(const Request& request) {
  // HTTP/1.0 always ends; under 1.1 only a Connection value of exactly "close" in any letter case
  // ends it, so "CLOSE" ends the connection and "close, x" keeps it.
  if (!request.minor_version_one()) return true;
  const std::string* value = request.get_header("Connection");
  if (value == nullptr || value->size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>((*value)[i])) != "close"[i]) return false;
  }
  return true;
}

void send_ok(Exchange& exchange, const Request& request, std::string_view body) {
  const bool ends = ends_after_answer(request);
  Response response;
  build_answer(response, {200, request.minor_version_one(), ends, {}, body});
  send_response(exchange, response);
  if (ends) exchange.end();
}

// The policy document's answer never changes: its bytes are made once per
// HTTP version and connection ending rather than for every request.
std::string encode_crossdomain_answer(bool minor_version_one, bool ends) {
  std::string body(k_policy_document);
  body.push_back('\0');
  Response response;
  build_answer(response, {200, minor_version_one, ends, {}, body});
  Scoped_Memory_Block out;
  // A failed encoding yields an empty string, for which send_crossdomain sends nothing.
  if (response.to_mb(*out, 0) < 0) return std::string();
  return std::string(data_view(*out));
}

std::string_view crossdomain_answer(bool minor_version_one, bool ends) {
  // Built once, on first use; HTTP/1.0 always ends, so these three cover every request.
  static const std::string http_1_0 = encode_crossdomain_answer(false, true);
  static const std::string http_1_1 = encode_crossdomain_answer(true, false);
  static const std::string http_1_1_ending = encode_crossdomain_answer(true, true);
  if (!minor_version_one) return http_1_0;
  return ends ? http_1_1_ending : http_1_1;
}

void send_crossdomain(Exchange& exchange, const Request& request) {
  const bool ends = ends_after_answer(request);
  const std::string_view answer = crossdomain_answer(request.minor_version_one(), ends);
  if (!answer.empty()) exchange.send(answer);
  if (ends) exchange.end();
}

}  // namespace

Http_Endpoints::Http_Endpoints(Peer_Block& block) : peer_(block) {}

Serve_Result Http_Endpoints::serve(Exchange& exchange, common::Packet& packet) {
  // Redaz packets reach the host only as XML text packets on a non-policy listener; every other
  // one is passed on.
  if (packet.protocol() == common::k_protocol_redaz) {
    if (exchange.policy_only()) return k_serve_pass;
    auto* text = dynamic_cast<Redaz_String_Packet*>(&packet);
    if (text == nullptr || text->format() != proto::redaz::k_format_xml) return k_serve_pass;
    service_query(exchange, *text);
    return k_serve_taken;
  }
  if (packet.protocol() != common::k_protocol_http) return k_serve_pass;
  if (dynamic_cast<Request*>(&packet) == nullptr) return k_serve_pass;
  // A negative result means the host declined the URL, and only then is the media redirect tried.
  if (dispatch_endpoint(exchange, packet) >= 0) return k_serve_taken;
  return media_redirect(exchange, packet) < 0 ? k_serve_pass : k_serve_taken;
}

void Http_Endpoints::service_query(Exchange& exchange, common::Packet& packet) {
  const std::string_view text = static_cast<Redaz_String_Packet&>(packet).text();
  Memory_Block payload = common::borrowed_block(text.data(), text.size());
  Scoped_Memory_Block reply;
  // A failed allocation drops the query without an answer, as a host error or an empty reply does
  // below.
  if (!reply->allocate(k_service_query_reply)) return;
  const int32_t result = exchange.call_host("service-find.xml", &payload, reply.get(), 0);
  if (result < 0 || reply->empty()) return;
  Redaz_String_Packet answer(proto::redaz::k_format_xml);
  if (!answer.set_text(data_view(*reply))) return;
  Scoped_Memory_Block encoded;
  if (answer.to_mb(*encoded, 0) < 0) return;
  exchange.send(data_view(*encoded));
}

int32_t Http_Endpoints::dispatch_endpoint(Exchange& exchange, common::Packet& packet) {
  auto& request = static_cast<Request&>(packet);
  const std::string& target = request.uri();

  // Checked first, so a policy listener never reaches the host.
  if (exchange.policy_only()) {
    // The policy port answers policies, nothing else.
    if (target == "/crossdomain.xml") {
      send_crossdomain(exchange, request);
    } else {
      refuse(exchange);
    }
    return 0;
  }
  // Both the status report and the command channel answer any sender off this machine with 403.
  if ((target == "/kvd/shm" || target.compare(0, 15, "/kvd/sm/command") == 0) &&
      !exchange.local_peer()) {
    refuse(exchange);
    return 0;
  }
  if (target == "/kvd/shm") {
    send_ok(exchange, request, "<shm>" + peer_.status_report() + "</shm>");
    return 0;
  }
  if (target == "/crossdomain.xml") {
    send_crossdomain(exchange, request);
    return 0;
  }
  if (target.compare(0, 6, "/upnp/") == 0) {
    Scoped_Memory_Block reply;
    // The host gets a copy of the sender's address and the request; nothing is sent or ended here,
    // whatever the host returns.
    common::nal::Inet_Addr remote = exchange.peer();
    exchange.call_host("service-name.hci.message", &remote, reply.get(),
                       reinterpret_cast<intptr_t>(&request));
    return 0;
  }
  Memory_Block body =
      common::borrowed_block(request.body().start, static_cast<size_t>(request.body().size()));

  // The op parameter names the host message and context goes as a C string. A positive result with
  // an empty reply sends nothing; any other result, even a negative one, sends the reply as a 200.
  if (target.compare(0, 15, "/kvd/sm/command") == 0) {
    const std::string* op = request.get_param("op");
    const std::string* context = request.get_param("context");
    Scoped_Memory_Block reply;
    const int32_t result =
        exchange.call_host(op != nullptr ? op->c_str() : nullptr, &body, reply.get(),
                           context != nullptr ? as_arg(*context) : 0);
    if (result > 0 && reply->empty()) return 0;
    send_ok(exchange, request, data_view(*reply));
    return 0;
  }

  Scoped_Memory_Block reply;
  const int32_t result = exchange.call_host("service-name.mediaserver.url-request", &body,
                                            reply.get(), reinterpret_cast<intptr_t>(&request));
  // Above 100 the host has answered; a negative result lets media_redirect try; from 0 to 100 the
  // reply goes out as a 200 and the result is returned, so 3 sends and returns 3.
  if (result > k_host_answers) return 0;
  if (result < 0) return result;
  send_ok(exchange, request, data_view(*reply));
  return result;
}

int32_t Http_Endpoints::media_redirect(Exchange& exchange, common::Packet& packet) {
  auto& request = static_cast<Request&>(packet);
  std::string url = target_url(request.uri());
  // The extension rule is read from the configuration at each request, so a change from the host
  // applies to the next one.
  const bool media = media_url_test_.is_media(url, Config::instance()->sdl_pac_format());

  if (media) {
    // A file the host holds is served by the host, and a negative result from that call lets serve
    // pass the request on.
    if (exchange.call_host("service-name.box.file-exist", nullptr, nullptr, as_arg(url)) > 0) {
      return exchange.call_host("service-name.mediaserver.getboxfile", nullptr, nullptr,
                                as_arg(url));
    }
  }

  const auto proxy_port = static_cast<uint16_t>(peer_.get(peer::k_proxy_port, 2));
  const auto own_port = static_cast<uint16_t>(peer_.get(peer::k_kvd_port, 2));
  // With acceleration live and a proxy port unlike the service's own, the URL is rewritten through
  // the proxy; otherwise a media request whose Referer holds the name below is refused.
  if (peer_.acceleration_live(now_seconds()) && proxy_port != own_port) {
    url = proxy_url(url, proxy_port);
  } else if (media) {
    const std::string* referer = request.get_referer();
    if (referer != nullptr && referer->find("ZefPlayer") != std::string::npos) {
      refuse(exchange);
      return 0;
    }
  }

  Response redirect;
  build_answer(redirect, {302, false, true, url, {}});
  send_response(exchange, redirect);
  exchange.end();
  return 0;
}

}  // namespace qz::svc::tov
