// The service end to end over real sockets: HTTP endpoints, redirects, the
// socket policy, the adapter channel and the host's connection messages.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "svc/tov/adapter_message.h"
#include "svc/tov/service_fixture.h"

namespace qz::svc::tov {
namespace {

using test::Client;
using test::Host_Call;

// The policy document is always sent followed by one zero byte, so every expected body and
// Content-Length in this file is built from this string and not from k_policy_document alone.
const std::string k_policy = std::string(k_policy_document) + std::string(1, '\0');

class Service_Http_Test : public test::Service_Test {};

// The request is sent twice on one connection: the second answer shows the first did not end the
// connection, and the exact match shows Content-Length counts the trailing zero byte.
TEST_F(Service_Http_Test, CrossDomainPolicyWithItsZeroByteOnAKeptConnection) {
  Client client(tcp_port_);
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.send("GET /crossdomain.xml HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string response = client.read_response();
    EXPECT_EQ(response,
              "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nCache-Control: private,max-age=0\r\n"
              "Expires: -1\r\nServer: ZODIDO\r\nContent-Length: " +
                  std::to_string(k_policy.size()) + "\r\n\r\n" + k_policy);
  }
}

TEST_F(Service_Http_Test, Http10GetsConnectionClose) {
  Client client(tcp_port_);
  ASSERT_TRUE(client.send("GET /crossdomain.xml HTTP/1.0\r\n\r\n"));
  const std::string response = client.read_response();
  // The status line repeats the request's HTTP version, so a 1.0 request gets a 1.0 answer.
  EXPECT_EQ(response.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << response;
  // One substring pins both the presence of "Connection: Close" and the header order Server,
  // Connection, Content-Length.
  EXPECT_NE(response.find("Server: ZODIDO\r\nConnection: Close\r\nContent-Length: 130\r\n"),
            std::string::npos)
      << response;
  EXPECT_TRUE(client.wait_closed());
}

// A client that asks for the end of the connection (HTTP/1.0, or
// "Connection: close") is told so in the answer and gets it; others keep
// theirs.
TEST_F(Service_Http_Test, ConnectionEndsAfterTheAnswerWhenTheClientAsks) {
  // Each case gets a new connection. closes says whether the answer must carry "Connection: Close"
  // and the connection must then end. Requests spell the header value both ways, but the answer is
  // always matched as "Close".
  const struct {
    const char* request;
    bool closes;
  } k_cases[] = {
      {"GET /crossdomain.xml HTTP/1.1\r\nConnection: close\r\n\r\n", true},
      {"GET /kvd/shm HTTP/1.1\r\nConnection: Close\r\n\r\n", true},
      {"GET /kvd/shm HTTP/1.0\r\n\r\n", true},
      {"GET /crossdomain.xml HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", false},
      {"GET /kvd/shm HTTP/1.1\r\n\r\n", false},
  };
  for (const auto& c : k_cases) {
    SCOPED_TRACE(c.request);
    Client client(tcp_port_);
    ASSERT_TRUE(client.send(c.request));
    const std::string response = client.read_response();
    EXPECT_NE(response.find(" 200 OK\r\n"), std::string::npos) << response;
    EXPECT_EQ(response.find("\r\nConnection: Close\r\n") != std::string::npos, c.closes)
        << response;
    if (c.closes) {
      EXPECT_TRUE(client.wait_closed());
    } else {
      // A second request answered on the same socket is what proves the service kept the
      // connection open.
      ASSERT_TRUE(client.send("GET /crossdomain.xml HTTP/1.1\r\n\r\n"));
      EXPECT_EQ(client.read_response().rfind("HTTP/1.1 200 OK", 0), 0u);
    }
  }
}

TEST_F(Service_Http_Test, StatusReportOfTheSharedBlock) {
  Client client(tcp_port_);
  ASSERT_TRUE(client.send("GET /kvd/shm HTTP/1.1\r\n\r\n"));
  const std::string response = client.read_response();
  // The body is everything after the first blank line. It must equal the block's own report
  // wrapped in <shm> tags, and the report must name the TCP port the service listens on.
  const std::string body = response.substr(response.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, "<shm>" + tov_->peer_block().status_report() + "</shm>");
  EXPECT_NE(body.find("kvd-port:" + std::to_string(tcp_port_) + "\r\n"), std::string::npos);
}

TEST_F(Service_Http_Test, CommandsGoToTheHostAndTheReplyComesBack) {
  Client client(tcp_port_);
  ASSERT_TRUE(client.send("GET /kvd/sm/command?op=echo&context=hi HTTP/1.1\r\n\r\n"));
  const std::string response = client.read_response();
  // The last four bytes are the end of the blank line followed by the context text, so this holds
  // only when the body is exactly "hi".
  EXPECT_EQ(response.substr(response.size() - 4), "\r\nhi") << response;
  Host_Call call;
  ASSERT_TRUE(host().wait_for("echo", &call));
  EXPECT_EQ(call.text, "hi");
}

TEST_F(Service_Http_Test, UpnpIsForwardedAndNotAnswered) {
  Client client(tcp_port_);
  ASSERT_TRUE(client.send("GET /upnp/x HTTP/1.1\r\n\r\n"));
  // UPnP requests are passed to the host as an hci message and get no HTTP answer. The follow-up
  // request checks that nothing was written on the connection before its own answer.
  ASSERT_TRUE(host().wait_for("service-name.hci.message"));
  // The next answer on the connection is the next request's.
  ASSERT_TRUE(client.send("GET /crossdomain.xml HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.read_response().rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST_F(Service_Http_Test, RefusedUrlRequestRedirectsToThePlainUrl) {
  Client client(tcp_port_);
  ASSERT_TRUE(client.send("GET /kvd/shm?x HTTP/1.1\r\n\r\n"));
  const std::string response = client.read_response();
  EXPECT_EQ(response,
            "HTTP/1.0 302 Moved Temporarily\r\nLocation: http://kvd/shm?x\r\nConnection: Close\r\n"
            "Content-Length: 0\r\nServer: ZODIDO\r\n\r\n");
  EXPECT_TRUE(client.wait_closed());
  EXPECT_EQ(host().count("service-name.mediaserver.url-request"), 1u);
}

TEST_F(Service_Http_Test, MediaFromThePlayerIsRefused) {
  Client client(tcp_port_);
  // A media request whose Referer is the player's SWF gets the bare 403 when no proxy is live.
  // Before answering, the service asks the host once whether a box file exists.
  ASSERT_TRUE(
      client.send("GET /v.example.com/a.flv HTTP/1.1\r\nReferer: http://x/ZefPlayer.swf\r\n\r\n"));
  const std::string response = client.read_response();
  EXPECT_EQ(response,
            "HTTP/1.0 403 Forbidden\r\nCache-Control: private,max-age=0\r\nExpires: -1\r\n"
            "Server: ZODIDO\r\nConnection: Close\r\n\r\n");
  EXPECT_EQ(host().count("service-name.box.file-exist"), 1u);
}

TEST_F(Service_Http_Test, LiveProxyTakesTheRedirectUnlessItIsOurOwnPort) {
  Peer_Block& block = tov_->peer_block();
  block.put(peer::k_proxy_heartbeat, static_cast<uint64_t>(std::time(nullptr)), 8);
  block.put(peer::k_acc_method, 0x13, 4);
  block.put(peer::k_proxy_port, 9123, 2);
  {
    Client client(tcp_port_);
    ASSERT_TRUE(client.send("GET /v.example.com/a.flv?s=1 HTTP/1.1\r\n\r\n"));
    EXPECT_NE(
        client.read_response().find("Location: http://127.0.0.1:9123/v.example.com/a.flv?s=1\r\n"),
        std::string::npos);
  }
  block.put(peer::k_proxy_port, tcp_port_, 2);
  {
    Client client(tcp_port_);
    ASSERT_TRUE(client.send("GET /v.example.com/page.html HTTP/1.1\r\n\r\n"));
    EXPECT_NE(client.read_response().find("Location: http://v.example.com/page.html\r\n"),
              std::string::npos);
  }
}

TEST_F(Service_Http_Test, SocketPolicyIsAnsweredAndTheConnectionClosed) {
  Client client(tcp_port_);
  ASSERT_TRUE(client.send(std::string(k_policy_request)));
  // The socket-policy request gets the policy with its zero byte, and the service then ends the
  // connection.
  EXPECT_EQ(client.read(k_policy.size()), k_policy);
  EXPECT_TRUE(client.wait_closed());

  // The policy port answers alike, whichever service of the suite holds it.
  Client policy_port(843);
  // Port 843 may be unbound or held by another service, so the check runs only if the connection
  // succeeds.
  if (policy_port.connected()) {
    ASSERT_TRUE(policy_port.send(std::string(k_policy_request)));
    EXPECT_EQ(policy_port.read(k_policy.size()), k_policy);
  }

  // Without its zero byte it is nobody's protocol: no answer.
  Client other(tcp_port_);
  // Only the first 22 bytes are sent, so the zero byte that ends the request is missing. Waiting
  // one second with nothing read back shows the service gave no answer.
  ASSERT_TRUE(other.send(std::string(k_policy_request.substr(0, 22))));
  EXPECT_EQ(other.read(1, std::chrono::seconds(1)), "");
}

TEST_F(Service_Http_Test, AdapterRegisterGetsTheConfigurationNotice) {
  Client client(tcp_port_);
  // Split over two writes, with a doubled separator.
  ASSERT_TRUE(client.send("zurovezida://||kvd|request|"));
  ASSERT_TRUE(client.send("register|\r\n\r\n"));
  // The expected notice is built from the same block and the configured acc_notify, so the test
  // follows the configuration. It must still carry the service's TCP port.
  const std::string notice =
      configuration_notice(tov_->peer_block(), Config::instance()->acc_notify());
  EXPECT_EQ(client.read(notice.size()), notice);
  EXPECT_NE(notice.find("<acc_port>" + std::to_string(tcp_port_) + "</acc_port>"),
            std::string::npos);
}

TEST_F(Service_Http_Test, AdapterEventsReachTheHost) {
  Client client(tcp_port_);
  // The terminator after the last "|" counts as a field.
  const std::string eleven = "zurovezida://|kvd|event|video-playing|a|b|c|d|e|f|\r\n\r\n";
  const std::string twelve = "zurovezida://|kvd|event|video-playing|a|b|c|d|e|f|g|\r\n\r\n";
  // Two messages in one write, then a zefexecute.
  ASSERT_TRUE(client.send(eleven + twelve + "zurovezida://|kvd|event|zefexecute|aGk=|\r\n\r\n"));
  Host_Call call;
  ASSERT_TRUE(host().wait_for("service-name.zef.showgui", &call));
  EXPECT_EQ(call.text, "hi");
  ASSERT_TRUE(host().wait_for("service-name.zefacc.notify", &call));
  EXPECT_EQ(call.text, twelve);
  EXPECT_EQ(host().count("service-name.zefacc.notify"), 1u);
}

TEST_F(Service_Http_Test, DatagramsNeverCloseTheUdpEndpoint) {
  Client udp(udp_port_, SOCK_DGRAM);
  // On TCP the policy request ends the connection. Over UDP the endpoint goes on taking datagrams,
  // which is shown by the host receiving two showgui calls.
  ASSERT_TRUE(udp.send(std::string(k_policy_request)));
  ASSERT_TRUE(udp.send("zurovezida://|kvd|event|zefexecute|aGk=|\r\n\r\n"));
  EXPECT_TRUE(host().wait_for("service-name.zef.showgui"));
  ASSERT_TRUE(udp.send("zurovezida://|kvd|event|zefexecute|aGk=|\r\n\r\n"));
  // Still open: the second one reaches the host too.
  EXPECT_TRUE(host().wait_count("service-name.zef.showgui", 2));
}

TEST_F(Service_Http_Test, HostSendsLocksAndHearsOfClosedConnections) {
  Client client(tcp_port_);
  ASSERT_TRUE(client.send("GET /kvd/sm/command?op=remember HTTP/1.1\r\n\r\n"));
  Host_Call call;
  // The host keeps the handle and answers nothing itself (result 1, no reply).
  ASSERT_TRUE(host().wait_for("remember", &call));

  common::Scoped_Memory_Block raw;
  ASSERT_TRUE(raw->assign("raw bytes", 9));
  // The third argument chooses the framing. With 1 the bytes are written as they are; with 0 they
  // are wrapped, so three bytes of payload arrive as an 8-byte header plus the payload.
  EXPECT_EQ(tov_->send(raw.get(), call.handle, 1), 0);
  EXPECT_EQ(client.read(9), "raw bytes");

  common::Scoped_Memory_Block wrapped;
  ASSERT_TRUE(wrapped->assign("abc", 3));
  EXPECT_EQ(tov_->send(wrapped.get(), call.handle, 0), 0);
  EXPECT_EQ(client.read(11), std::string("QZ\x00\x08\x00\x00\x00\x0b"
                                         "abc",
                                         11));

  // The lock holds the handle across the client's close. After the close and the unlock, the
  // handle no longer resolves, so send and lock return -1. Unlocking an unknown handle still
  // returns 0.
  EXPECT_EQ(tov_->lock_handler(call.handle), 0);
  // The host hears of every connection closed in this process; this one is
  // the next.
  const size_t closes = host().count("service-name.broadcast.connection-close");
  client.close();
  ASSERT_TRUE(host().wait_count("service-name.broadcast.connection-close", closes + 1));
  EXPECT_EQ(tov_->unlock_handler(call.handle), 0);
  EXPECT_EQ(tov_->send(raw.get(), call.handle, 1), -1) << "gone from the registry";
  EXPECT_EQ(tov_->lock_handler(call.handle), -1);
  EXPECT_EQ(tov_->unlock_handler(12345), 0);
}

TEST_F(Service_Http_Test, ServiceQueryPacketIsAnsweredWithATextPacket) {
  Client client(tcp_port_);
  ASSERT_TRUE(
      client.send(std::string("QZ\x00\x08\x00\x00\x00\x0b"
                              "<q>",
                              11)));
  // The reply to the "<q>" query is an 8-byte header plus an 18-byte body. Only the body is
  // compared.
  const std::string reply = client.read(8 + 18);
  EXPECT_EQ(reply.substr(8), "<found><q></found>");
}

}  // namespace
}  // namespace qz::svc::tov
