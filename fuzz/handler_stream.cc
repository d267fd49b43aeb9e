// Drives a connection's read and write paths with an arbitrary sequence of
// reads of any size, data-callback answers (consumed counts, results), sends
// of any priority and size, and write completions; no sockets. Checks that
// the data callback is always offered exactly the unconsumed part of the
// stream, followed by a zero byte, and that what is written is whole packets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/nal/handler_base.h"
#include "common/packet.h"

namespace {

using qz::common::Memory_Block;
using qz::common::Packet;
using namespace qz::common::nal;

void check(bool condition) {
  if (!condition) std::abort();
}

// The stream the peer sends: byte i is a function of i.
char stream_byte(uint64_t i) { return static_cast<char>((i * 131 + 7) & 0xff); }

// Header: id and body length (4 bytes each, host order); body byte j is
// (id + j) & 0xff. Never empty, and recognisable wherever it lands.
class Tagged_Packet : public Packet {
 public:
  Tagged_Packet(uint32_t id, uint32_t body, int32_t priority)
      : Packet(qz::common::k_protocol_redaz), bytes_(8 + body, '\0') {
    std::memcpy(&bytes_[0], &id, 4);
    std::memcpy(&bytes_[4], &body, 4);
    for (uint32_t j = 0; j < body; ++j) bytes_[8 + j] = static_cast<char>((id + j) & 0xff);
    set_priority(priority);
  }
  int32_t to_mb(Memory_Block& out, int32_t) override {
    out.end = out.start;
    if (!out.append(bytes_.data(), bytes_.size())) return -1;
    return out.size();
  }
  int32_t from_mb(const char*, int32_t, uint32_t) override { return -1; }
  int32_t size() override { return static_cast<int32_t>(bytes_.size()); }
  std::string to_string(int32_t) override { return std::string(); }

 private:
  std::string bytes_;
};

class Script_Handler : public Handler_Base, public std::enable_shared_from_this<Script_Handler> {
 public:
  explicit Script_Handler(int32_t kind) : Handler_Base(kind, nullptr, 0x201) {}

  void connect() {
    set_state(k_handler_connected);
    set_self(shared_from_this());
    rearm_read();
  }
  void release() { abandon(); }

  int32_t start_read(char* buffer, int32_t length) override {
    check(length > 0);
    read_buffer = buffer;
    read_length = length;
    read_pending = true;
    return 0;
  }
  int32_t start_write(const char* bytes, int32_t length, const Packet_Ptr& packet,
                      const Inet_Addr& address) override {
    check(!write_pending);
    check(length > 0);
    // Whole packets only, each written once, none of negative priority.
    int32_t at = 0;
    while (at < length) {
      check(length - at >= 8);
      uint32_t id;
      uint32_t body;
      std::memcpy(&id, bytes + at, 4);
      std::memcpy(&body, bytes + at + 4, 4);
      check(id < dropped.size() && !dropped[id] && !written[id]);
      written[id] = true;
      check(static_cast<uint32_t>(length - at - 8) >= body);
      for (uint32_t j = 0; j < body; ++j) {
        check(bytes[at + 8 + j] == static_cast<char>((id + j) & 0xff));
      }
      at += 8 + static_cast<int32_t>(body);
    }
    // One datagram is one packet.
    if (kind() == k_kind_udp)
      check(at == length &&
            length == 8 + static_cast<int32_t>(*reinterpret_cast<const uint32_t*>(bytes + 4)));
    write_pending = true;
    pending_packet = packet;
    pending_address = address;
    return 0;
  }
  int32_t close_socket() override { return 0; }

  char* read_buffer = nullptr;
  int32_t read_length = 0;
  bool read_pending = false;
  bool write_pending = false;
  // By packet id: queued with a negative priority, already written.
  std::vector<bool> dropped;
  std::vector<bool> written;
  Packet_Ptr pending_packet;
  Inet_Addr pending_address;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const bool udp = (in.byte() & 1) != 0;
  auto handler = std::make_shared<Script_Handler>(udp ? k_kind_udp : k_kind_tcp);

  // The model: stream position of the first unconsumed byte (TCP), or of the
  // current datagram's start and what of it was consumed (UDP).
  uint64_t sent = 0;
  uint64_t consumed_total = 0;
  uint64_t datagram_start = 0;
  int32_t answer_consumed = 0;
  int32_t answer_result = 0;
  int32_t last_read = 0;
  bool fresh_read = false;

  handler->set_on_data([&](const Handler_Base::Handler_Ptr&, const Inet_Addr&, const char* bytes,
                           int32_t length, int32_t, int32_t& consumed) {
    check(length > 0);
    check(bytes[length] == '\0');
    const uint64_t from = udp ? datagram_start + consumed_total : consumed_total;
    // The head (what was kept from earlier reads) and the tail (what just
    // arrived); checking all of a buffer grown to a megabyte on every read
    // would make the harness, not the handler, the slow part.
    const int32_t head = std::min<int32_t>(length, 64);
    const int32_t tail = std::max<int32_t>(head, length - last_read);
    for (int32_t i = 0; i < head; ++i) check(bytes[i] == stream_byte(from + i));
    if (fresh_read) {
      for (int32_t i = tail; i < length; ++i) check(bytes[i] == stream_byte(from + i));
      fresh_read = false;
    }
    if (!udp) check(from + length == sent);
    consumed = answer_consumed;
    const int32_t taken = consumed > 0 ? std::min(consumed, length) : 0;
    consumed_total += taken;
    return answer_result;
  });
  handler->connect();

  while (!in.done() && handler->state() == k_handler_connected) {
    switch (in.byte() % 4) {
      case 0: {  // a read completes
        if (!handler->read_pending) break;
        handler->read_pending = false;
        const int32_t n = std::min<int32_t>(handler->read_length, 1 + in.word() % 20000);
        if (udp) {
          datagram_start = sent;
          consumed_total = 0;
        }
        for (int32_t i = 0; i < n; ++i) handler->read_buffer[i] = stream_byte(sent + i);
        sent += n;
        last_read = n;
        fresh_read = true;
        handler->on_read(Handler_Base::Error(), static_cast<size_t>(n));
        break;
      }
      case 1:  // the next answers of the data callback
        answer_consumed = static_cast<int8_t>(in.byte());
        answer_result = static_cast<int32_t>(in.byte() % 4) - 1;
        break;
      case 2: {  // a send of any size and priority
        const auto id = static_cast<uint32_t>(handler->dropped.size());
        const int8_t priority = static_cast<int8_t>(in.byte());
        // Only the queue drops negative priorities; a packet that finds no
        // write in progress goes out at once.
        handler->dropped.push_back(priority < 0 && handler->write_pending);
        handler->written.push_back(false);
        // A send refused by the write bound never goes out either.
        if (handler->send(std::make_shared<Tagged_Packet>(id, in.word() % 12000, priority),
                          Inet_Addr(), false) < 0) {
          handler->dropped[id] = true;
        }
        break;
      }
      case 3:  // the write in progress completes
        if (handler->write_pending) {
          handler->write_pending = false;
          Handler_Base::Packet_Ptr packet = handler->pending_packet;
          Inet_Addr address = handler->pending_address;
          handler->on_write(packet, address, Handler_Base::Error());
        }
        break;
    }
  }
  handler->teardown(Handler_Base::Error());
  handler->release();
  return 0;
}
