// Request::parse and Response::parse on arbitrary bytes: nothing may crash
// or read beyond the data and its terminating zero, and whatever parses must
// serialise into a message that parses again with the same start line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/memory_block.h"
#include "proto/http/request.h"
#include "proto/http/response.h"

namespace {

using qz::proto::http::Http_Packet_Base;
using qz::proto::http::k_max_body;
using qz::proto::http::Request;
using qz::proto::http::Response;

void check(bool condition) {
  if (!condition) std::abort();
}

// Parses text from storage of exactly its size plus the terminating zero.
int parse(Http_Packet_Base& message, const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return message.parse(copy.get(), static_cast<int32_t>(text.size()), k_max_body, 0);
}

// The same names with the same values in the same order.
bool same_fields(const qz::proto::http::Field_List& a, const qz::proto::http::Field_List& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second != j->second) return false;
  }
  return true;
}

void check_parsed(Http_Packet_Base& message, int32_t length) {
  check(message.size() > 0 && message.size() <= length);
  check(message.body().size() == 0 || message.body().size() == message.content_length());

  qz::common::Scoped_Memory_Block out;
  const int32_t n = message.to_mb(*out, 0);
  check(n > 0 && n == out->size());
  const std::string text = message.to_string(1);
  check(text == std::string(out->start, out->end));
  check(message.to_string(0).size() + static_cast<size_t>(message.body().size()) == text.size());
}

template <typename Message, typename Same_Start>
void round_trip(const char* bytes, int32_t length, Same_Start same_start) {
  Message message;
  if (message.parse(bytes, length, k_max_body, 0) != 0) return;
  check_parsed(message, length);
  Message again;
  check(parse(again, message.to_string(1)) == 0);
  check(same_start(message, again));
  check(same_fields(again.headers(), message.headers()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The network layer's guarantee: a zero byte after the data.
  std::unique_ptr<char[]> bytes(new char[size + 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  bytes[size] = '\0';
  const auto length = static_cast<int32_t>(size);

  round_trip<Request>(bytes.get(), length, [](const Request& a, const Request& b) {
    return a.method() == b.method() && a.uri() == b.uri() &&
           a.minor_version_one() == b.minor_version_one();
  });
  round_trip<Response>(bytes.get(), length, [](const Response& a, const Response& b) {
    return a.status() == b.status() && a.minor_version_one() == b.minor_version_one();
  });
  return 0;
}
