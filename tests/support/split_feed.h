// Feeding a message the way the network delivers it: cut at every byte
// offset. Parsers and decoders of byte streams are tested with these so
// that a boundary inside a line terminator, a header or a body is covered
// wherever it falls.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace qz::test {

// A heap copy of the bytes in storage of exactly their size plus the one
// zero byte that the network layer puts after received data. Reading one
// byte further is a heap overflow that AddressSanitizer reports.
class Exact_Buffer {
 public:
  explicit Exact_Buffer(std::string_view bytes)
      : size_(bytes.size()), bytes_(new char[bytes.size() + 1]) {
    if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
    bytes_[size_] = '\0';
  }

  const char* data() const { return bytes_.get(); }
  char* data() { return bytes_.get(); }
  int size() const { return static_cast<int>(size_); }
  std::string_view view() const { return std::string_view(bytes_.get(), size_); }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// For a stateless consumer that is handed everything received so far: calls
// f(cut, prefix) for every cut in [0, message.size()], where prefix is an
// Exact_Buffer of the first `cut` bytes. The last call sees the whole
// message.
template <typename F>
void for_each_prefix(std::string_view message, F&& f) {
  for (size_t cut = 0; cut <= message.size(); ++cut) {
    const Exact_Buffer prefix(message.substr(0, cut));
    f(cut, prefix);
  }
}

// For a consumer that keeps state between chunks: calls f(cut, first,
// second) for every cut in [0, message.size()], the message split into two
// Exact_Buffers at `cut`.
template <typename F>
void for_each_split(std::string_view message, F&& f) {
  for (size_t cut = 0; cut <= message.size(); ++cut) {
    const Exact_Buffer first(message.substr(0, cut));
    const Exact_Buffer second(message.substr(cut));
    f(cut, first, second);
  }
}

}  // namespace qz::test
