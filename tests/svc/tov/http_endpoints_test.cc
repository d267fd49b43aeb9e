// The HTTP endpoints and the service query driven with request bytes through
// a recording exchange: the answer bytes, the end of the exchange and the
// host's messages, with no socket. Over real sockets: service_http_test.cc.
#include "svc/tov/http_endpoints.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/pam/decoder.h"
#include "common/pam/http_decoder.h"
#include "common/pam/redaz_decoder.h"
#include "common/platform/shared_memory.h"
#include "svc/tov/adapter_message.h"
#include "svc/tov/peer_block.h"
#include "svc/tov/recording_exchange.h"

namespace qz::svc::tov {
namespace {

using common::pam::k_serve_pass;
using common::pam::k_serve_taken;
using test::Recording_Exchange;

// The policy answer's body is the document plus one trailing NUL byte, so Content-Length counts
// that byte too.
const std::string k_policy = std::string(k_policy_document) + std::string(1, '\0');
// Every refusal is exactly this HTTP/1.0 answer with Connection: Close and no body, whatever
// version the request used.
const std::string k_forbidden =
    "HTTP/1.0 403 Forbidden\r\nCache-Control: private,max-age=0\r\nExpires: -1\r\n"
    "Server: ZODIDO\r\nConnection: Close\r\n\r\n";
// A media request whose Referer names the player. Without a live proxy this Referer turns the
// redirect into a refusal, as the cases show.
const char k_player_media[] =
    "GET /v.example.com/a.flv HTTP/1.1\r\nReferer: http://x/ZefPlayer.swf\r\n\r\n";

// Builds the expected 200 answer. For example, ok("1.0", true, "hi") gives an HTTP/1.0 status
// line, the Connection: Close header and Content-Length: 2 before the body. The close header
// appears only when ends is true, matching the cases whose exchange is ended.
std::string ok(const std::string& version, bool ends, const std::string& body) {
  return "HTTP/" + version +
         " 200 OK\r\nContent-Type: text/xml\r\nCache-Control: private,max-age=0\r\n"
         "Expires: -1\r\nServer: ZODIDO\r\n" +
         (ends ? "Connection: Close\r\n" : "") + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Redirects are always HTTP/1.0, always close the connection and have an empty body. Location is
// the full target URL.
std::string redirect(const std::string& location) {
  return "HTTP/1.0 302 Moved Temporarily\r\nLocation: " + location +
         "\r\nConnection: Close\r\nContent-Length: 0\r\nServer: ZODIDO\r\n\r\n";
}

// One packet decoded from the bytes, as the protocol module would hand it.
std::shared_ptr<common::Packet> decode(const std::string& bytes) {
  // Uses the HTTP decoder's packet only when it reports a whole packet. Otherwise it lets the
  // service-query decoder try, and returns null if neither produced one.
  std::shared_ptr<common::Packet> packet;
  const auto length = static_cast<int32_t>(bytes.size());
  if (common::pam::Http_Decoder::instance()->decode(bytes.data(), length, 0, packet) ==
      common::pam::k_decode_packet) {
    return packet;
  }
  // Clears whatever the HTTP decoder left, so a null result can only mean the second decoder
  // produced nothing either.
  packet.reset();
  common::pam::Redaz_Decoder::instance()->decode(bytes.data(), length, 0, packet);
  return packet;
}

class Http_Endpoints_Test : public ::testing::Test {
 protected:
  // The block name combines the process id with a counter shared by every fixture instance, so no
  // two tests in one process reuse a shared memory name. The settings file path does not exist.
  // The block is opened before the endpoints are built over it.
  Http_Endpoints_Test() {
    static std::atomic<int> counter{0};
    options_.name = "tov-endpoints-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    options_.settings_file = "/nonexistent/settings.reg";
    block_ = std::make_unique<Peer_Block>(options_);
    block_->open();
    endpoints_ = std::make_unique<Http_Endpoints>(*block_);
  }
  // Closes the block, then removes its named shared memory, so no segment outlives the test.
  ~Http_Endpoints_Test() override {
    block_->close();
    common::platform::Shared_Memory::remove(options_.name);
  }

  // An undecodable request fails the test and returns k_serve_pass rather than dereferencing a
  // null packet.
  common::pam::Serve_Result serve(Recording_Exchange& exchange, const std::string& bytes) {
    const std::shared_ptr<common::Packet> packet = decode(bytes);
    EXPECT_NE(packet, nullptr) << bytes;
    if (packet == nullptr) return k_serve_pass;
    return endpoints_->serve(exchange, *packet);
  }

  Peer_Block::Options options_;
  std::unique_ptr<Peer_Block> block_;
  std::unique_ptr<Http_Endpoints> endpoints_;
};

// Every endpoint's answer, byte for byte.
TEST_F(Http_Endpoints_Test, AnswersByTarget) {
  // The expected report is the block's own report wrapped in shm tags, so the block has to be
  // mapped for it to carry content.
  ASSERT_TRUE(block_->mapped());
  const std::string report = "<shm>" + block_->status_report() + "</shm>";
  // Each case names itself and gives the request bytes, the peer address, and whether the exchange
  // arrived on the policy-only port. It also gives the host's canned answers, then the expected
  // serve result, the bytes sent, whether the exchange ended and the ordered host calls.
  const struct {
    const char* name;
    std::string request;
    std::string from;
    // On the policy-only port only /crossdomain.xml is answered. Other HTTP gets the refusal, and
    // a service query is passed on with no call to the host.
    bool policy_only;
    // Answers are keyed by message name as a code and reply text. A code of 100 makes the service
    // send the reply as a 200 answer, and 101 leaves the answer to the host. -3 with no text still
    // yields an empty 200, and 1 for box.file-exist hands the file to the host.
    std::vector<std::pair<std::string, Recording_Exchange::Host_Answer>> host;
    common::pam::Serve_Result result;
    std::string sent;
    // True for an HTTP/1.0 request, for a Connection header saying close in any letter case, and
    // for every refusal and redirect. It stays false when the host keeps the exchange or a service
    // query is answered.
    bool ended;
    std::vector<std::string> calls;
  } k_cases[] = {
      {"policy document, kept connection",
       "GET /crossdomain.xml HTTP/1.1\r\nHost: x\r\n\r\n",
       "127.0.0.1",
       false,
       {},
       k_serve_taken,
       ok("1.1", false, k_policy),
       false,
       {}},
      {"policy document to HTTP/1.0",
       "GET /crossdomain.xml HTTP/1.0\r\n\r\n",
       "10.1.2.3",
       false,
       {},
       k_serve_taken,
       ok("1.0", true, k_policy),
       true,
       {}},
      {"policy document, client asks to close",
       "GET /crossdomain.xml HTTP/1.1\r\nConnection: cLoSe\r\n\r\n",
       "127.0.0.1",
       false,
       {},
       k_serve_taken,
       ok("1.1", true, k_policy),
       true,
       {}},
      {"policy port: the policy document",
       "GET /crossdomain.xml HTTP/1.1\r\n\r\n",
       "10.1.2.3",
       true,
       {},
       k_serve_taken,
       ok("1.1", false, k_policy),
       false,
       {}},
      {"policy port: nothing else",
       "GET /kvd/shm HTTP/1.1\r\n\r\n",
       "127.0.0.1",
       true,
       {},
       k_serve_taken,
       k_forbidden,
       true,
       {}},
      {"status report from elsewhere",
       "GET /kvd/shm HTTP/1.1\r\n\r\n",
       "10.1.2.3",
       false,
       {},
       k_serve_taken,
       k_forbidden,
       true,
       {}},
      {"command from elsewhere",
       "GET /kvd/sm/command?op=echo&context=hi HTTP/1.1\r\n\r\n",
       "10.1.2.3",
       false,
       {},
       k_serve_taken,
       k_forbidden,
       true,
       {}},
      {"status report",
       "GET /kvd/shm HTTP/1.1\r\n\r\n",
       "127.0.0.1",
       false,
       {},
       k_serve_taken,
       ok("1.1", false, report),
       false,
       {}},
      {"command: the host's reply",
       "GET /kvd/sm/command?op=echo&context=hi HTTP/1.0\r\n\r\n",
       "127.0.0.1",
       false,
       {},
       k_serve_taken,
       ok("1.0", true, "hi"),
       true,
       {"echo:hi"}},
      {"command the host keeps to answer later",
       "GET /kvd/sm/command?op=remember HTTP/1.1\r\n\r\n",
       "127.0.0.1",
       false,
       {},
       k_serve_taken,
       "",
       false,
       {"remember"}},
      {"command failing with no reply: an empty answer",
       "GET /kvd/sm/command?op=broken HTTP/1.1\r\n\r\n",
       "127.0.0.1",
       false,
       {{"broken", {-3, ""}}},
       k_serve_taken,
       ok("1.1", false, ""),
       false,
       {"broken"}},
      {"upnp goes to the host, which answers",
       "GET /upnp/x HTTP/1.1\r\n\r\n",
       "10.1.2.3",
       false,
       {},
       k_serve_taken,
       "",
       false,
       {"service-name.hci.message"}},
      {"URL request the service answers with the host's reply",
       "GET /page HTTP/1.1\r\n\r\n",
       "10.1.2.3",
       false,
       {{"service-name.mediaserver.url-request", {100, "<r/>"}}},
       k_serve_taken,
       ok("1.1", false, "<r/>"),
       false,
       {"service-name.mediaserver.url-request"}},
      {"URL request the host answers itself",
       "GET /page HTTP/1.1\r\n\r\n",
       "10.1.2.3",
       false,
       {{"service-name.mediaserver.url-request", {101, "<r/>"}}},
       k_serve_taken,
       "",
       false,
       {"service-name.mediaserver.url-request"}},
      {"refused URL: a redirect to the plain URL",
       "GET /kvd/shm?x HTTP/1.1\r\n\r\n",
       "127.0.0.1",
       false,
       {},
       k_serve_taken,
       redirect("http://kvd/shm?x"),
       true,
       {"service-name.mediaserver.url-request"}},
      {"the player's media without a proxy is refused",
       k_player_media,
       "127.0.0.1",
       false,
       {},
       k_serve_taken,
       k_forbidden,
       true,
       {"service-name.mediaserver.url-request",
        "service-name.box.file-exist:http://v.example.com/a.flv"}},
      {"other media is redirected",
       "GET /v.example.com/a.flv HTTP/1.1\r\n\r\n",
       "127.0.0.1",
       false,
       {},
       k_serve_taken,
       redirect("http://v.example.com/a.flv"),
       true,
       {"service-name.mediaserver.url-request",
        "service-name.box.file-exist:http://v.example.com/a.flv"}},
      {"a box file is the host's to send",
       k_player_media,
       "127.0.0.1",
       false,
       {{"service-name.box.file-exist", {1, ""}}},
       k_serve_taken,
       "",
       false,
       {"service-name.mediaserver.url-request",
        "service-name.box.file-exist:http://v.example.com/a.flv",
        "service-name.mediaserver.getboxfile:http://v.example.com/a.flv"}},
      {"a box file the host fails to send is passed on",
       k_player_media,
       "127.0.0.1",
       false,
       {{"service-name.box.file-exist", {1, ""}},
        {"service-name.mediaserver.getboxfile", {-1, ""}}},
       k_serve_pass,
       "",
       false,
       {"service-name.mediaserver.url-request",
        "service-name.box.file-exist:http://v.example.com/a.flv",
        "service-name.mediaserver.getboxfile:http://v.example.com/a.flv"}},
      {"service query: a text packet back",
       std::string("QZ\x00\x08\x00\x00\x00\x0b<q>", 11),
       "10.1.2.3",
       false,
       {},
       k_serve_taken,
       std::string("QZ\x00\x08\x00\x00\x00\x1a<found><q></found>", 26),
       false,
       {"service-find.xml"}},
      {"service query to the policy port",
       std::string("QZ\x00\x08\x00\x00\x00\x0b<q>", 11),
       "127.0.0.1",
       true,
       {},
       k_serve_pass,
       "",
       false,
       {}},
      {"service query without an answer",
       std::string("QZ\x00\x08\x00\x00\x00\x0b<q>", 11),
       "127.0.0.1",
       false,
       {{"service-find.xml", {0, ""}}},
       k_serve_taken,
       "",
       false,
       {"service-find.xml"}},
  };
  // A fresh exchange per case keeps answers, sent bytes and calls from leaking into the next case.
  // SCOPED_TRACE names the case that fails.
  for (const auto& c : k_cases) {
    SCOPED_TRACE(c.name);
    Recording_Exchange exchange(c.from, c.policy_only);
    for (const auto& answer : c.host) exchange.answers[answer.first] = answer.second;
    EXPECT_EQ(serve(exchange, c.request), c.result);
    EXPECT_EQ(exchange.sent, c.sent);
    EXPECT_EQ(exchange.ended, c.ended);
    EXPECT_EQ(exchange.calls, c.calls);
  }
}

// With a live proxy every redirect goes through it, the player's media too;
// a proxy on the service's own port would send the client back here.
TEST_F(Http_Endpoints_Test, LiveProxyTakesTheRedirectUnlessItIsOurOwnPort) {
  block_->put(peer::k_proxy_heartbeat, static_cast<uint64_t>(std::time(nullptr)), 8);
  block_->put(peer::k_acc_method, 0x13, 4);
  block_->put(peer::k_proxy_port, 9123, 2);
  block_->put(peer::k_kvd_port, 8909, 2);
  {
    Recording_Exchange exchange;
    EXPECT_EQ(serve(exchange, k_player_media), k_serve_taken);
    EXPECT_EQ(exchange.sent, redirect("http://127.0.0.1:9123/v.example.com/a.flv"));
  }
  // With the proxy on the service's own port, a redirect would send the client back here, so the
  // player's media falls back to the refusal.
  block_->put(peer::k_proxy_port, 8909, 2);
  {
    Recording_Exchange exchange;
    EXPECT_EQ(serve(exchange, k_player_media), k_serve_taken);
    EXPECT_EQ(exchange.sent, k_forbidden);
  }
}

TEST_F(Http_Endpoints_Test, StatusReportOfAnUnmappedBlockIsEmpty) {
  // With the block closed, the endpoint neither refuses nor fails: it still answers 200, with only
  // the empty shm tags as body.
  block_->close();
  Recording_Exchange exchange;
  EXPECT_EQ(serve(exchange, "GET /kvd/shm HTTP/1.1\r\n\r\n"), k_serve_taken);
  EXPECT_EQ(exchange.sent, ok("1.1", false, "<shm></shm>"));
}

}  // namespace
}  // namespace qz::svc::tov
