/*
 * Tests the adapter message helpers on fixed inputs: the policy texts, how far a message runs, its
 * split into fields, lenient Base64 decoding, and the configuration notice built from a
 * shared-memory peer block.
 */
#include "svc/tov/adapter_message.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/platform/shared_memory.h"
#include "svc/tov/peer_block.h"

namespace qz::svc::tov {
namespace {

using namespace std::string_literals;

TEST(Adapter_Message, PolicyTextsAreExact) {
  EXPECT_EQ(k_policy_request.size(), 23u);
  EXPECT_EQ(k_policy_request.back(), '\0');
  EXPECT_EQ(std::string(k_policy_document),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cross-domain-policy>\n"
            "<allow-access-from domain=\"*\" to-ports=\"*\"/>\n</cross-domain-policy>\n");
}

TEST(Adapter_Message, MessageEndsAfterTheFirstBlankLineBeforeAnyZeroByte) {
  // The 35 bytes of fields plus the four-byte "\r\n\r\n" give 39, and whatever follows is left
  // over; an unfinished terminator, a zero byte before it, or no bytes give 0.
  const struct {
    std::string bytes;
    size_t want;
  } k_cases[] = {
      {"zurovezida://|kvd|request|register|\r\n\r\n", 39},
      {"zurovezida://|kvd|request|register|\r\n\r\nzurovezida://|x\r\n\r\n", 39},
      {"zurovezida://|kvd|request|register|\r\n\r", 0},
      {"zurovezida://|kvd\0|\r\n\r\n"s, 0},
      {"", 0},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(adapter_message_length(c.bytes.data(), c.bytes.size()), c.want) << c.bytes;
  }
}

TEST(Adapter_Message, RunsOfSeparatorsCountAsOne) {
  // Empty fields between separators are dropped, and the terminator after the last '|' is a field
  // of its own.
  const auto fields = split_adapter_fields("zurovezida://||kvd|request|||register|\r\n\r\n");
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0], "zurovezida://");
  EXPECT_EQ(fields[1], "kvd");
  EXPECT_EQ(fields[2], "request");
  EXPECT_EQ(fields[3], "register");
  EXPECT_EQ(fields[4], "\r\n\r\n");
  EXPECT_TRUE(split_adapter_fields("|||").empty());
}

TEST(Adapter_Message, Base64IsDecodedLeniently) {
  const struct {
    const char* in;
    std::string want;
  } k_cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVs bG8=", "hello"},  // characters outside the alphabet are skipped
      {"aGVsbG8*=", "hello"},
      {"aGVsbA==", "hell"},
      {"aGVsbA", ""},  // pending characters without "=": nothing
      {"aA", ""},
      {"aA==", "h"},
      {"aGk=", "hi"},
      {"a=", ""},                     // one pending character at "=": nothing
      {"aGVsbG8=aGVsbG8=", "hello"},  // the first "=" ends the input
      {"aAB4", "h"},                  // cut at the first zero byte
      {"", ""},
  };
  for (const auto& c : k_cases) EXPECT_EQ(decode_lenient_base64(c.in), c.want) << c.in;
}

TEST(Adapter_Message, ConfigurationNoticeCarriesTheBlocksFields) {
  Peer_Block::Options options;
  // The process id in the name keeps concurrent test processes from sharing one block.
  options.name = "tov-test-notice-" + std::to_string(getpid());
  options.settings_file = "/nonexistent/settings.reg";
  Peer_Block block(options);
  ASSERT_EQ(block.open(), 1);
  // Byte i of the id is i * 13, from 0x00 up to 0xF7 at i = 19, shown as 40 uppercase hex digits.
  for (size_t i = 0; i < peer::k_peer_id_size; ++i) block.put(peer::k_peer_id + i, i * 13, 1);
  // Four bytes of 0xFFFFFFFE come out as -2 in <acc_method>.
  block.put(peer::k_acc_method, 0xFFFFFFFE, 4);
  block.put(peer::k_kvd_port, 8909, 2);
  // The four two-byte parts 10 to 13 are joined with dots in <acc_ver>.
  for (size_t i = 0; i < 4; ++i) block.put(peer::k_kvd_version + 2 * i, 10 + i, 2);
  EXPECT_EQ(configuration_notice(block, 7200),
            "zurovezida://|kvd|notify|config|<xml><id>000D1A2734414E5B6875828F9CA9B6C3D0DDEAF7"
            "</id><acc_method>-2</acc_method><acc_port>8909</acc_port><acc_notify>7200"
            "</acc_notify><acc_ver>10.11.12.13</acc_ver></xml>|\r\n\r\n");
  // Removing the named memory keeps a later run from finding this block left over.
  block.close();
  common::platform::Shared_Memory::remove(options.name);
}

}  // namespace
}  // namespace qz::svc::tov
