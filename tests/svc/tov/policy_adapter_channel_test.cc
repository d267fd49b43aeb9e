// The raw-data hook driven with received bytes through a recording exchange:
// what it consumes, what it answers and what the host hears, with no socket.
// Over real sockets: service_http_test.cc.
#include "svc/tov/policy_adapter_channel.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pam/pam.h"
#include "common/platform/shared_memory.h"
#include "svc/tov/adapter_message.h"
#include "svc/tov/config.h"
#include "svc/tov/peer_block.h"
#include "svc/tov/recording_exchange.h"

namespace qz::svc::tov {
namespace {

using common::pam::k_raw_pass;
using common::pam::k_raw_wait;
using test::Recording_Exchange;

// The policy reply is the policy document followed by one zero byte.
const std::string k_policy = std::string(k_policy_document) + std::string(1, '\0');
const std::string k_request(k_policy_request);
const std::string k_register = "zurovezida://|kvd|request|register|\r\n\r\n";
// The terminator after the last "|" counts as a field: eleven, then twelve.
const std::string k_eleven = "zurovezida://|kvd|event|video-playing|a|b|c|d|e|f|\r\n\r\n";
// One field more than the eleven-field message, which is enough for the event to be passed on.
const std::string k_twelve = "zurovezida://|kvd|event|video-playing|a|b|c|d|e|f|g|\r\n\r\n";
// With a doubled separator.
const std::string k_execute = "zurovezida://||kvd|event|zefexecute|aGk=|\r\n\r\n";

class Policy_Adapter_Channel_Test : public ::testing::Test {
 protected:
  // The block is opened before the channel is used, so the channel sees it mapped. A failed open
  // shows only in tests that assert mapped().
  Policy_Adapter_Channel_Test() { block_.open(); }
  ~Policy_Adapter_Channel_Test() override {
    block_.close();
    common::platform::Shared_Memory::remove(options_.name);
  }

  // Offers the bytes as the protocol module does: followed by a zero byte.
  int32_t offer(Recording_Exchange& exchange, const std::string& bytes) {
    const std::string held = bytes;  // its zero byte follows the data
    // The length passed excludes the zero byte that c_str keeps after the data.
    return channel_.on_raw_data(exchange, held.c_str(), static_cast<int32_t>(held.size()));
  }

  // A settings path that cannot exist makes seeding use its defaults. The pid in the name keeps
  // concurrent test processes apart.
  static Peer_Block::Options options() {
    Peer_Block::Options options;
    options.name = "tov-test-channel-" + std::to_string(getpid());
    options.settings_file = "/nonexistent/settings.reg";
    return options;
  }

  // Declaration order matters: options_ comes before block_, and block_ before channel_, because
  // each is built from the one before it.
  const Peer_Block::Options options_ = options();
  Peer_Block block_{options_};
  Policy_Adapter_Channel channel_{block_};
};

TEST_F(Policy_Adapter_Channel_Test, TakesPoliciesAndAdapterMessagesOnly) {
  ASSERT_TRUE(block_.mapped());
  const std::string notice = configuration_notice(block_, Config::instance()->acc_notify());
  const struct {
    const char* name;
    std::string bytes;
    std::string from;
    bool policy_only;
    int32_t result;
    std::string sent;
    bool ended;
    bool kept_open;
    std::vector<std::string> calls;
  } k_cases[] = {
      {"policy request", k_request, "10.1.2.3", false, 23, k_policy, true, false, {}},
      {"policy request on the policy port, with more behind it",
       k_request + "GET",
       "10.1.2.3",
       true,
       23,
       k_policy,
       true,
       false,
       {}},
      {"policy request without its zero byte",
       k_request.substr(0, 22),
       "127.0.0.1",
       false,
       k_raw_pass,
       "",
       false,
       false,
       {}},
      {"HTTP", "GET / HTTP/1.1\r\n\r\n", "127.0.0.1", false, k_raw_pass, "", false, false, {}},
      {"adapter message not complete yet",
       k_register.substr(0, k_register.size() - 1),
       "127.0.0.1",
       false,
       k_raw_wait,
       "",
       false,
       false,
       {}},
      {"register: the configuration notice, and the adapter stays",
       k_register + "zurovezida://|",
       "127.0.0.1",
       false,
       static_cast<int32_t>(k_register.size()),
       notice,
       false,
       true,
       {}},
      {"register from elsewhere is consumed unheard",
       k_register,
       "10.1.2.3",
       false,
       static_cast<int32_t>(k_register.size()),
       "",
       false,
       false,
       {}},
      {"register to the policy port is consumed unheard",
       k_register,
       "127.0.0.1",
       true,
       static_cast<int32_t>(k_register.size()),
       "",
       false,
       false,
       {}},
      {"zefexecute: its argument decoded for the host",
       k_execute,
       "127.0.0.1",
       false,
       static_cast<int32_t>(k_execute.size()),
       "",
       false,
       false,
       {"service-name.zef.showgui:hi"}},
      {"a playing event with too few fields",
       k_eleven,
       "127.0.0.1",
       false,
       static_cast<int32_t>(k_eleven.size()),
       "",
       false,
       false,
       {}},
      {"a playing event goes to the host whole",
       k_twelve,
       "127.0.0.1",
       false,
       static_cast<int32_t>(k_twelve.size()),
       "",
       false,
       false,
       {"service-name.zefacc.notify:" + k_twelve}},
  };
  for (const auto& c : k_cases) {
    SCOPED_TRACE(c.name);
    Recording_Exchange exchange(c.from, c.policy_only);
    // An adapter message consumes exactly its own length, leaving any bytes after it. One without
    // its closing blank line returns k_raw_wait, and anything that is neither kind returns
    // k_raw_pass.
    EXPECT_EQ(offer(exchange, c.bytes), c.result);
    EXPECT_EQ(exchange.sent, c.sent);
    EXPECT_EQ(exchange.ended, c.ended);
    EXPECT_EQ(exchange.kept_open, c.kept_open);
    EXPECT_EQ(exchange.calls, c.calls);
  }
}

// Without the shared block the adapter's messages are taken and not
// answered; the policy is answered all the same.
TEST_F(Policy_Adapter_Channel_Test, NoBlockMapped) {
  block_.close();
  Recording_Exchange adapter;
  EXPECT_EQ(offer(adapter, k_register), static_cast<int32_t>(k_register.size()));
  EXPECT_EQ(adapter.sent, "");
  EXPECT_FALSE(adapter.kept_open);
  Recording_Exchange policy;
  EXPECT_EQ(offer(policy, k_request), 23);
  EXPECT_EQ(policy.sent, k_policy);
}

}  // namespace
}  // namespace qz::svc::tov
