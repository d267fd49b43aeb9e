// The service against hostile clients: pipelined refusals that are never
// read, answers that say "Close", peers that are not on this machine, and
// the policy port asked for something else.
#include <gtest/gtest.h>

#include <string>

#include "svc/tov/adapter_message.h"
#include "svc/tov/service_fixture.h"

namespace qz::svc::tov {
namespace {

using test::Client;

const std::string k_refusal =
    "HTTP/1.0 403 Forbidden\r\nCache-Control: private,max-age=0\r\nExpires: -1\r\n"
    "Server: ZODIDO\r\nConnection: Close\r\n\r\n";
const std::string k_media_request =
    "GET /v.example.com/a.flv HTTP/1.1\r\nReferer: http://x/ZefPlayer.swf\r\n\r\n";

class Service_Hostile_Test : public test::Service_Test {};

// "Connection: Close" without a length: the client knows the answer is
// whole only when the connection ends, so it must end.
TEST_F(Service_Hostile_Test, RefusalSaysCloseAndCloses) {
  Client client(tcp_port_);
  ASSERT_TRUE(client.send(k_media_request));
  EXPECT_EQ(client.read(k_refusal.size()), k_refusal);
  EXPECT_TRUE(client.wait_closed());
}

// The attack that took gigabytes: media requests pipelined by a client that
// never reads. The first refusal ends the exchange; the rest is not answered.
TEST_F(Service_Hostile_Test, PipelinedRefusalsNeverReadEndTheConnection) {
  Client attacker(tcp_port_, SOCK_STREAM, nullptr, 4096);
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += k_media_request;
  for (int i = 0; i < 20 && attacker.send(burst); ++i) {
  }
  EXPECT_TRUE(attacker.wait_closed());
  Client other(tcp_port_);
  ASSERT_TRUE(other.send("GET /crossdomain.xml HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(other.read_response().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

// Only the socket-policy request and the policy document on port 843.
TEST_F(Service_Hostile_Test, PolicyPortAnswersPoliciesOnly) {
  common::nal::Nal& policy = tov_->policy_network();
  if (!policy.acceptor() || policy.acceptor()->state() != common::nal::k_acceptor_listening) {
    GTEST_SKIP() << "port 843 is held by another program";
  }
  const uint16_t port = policy.acceptor()->local_address().port;
  {
    Client client(port);
    ASSERT_TRUE(client.send("GET /kvd/shm HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.read(k_refusal.size()), k_refusal);
    EXPECT_TRUE(client.wait_closed());
  }
  {
    Client client(port);
    ASSERT_TRUE(client.send("GET /kvd/sm/command?op=echo&context=x HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.read(k_refusal.size()), k_refusal);
  }
  {
    Client client(port);
    ASSERT_TRUE(client.send("GET /crossdomain.xml HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.read_response().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  }
  {
    Client client(port);
    ASSERT_TRUE(client.send("zurovezida://|kvd|request|register|\r\n\r\n"));
    EXPECT_EQ(client.read(1, std::chrono::seconds(1)), "");
  }
  EXPECT_EQ(host().count("echo"), 0u);
}

using test::net::other_local_address;

class Service_Remote_Test : public test::Service_Test {
 protected:
  std::string listen_host() const override { return "0.0.0.0"; }
};

// Commands, the status report and the adapter channel are for programs on
// this machine: a peer from another address is refused (HTTP) or not heard
// (adapter), while the policy and media paths serve it as before.
TEST_F(Service_Remote_Test, CommandStatusAndAdapterAreForLocalPeersOnly) {
  const std::string remote = other_local_address();
  if (remote.empty()) GTEST_SKIP() << "no address but loopback";
  for (const char* target : {"/kvd/shm", "/kvd/sm/command?op=echo&context=secret"}) {
    Client client(tcp_port_, SOCK_STREAM, remote.c_str());
    ASSERT_TRUE(client.connected()) << remote;
    ASSERT_TRUE(client.send(std::string("GET ") + target + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.read(k_refusal.size()), k_refusal) << target;
    EXPECT_TRUE(client.wait_closed()) << target;
  }
  EXPECT_EQ(host().count("echo"), 0u);
  {
    Client client(tcp_port_, SOCK_STREAM, remote.c_str());
    ASSERT_TRUE(client.send("zurovezida://|kvd|request|register|\r\n\r\n"));
    ASSERT_TRUE(client.send("zurovezida://|kvd|x|zefexecute|YQ==|\r\n\r\n"));
    EXPECT_EQ(client.read(1, std::chrono::seconds(1)), "");
    // Consumed, not refused: the connection is still there for a policy.
    ASSERT_TRUE(client.send("GET /crossdomain.xml HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.read_response().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  }
  EXPECT_EQ(host().count("service-name.zef.showgui"), 0u);

  // The same from this machine's loopback address is served.
  Client local(tcp_port_);
  ASSERT_TRUE(local.send("GET /kvd/sm/command?op=echo&context=here HTTP/1.1\r\n\r\n"));
  const std::string answer = local.read_response();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(answer.find("\r\n\r\nhere"), std::string::npos);
}

}  // namespace
}  // namespace qz::svc::tov
