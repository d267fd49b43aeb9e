/*
 * Tests the host message callback's two configuration messages. internal.get-config appends the
 * configuration as <cf><param .../></cf> text to the caller's block. internal.put-config parses
 * that kind of text into the Config singleton. A fresh Config is installed before each test and
 * detached after it, so one test's puts cannot reach the next. A last test checks that Tov::init
 * sets up the configuration.
 */
#include "svc/tov/service_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "common/memory_block.h"
#include "svc/tov/config.h"
#include "svc/tov/tov.h"

namespace qz::svc::tov {
namespace {

// These are the defaults in the fixed order get writes them. There are six items, the count
// PutOfAnUnknownKeyChangesNothing expects.
const char k_default_reply[] =
    "<cf><param name='local-tcp-port' value='8909'/><param name='local-max-conns' "
    "value='1000'/><param name='tov-debug-level' value='1'/><param name='sdl-pac-format' "
    "value='.flv|.mp4|.f4v|.m4v|.hlv|.flx|myp=0'/><param name='acc-method' value='19'/><param "
    "name='acc-notify' value='7200'/></cf>";

// Each test talks to a fresh Config behind the singleton, through the same
// callback the host calls.
class Config_Messages : public ::testing::Test {
 protected:
  void SetUp() override { Config::link().reset(new Config, true); }
  void TearDown() override { Config::link().reset(nullptr, false); }

  // "internal.get-config" into an empty block; the result and the text.
  std::pair<int32_t, std::string> get(intptr_t format) {
    common::Scoped_Memory_Block out;
    // The fourth argument is the format. Formats 0 and 1 give the same text, and any other format
    // returns -1.
    const int32_t result = message_callback("internal.get-config", nullptr, out.get(), format, 0);
    return {result, std::string(out->start, out->end)};
  }

  int32_t put(std::string text) {
    common::Memory_Block data = common::borrowed_block(text.data(), text.size());
    return message_callback("internal.put-config", &data, nullptr, 0, 0);
  }
};

TEST_F(Config_Messages, DefaultGetReply) {
  EXPECT_EQ(get(1), std::make_pair(0, std::string(k_default_reply)));
  EXPECT_EQ(get(0), std::make_pair(0, std::string(k_default_reply))) << "format 0 means 1";
}

TEST_F(Config_Messages, GetWithAnotherFormatFailsAndAppendsNothing) {
  for (intptr_t format : {2, -1, 100}) {
    // A refused format must leave the output block empty, not half written.
    EXPECT_EQ(get(format), std::make_pair(-1, std::string())) << format;
  }
}

TEST_F(Config_Messages, GetAppendsToWhatTheBlockHolds) {
  // The storage is 16 bytes with the first 5 in use. The reply must follow "head|" without
  // overwriting it, and because it does not fit, the block ends up owned and is released here.
  char storage[16] = "head|";
  common::Memory_Block out;
  out.wrap(storage, sizeof storage);
  out.end = out.start + 5;
  ASSERT_EQ(message_callback("internal.get-config", nullptr, &out, 1, 0), 0);
  EXPECT_EQ(std::string(out.start, out.end), std::string("head|") + k_default_reply);
  EXPECT_TRUE(out.owned) << "grown past the host's storage into an owned copy";
  out.release();
}

TEST_F(Config_Messages, GetWithoutOutputBlockDoesNothing) {
  // A null output block is not an error: the result is 0 and nothing is written.
  EXPECT_EQ(message_callback("internal.get-config", nullptr, nullptr, 1, 0), 0);
}

TEST_F(Config_Messages, PutThenGet) {
  EXPECT_EQ(put("<cf><param name='acc-notify' value='60'/></cf>"), 0);
  EXPECT_EQ(Config::instance()->acc_notify(), 60);
  const auto [result, text] = get(1);
  EXPECT_EQ(result, 0);
  EXPECT_NE(text.find("<param name='acc-notify' value='60'/>"), std::string::npos) << text;
}

TEST_F(Config_Messages, PutOfAnUnknownKeyChangesNothing) {
  EXPECT_EQ(put("<cf><param name='other' value='1'/></cf>"), 0);
  EXPECT_EQ(get(1).second, k_default_reply);
  // An unknown name adds no item, so the count stays at six.
  EXPECT_EQ(Config::instance()->item_count(), 6u);
}

TEST_F(Config_Messages, PutWithoutValueEmptiesAStringAndZeroesAnInteger) {
  // A param with no value attribute still assigns: a string item becomes empty and an integer item
  // becomes 0.
  EXPECT_EQ(put("<cf><param name='sdl-pac-format'/><param name='local-tcp-port'/></cf>"), 0);
  EXPECT_EQ(Config::instance()->sdl_pac_format(), "");
  EXPECT_EQ(Config::instance()->nal_config().tcp_port, 0);
}

TEST_F(Config_Messages, PutThatDoesNotParseChangesNothing) {
  static const char* const k_texts[] = {
      "<cf><param name='acc-notify' value='60'/>",       // root never closes
      "<cf><param name='acc-notify' value='60'/></cx>",  // mismatched tag
      "acc-notify=60",                                   // query text is not format 1
      "<cf><param name='acc-notify' value='60' value='1'/></cf>",
  };
  // Malformed text still returns 0, but no part of it is applied, not even the well-formed
  // acc-notify param before the error.
  for (const char* text : k_texts) {
    EXPECT_EQ(put(text), 0) << text;
    EXPECT_EQ(get(1).second, k_default_reply) << text;
  }
}

TEST_F(Config_Messages, PutWithAMissingOrEmptyBlockIsIgnored) {
  EXPECT_EQ(message_callback("internal.put-config", nullptr, nullptr, 0, 0), 0);
  common::Memory_Block empty;
  empty.make_empty();
  EXPECT_EQ(message_callback("internal.put-config", &empty, nullptr, 0, 0), 0);
  EXPECT_EQ(get(1).second, k_default_reply);
}

TEST_F(Config_Messages, ThePortReachesTheListenerSettings) {
  // One put sets two items. A value that is not numeric gives 0, while the valid port reaches the
  // listener settings.
  EXPECT_EQ(put("<cf><param name='local-tcp-port' value='9100'/>"
                "<param name='local-max-conns' value='x'/></cf>"),
            0);
  EXPECT_EQ(Config::instance()->nal_config().tcp_port, 9100);
  EXPECT_EQ(Config::instance()->nal_config().max_conns, 0);
}

TEST(Tov_Init, InitialisesTheConfiguration) {
  // A plain Tov with zero arguments initialises, creates the Config singleton and reports the
  // initialised state.
  Tov tov;
  ASSERT_EQ(tov.init(0, 0), 0);
  EXPECT_NE(Config::instance(), nullptr);
  EXPECT_EQ(tov.get_state(), common::k_state_initialised);
}

}  // namespace
}  // namespace qz::svc::tov
