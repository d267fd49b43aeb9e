// A pipelined stream of mixed messages through a real TCP connection of the
// network layer: each message reaches the servant once, in order, however
// the bytes are cut on the way.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/nal/connection_manager.h"
#include "common/nal/nal_test_support.h"
#include "common/nal/tcp_acceptor.h"
#include "common/pam/http_decoder.h"
#include "common/pam/pam.h"
#include "common/pam/redaz_decoder.h"
#include "common/pam/servant.h"
#include "proto/http/request.h"
#include "proto/redaz/redaz_string_packet.h"

namespace qz::common::pam {
namespace {

using nal::Connection_Manager;
using nal::Handler_Base;
using nal::Tcp_Acceptor;

// Serialises an XML-format Redaz string packet and returns the bytes between the block's start and
// end. The EXPECTs catch a refused text or an empty serialisation.
std::string text_packet(const std::string& text) {
  proto::redaz::Redaz_String_Packet packet(proto::redaz::k_format_xml);
  EXPECT_TRUE(packet.set_text(text));
  Scoped_Memory_Block out;
  EXPECT_GT(packet.to_mb(*out, 0), 0);
  return std::string(out->start, out->end);
}

class Pipeline_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Decoders are tried in the order added: HTTP first, then Redaz.
    pam_.add_decoder([](const char* b, int32_t n, uint32_t f, Pam::Packet_Ptr& out) {
      return Http_Decoder::instance()->decode(b, n, f, out);
    });
    pam_.add_decoder([](const char* b, int32_t n, uint32_t f, Pam::Packet_Ptr& out) {
      return Redaz_Decoder::instance()->decode(b, n, f, out);
    });
    pam_.add_servant(
        [this](const Pam::Connection&, const Pam::Packet_Ptr& packet, const nal::Inet_Addr&) {
          std::string seen;
          if (auto* request = dynamic_cast<proto::http::Request*>(packet.get())) {
            seen = "http " + request->uri();
          } else if (auto* text = dynamic_cast<proto::redaz::Redaz_String_Packet*>(packet.get())) {
            seen = "text " + std::string(text->text());
          }
          {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(seen);
          }
          delivered_.add();
          return k_serve_taken;
        });
    registry_.set_get_io_service([this](Mpm::Io_Service*& out, int32_t hint) {
      return pool_.pool().get_io_service(out, hint);
    });
    // Every handler the registry creates gets the Pam's data callback. The acceptor's factory asks
    // the registry for its handlers. The acceptor is opened only after both are set.
    registry_.set_default_on_data(pam_.data_callback());
    acceptor_.set_factory([this](Handler_Base::Handler_Ptr& out, int32_t passive) {
      return registry_.create_handler(out, passive);
    });
    ASSERT_EQ(acceptor_.open("127.0.0.1", 0, pool_.io()), 0);
  }

  void TearDown() override {
    // The acceptor is closed first, then the connections the registry holds.
    acceptor_.close();
    registry_.close_all();
  }

  // Sends the stream in pieces whose sizes `next_piece` chooses.
  void send_in_pieces(const std::string& stream, const std::function<size_t()>& next_piece) {
    const test::Socket fd = test::connect_to(acceptor_.local_address().port);
    ASSERT_TRUE(test::net::valid(fd));
    for (size_t at = 0; at < stream.size();) {
      // The min trims the last piece to the bytes that remain.
      const size_t n = std::min(next_piece(), stream.size() - at);
      ASSERT_TRUE(test::send_all(fd, stream.substr(at, n)));
      at += n;
    }
    // Waits for all four messages before closing the socket. On timeout it prints how many
    // arrived.
    ASSERT_TRUE(delivered_.wait_for(4)) << delivered_.get() << " delivered";
    test::net::close(fd);
  }

  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  static std::string stream() {
    // The POST body "hello" is exactly its Content-Length of 5, so the Redaz packet starts on the
    // next byte. The final GET uses HTTP/1.0.
    return "GET /first HTTP/1.1\r\nHost: a\r\n\r\n"
           "POST /second HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" +
           text_packet("<find/>") + "GET /last HTTP/1.0\r\n\r\n";
  }

  const std::vector<std::string> expected_{"http /first", "http /second", "text <find/>",
                                           "http /last"};
  test::Running_Pool pool_{2};
  Pam pam_;
  Connection_Manager registry_;
  Tcp_Acceptor acceptor_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  test::Counter delivered_;
};

TEST_F(Pipeline_Test, ByteByByte) {
  send_in_pieces(stream(), [] { return size_t{1}; });
  EXPECT_EQ(seen(), expected_);
}

TEST_F(Pipeline_Test, RandomChunks) {
  // A fixed seed makes the 1-to-40-byte piece sizes the same on every run.
  std::mt19937 random(12345);
  std::uniform_int_distribution<size_t> piece(1, 40);
  send_in_pieces(stream(), [&] { return piece(random); });
  EXPECT_EQ(seen(), expected_);
}

TEST_F(Pipeline_Test, AllAtOnce) {
  // 1 << 20 is 1048576 bytes, more than the stream, so the min sends it all in one piece.
  send_in_pieces(stream(), [] { return size_t{1} << 20; });
  EXPECT_EQ(seen(), expected_);
}

}  // namespace
}  // namespace qz::common::pam
