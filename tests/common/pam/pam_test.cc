/*
 * Tests the order in which Pam::on_data runs its parts: raw hooks first, then decoders in turn,
 * then servants for a decoded packet, and the fallback when no decoder recognises the bytes.
 * Scripted_Pam fills each list with lambdas that return a chosen result and append a tag to a log.
 * A test reads the joined log to see which parts ran and in what order, and reads `consumed` to
 * see how many bytes counted. The last two tests use the real HTTP and Redaz decoders instead.
 */
#include "common/pam/pam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nal/nal_constants.h"
#include "common/pam/decoder.h"
#include "common/pam/http_decoder.h"
#include "common/pam/redaz_decoder.h"
#include "common/pam/servant.h"
#include "support/split_feed.h"

namespace qz::common::pam {
namespace {

using test::Exact_Buffer;

// A packet that only reports a chosen size, so a scripted decoder decides how many bytes count as
// consumed. Its conversions are not used and return -1.
class Sized_Packet : public Packet {
 public:
  explicit Sized_Packet(int32_t size) : Packet(k_protocol_http), size_(size) {}
  int32_t to_mb(Memory_Block&, int32_t) override { return -1; }
  int32_t from_mb(const char*, int32_t, uint32_t) override { return -1; }
  int32_t size() override { return size_; }
  std::string to_string(int32_t) override { return "sized"; }

 private:
  int32_t size_;
};

// A Pam whose lists are filled with scripted parts that log their calls.
class Scripted_Pam {
 public:
  // The hook logs "hook" followed by its result, so a pass (-1) appears as "hook-1".
  void add_hook(int32_t result) {
    pam_.add_raw_hook(
        [this, result](const Pam::Connection&, const nal::Inet_Addr&, const char*, int32_t) {
          log_.push_back("hook" + std::to_string(result));
          return result;
        });
  }
  void add_decoder(int32_t result, int32_t size = 3) {
    // Only a k_decode_packet result produces a packet, 3 bytes long unless `size` says otherwise.
    // Other results leave `out` untouched.
    pam_.add_decoder([this, result, size](const char*, int32_t, uint32_t, Pam::Packet_Ptr& out) {
      log_.push_back("decoder" + std::to_string(result));
      if (result == k_decode_packet) out = std::make_shared<Sized_Packet>(size);
      return result;
    });
  }
  void add_servant(int32_t result) {
    pam_.add_servant(
        [this, result](const Pam::Connection&, const Pam::Packet_Ptr&, const nal::Inet_Addr&) {
          log_.push_back("servant" + std::to_string(result));
          return result;
        });
  }
  void set_fallback() {
    // The fallback logs its last argument. These tests expect -1 there.
    pam_.set_fallback(
        [this](const Pam::Connection&, const nal::Inet_Addr&, const char*, int32_t, int32_t last) {
          log_.push_back("fallback" + std::to_string(last));
          return 0;
        });
  }
  // Resets `consumed` to 0 so each feed starts clean. It calls on_data with no connection, a
  // default address and flags 0.
  int32_t feed(const std::string& bytes, int32_t* consumed) {
    const Exact_Buffer buffer(bytes);
    *consumed = 0;
    return pam_.on_data(nullptr, nal::Inet_Addr(), buffer.data(), buffer.size(), 0, *consumed);
  }
  std::string log() const {
    std::string joined;
    for (const auto& entry : log_) joined += (joined.empty() ? "" : " ") + entry;
    return joined;
  }

  Pam pam_;
  std::vector<std::string> log_;
};

// Inheriting Scripted_Pam lets test bodies call add_* and use pam_ directly.
class Pam_Test : public ::testing::Test, public Scripted_Pam {};

TEST_F(Pam_Test, EmptyInputWaits) {
  add_decoder(1);
  int32_t consumed = 0;
  // Empty input returns k_data_wait without calling any decoder.
  EXPECT_EQ(feed("", &consumed), nal::k_data_wait);
  EXPECT_EQ(log(), "");
}

TEST_F(Pam_Test, RawHooksComeFirst) {
  const struct {
    std::vector<int32_t> hooks;
    int32_t want;
    int32_t consumed;
    const char* log;
  } k_cases[] = {
      {{k_raw_pass, 5}, nal::k_data_more, 5, "hook-1 hook5"},
      {{k_raw_wait, 5}, nal::k_data_wait, 0, "hook0"},
      {{k_raw_pass, k_raw_pass}, nal::k_data_more, 3, "hook-1 hook-1 decoder1 servant1"},
      // Any negative passes.
      {{-7}, nal::k_data_more, 3, "hook-7 decoder1 servant1"},
  };
  for (const auto& c : k_cases) {
    // A fresh Scripted_Pam for each case, so hooks, decoders and logs do not carry over.
    Scripted_Pam fresh;
    for (int32_t h : c.hooks) fresh.add_hook(h);
    fresh.add_decoder(k_decode_packet);
    fresh.add_servant(k_serve_pass);
    int32_t consumed = 0;
    EXPECT_EQ(fresh.feed("abcdef", &consumed), c.want) << c.log;
    EXPECT_EQ(consumed, c.consumed) << c.log;
    EXPECT_EQ(fresh.log(), c.log);
  }
}

TEST_F(Pam_Test, ServantResultsDecideDelivery) {
  const struct {
    std::vector<int32_t> servants;
    int32_t want;
    const char* log;
  } k_cases[] = {
      {{k_serve_pass, k_serve_pass}, nal::k_data_more, "decoder1 servant1 servant1"},
      // Later servants do not see it.
      {{k_serve_taken, k_serve_pass}, nal::k_data_more, "decoder1 servant0"},
      {{k_serve_failed, k_serve_pass}, nal::k_data_failed, "decoder1 servant-1"},
      {{k_serve_stop, k_serve_pass}, nal::k_data_stop, "decoder1 servant2"},
      // A result outside the family counts as not taken.
      {{5, k_serve_taken}, nal::k_data_more, "decoder1 servant5 servant0"},
      {{}, nal::k_data_more, "decoder1"},
  };
  for (const auto& c : k_cases) {
    Scripted_Pam fresh;
    fresh.add_decoder(k_decode_packet, 4);
    for (int32_t s : c.servants) fresh.add_servant(s);
    int32_t consumed = 0;
    EXPECT_EQ(fresh.feed("abcdef", &consumed), c.want) << c.log;
    // The 4-byte packet counts as consumed whatever the servants return, including failed and
    // stop.
    EXPECT_EQ(consumed, 4) << c.log << ": the packet's bytes count as consumed";
    EXPECT_EQ(fresh.log(), c.log);
  }
}

TEST_F(Pam_Test, UnrecognisedDataGoesToTheFallbackOnce) {
  add_decoder(k_decode_invalid);
  add_decoder(k_decode_invalid);
  set_fallback();
  int32_t consumed = 0;
  // Both decoders refuse, so the fallback runs once after the last one, and on_data reports the
  // data as unrecognised.
  EXPECT_EQ(feed("xyz", &consumed), nal::k_data_unrecognised);
  EXPECT_EQ(log(), "decoder-1 decoder-1 fallback-1");
}

TEST_F(Pam_Test, ADecoderWaitingKeepsTheFallbackAway) {
  add_decoder(k_decode_more);
  add_decoder(k_decode_invalid);
  set_fallback();
  int32_t consumed = 0;
  // The later decoder still runs after the first asks for more. But one waiting decoder is enough
  // to return k_data_wait and keep the fallback from running.
  EXPECT_EQ(feed("xyz", &consumed), nal::k_data_wait);
  EXPECT_EQ(log(), "decoder0 decoder-1");
}

TEST_F(Pam_Test, FiniKeepsHooksAndFallback) {
  add_hook(k_raw_pass);
  add_decoder(k_decode_packet);
  add_servant(k_serve_pass);
  set_fallback();
  // After fini no decoder or servant runs, while the hook and the fallback remain.
  EXPECT_EQ(pam_.fini(), 0);
  int32_t consumed = 0;
  EXPECT_EQ(feed("xyz", &consumed), nal::k_data_unrecognised);
  EXPECT_EQ(log(), "hook-1 fallback-1");
}

TEST_F(Pam_Test, RealDecodersInServiceOrder) {
  pam_.add_decoder([](const char* b, int32_t n, uint32_t f, Pam::Packet_Ptr& out) {
    return Http_Decoder::instance()->decode(b, n, f, out);
  });
  pam_.add_decoder([](const char* b, int32_t n, uint32_t f, Pam::Packet_Ptr& out) {
    return Redaz_Decoder::instance()->decode(b, n, f, out);
  });
  std::vector<int32_t> protocols;
  pam_.add_servant(
      [&protocols](const Pam::Connection&, const Pam::Packet_Ptr& packet, const nal::Inet_Addr&) {
        protocols.push_back(packet->protocol());
        return k_serve_taken;
      });
  // Two messages in one read: each call takes the first.
  const std::string get = "GET /a HTTP/1.1\r\n\r\n";
  const std::string text = std::string("QZ\x00\x08\x00\x00\x00\x0b", 8) + "abc";
  int32_t consumed = 0;
  EXPECT_EQ(feed(get + text, &consumed), nal::k_data_more);
  EXPECT_EQ(consumed, static_cast<int32_t>(get.size()));
  EXPECT_EQ(feed(text, &consumed), nal::k_data_more);
  EXPECT_EQ(consumed, static_cast<int32_t>(text.size()));
  EXPECT_EQ(protocols, (std::vector<int32_t>{k_protocol_http, k_protocol_redaz}));
}

TEST_F(Pam_Test, NeverReadsPastTheBytesItIsGiven) {
  pam_.add_decoder([](const char* b, int32_t n, uint32_t f, Pam::Packet_Ptr& out) {
    return Http_Decoder::instance()->decode(b, n, f, out);
  });
  pam_.add_decoder([](const char* b, int32_t n, uint32_t f, Pam::Packet_Ptr& out) {
    return Redaz_Decoder::instance()->decode(b, n, f, out);
  });
  add_servant(k_serve_pass);
  const std::string message = "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  // Feeds every prefix of a 42-byte POST to the real decoders. On every prefix, `consumed` stays
  // within the prefix length.
  test::for_each_prefix(message, [&](size_t, const Exact_Buffer& prefix) {
    int32_t consumed = 0;
    pam_.on_data(nullptr, nal::Inet_Addr(), prefix.data(), prefix.size(), 0, consumed);
    EXPECT_LE(consumed, prefix.size());
  });
}

}  // namespace
}  // namespace qz::common::pam
