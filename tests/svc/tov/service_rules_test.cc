// Rules of the running service that hold between the host's answers and what
// goes to the client: URL-request results, box files, the live proxy against
// the player's refusal, the policy network's settings, the published
// acceleration method, and a service without its shared block.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "svc/tov/adapter_message.h"
#include "svc/tov/config.h"
#include "svc/tov/service_fixture.h"
#include "svc/tov/service_messages.h"

namespace qz::svc::tov {
namespace {

using test::Client;
using test::Host_Call;

const char k_crossdomain_request[] = "GET /crossdomain.xml HTTP/1.1\r\n\r\n";

// The body of a response read whole.
std::string body_of(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// True when the next answer on the connection is the policy document's:
// the service sent nothing before it.
bool next_answer_is_the_policy(Client& client) {
  if (!client.send(k_crossdomain_request)) return false;
  const std::string response = client.read_response();
  return response.rfind("HTTP/1.1 200 OK", 0) == 0 &&
         response.find("<cross-domain-policy>") != std::string::npos;
}

class Service_Rules_Test : public test::Service_Test {
 protected:
  void TearDown() override {
    host().url_result = -1;
    host().url_reply.clear();
    host().file_exist_result = 0;
    Service_Test::TearDown();
  }
};

// 0 to 100: the service answers 200 with the host's reply; above 100 the
// host answers by itself and the service sends nothing.
TEST_F(Service_Rules_Test, UrlRequestResultsDecideWhoAnswers) {
  static const struct {
    int32_t result;
    bool service_answers;
  } k_cases[] = {
      {0, true}, {1, true}, {100, true}, {101, false}, {100000, false},
  };
  size_t requests = 0;
  for (const auto& c : k_cases) {
    SCOPED_TRACE(c.result);
    host().url_result = c.result;
    host().url_reply = "<reply " + std::to_string(c.result) + "/>";
    Client client(tcp_port_);
    ASSERT_TRUE(client.send("GET /page/" + std::to_string(c.result) + " HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(host().wait_count("service-name.mediaserver.url-request", ++requests));
    if (c.service_answers) {
      const std::string response = client.read_response();
      EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n", 0), 0u) << response;
      EXPECT_EQ(body_of(response), host().url_reply);
    }
    EXPECT_TRUE(next_answer_is_the_policy(client));
  }
}

// A media URL whose file the host's box holds is the host's to answer
// ("getboxfile" with the URL); otherwise the client is redirected.
TEST_F(Service_Rules_Test, BoxFileTakesAMediaRequest) {
  static const struct {
    int32_t file_exist;
    bool box;
  } k_cases[] = {{0, false}, {-5, false}, {1, true}, {42, true}};
  size_t asked = 0;
  for (const auto& c : k_cases) {
    SCOPED_TRACE(c.file_exist);
    host().file_exist_result = c.file_exist;
    Client client(tcp_port_);
    ASSERT_TRUE(client.send("GET /v.example.com/a.flv HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(host().wait_count("service-name.box.file-exist", ++asked));
    if (c.box) {
      Host_Call call;
      ASSERT_TRUE(host().wait_for("service-name.mediaserver.getboxfile", &call));
      EXPECT_EQ(call.text, "http://v.example.com/a.flv");
      EXPECT_TRUE(next_answer_is_the_policy(client));
    } else {
      EXPECT_EQ(client.read_response().rfind("HTTP/1.0 302 ", 0), 0u);
      EXPECT_TRUE(client.wait_closed());
    }
  }
  EXPECT_EQ(host().count("service-name.mediaserver.getboxfile"), 2u);
}

// The player's media requests are refused only when no proxy accelerates:
// with a live one they are redirected to it like any other.
TEST_F(Service_Rules_Test, PlayerMediaGoesToALiveProxy) {
  static const struct {
    bool live;
    const char* answer;
  } k_cases[] = {
      {true,
       "HTTP/1.0 302 Moved Temporarily\r\nLocation: http://127.0.0.1:9123/v.example.com/a.flv\r\n"
       "Connection: Close\r\nContent-Length: 0\r\nServer: ZODIDO\r\n\r\n"},
      {false,
       "HTTP/1.0 403 Forbidden\r\nCache-Control: private,max-age=0\r\nExpires: -1\r\n"
       "Server: ZODIDO\r\nConnection: Close\r\n\r\n"},
  };
  Peer_Block& block = tov_->peer_block();
  block.put(peer::k_acc_method, 0x13, 4);
  block.put(peer::k_proxy_port, 9123, 2);
  for (const auto& c : k_cases) {
    SCOPED_TRACE(c.live);
    const auto now = static_cast<uint64_t>(std::time(nullptr));
    block.put(peer::k_proxy_heartbeat, c.live ? now : 0, 8);
    Client client(tcp_port_);
    ASSERT_TRUE(client.send(
        "GET /v.example.com/a.flv HTTP/1.1\r\nReferer: http://x/ZefPlayer.swf\r\n\r\n"));
    EXPECT_EQ(client.read_response(), c.answer);
  }
}

TEST_F(Service_Rules_Test, PolicyNetworkListensOn843Only) {
  const common::nal::Nal_Config& service = *tov_->service_network().config().get();
  ASSERT_NE(service.port_retry, 0) << "the service's own listener retries";
  ASSERT_NE(service.udp_port, 0);
  const common::nal::Nal_Config& policy = *tov_->policy_network().config().get();
  EXPECT_EQ(policy.tcp_port, 843);
  EXPECT_EQ(policy.udp_port, 0);
  EXPECT_EQ(policy.port_retry, 0);
  EXPECT_EQ(policy.flags, 0u);
  EXPECT_STREQ(tov_->policy_network().get_name(), "nal-sec");
  EXPECT_EQ(tov_->policy_network().udp()->state(), common::nal::k_handler_closed);
  // One registry for both networks, owned by the service's.
  EXPECT_EQ(tov_->policy_network().registry().get(), tov_->service_network().registry().get());
  EXPECT_FALSE(tov_->policy_network().registry().owned());
  EXPECT_TRUE(tov_->service_network().registry().owned());
}

// Without a mapped block the report is empty and adapter messages are taken
// without an answer.
TEST_F(Service_Rules_Test, NoBlockMapped) {
  tov_->peer_block().close();
  ASSERT_FALSE(tov_->peer_block().mapped());
  Client client(tcp_port_);
  ASSERT_TRUE(client.send("GET /kvd/shm HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(body_of(client.read_response()), "<shm></shm>");
  ASSERT_TRUE(client.send("zurovezida://|kvd|request|register|\r\n\r\n"));
  EXPECT_TRUE(next_answer_is_the_policy(client));
}

// A service started with an acceleration method of the host's publishes that
// value, not the seed.
class Configured_Service_Test : public test::Service_Test {
 protected:
  void SetUp() override {
    put("<cf><param name='acc-method' value='7'/></cf>");
    ASSERT_EQ(Config::instance()->acc_method(), 7u);
    Service_Test::SetUp();
  }
  void TearDown() override {
    Service_Test::TearDown();
    put("<cf><param name='acc-method' value='19'/></cf>");
  }
  static void put(std::string text) {
    common::Memory_Block data = common::borrowed_block(text.data(), text.size());
    message_callback("internal.put-config", &data, nullptr, 0, 0);
  }
};

TEST_F(Configured_Service_Test, StartWritesTheConfiguredAccelerationMethod) {
  EXPECT_EQ(tov_->peer_block().get(peer::k_acc_method, 4), 7u);
  // Another process's view sees it too.
  Peer_Block::Options options;
  options.name = block_name_;
  options.settings_file = "/nonexistent/settings.reg";
  Peer_Block view(options);
  ASSERT_EQ(view.open(), 0);
  EXPECT_EQ(view.get(peer::k_acc_method, 4), 7u);
}

}  // namespace
}  // namespace qz::svc::tov
