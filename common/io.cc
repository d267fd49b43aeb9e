/*
 * Builds every derived Io operation on the five abstract primitives. Integers are packed and
 * unpacked big-endian by get_be and put_be and moved through read_exact or write_exact, which
 * throw Io_Exception on any short transfer. A string is a u32 length followed by bytes.
 * read_string clips that length to what remains, cuts the text at its first zero byte, strips the
 * UTF-8 mark and may convert to ANSI. write_string does the reverse.
 */
#include "common/io.h"

#include <cstring>
#include <limits>
#include <vector>

#include "common/platform/code_page.h"

namespace qz::common {

namespace {

constexpr unsigned char k_utf8_mark[3] = {0xEF, 0xBB, 0xBF};

// Folds the bytes in from the most significant one: {0x12, 0x34} as uint16_t gives 0x1234.
template <typename T>
T get_be(const unsigned char* at) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | at[i]);
  return value;
}

template <typename T>
void put_be(unsigned char* at, T value) {
  // Counts i down from sizeof(T)-1 to 0 without wrapping, filling the last byte first, so 0x1234
  // is written as 0x12, 0x34.
  for (size_t i = sizeof(T); i-- > 0;) {
    at[i] = static_cast<unsigned char>(value & 0xFF);
    value = static_cast<T>(value >> 8);
  }
}

}  // namespace

Io::~Io() = default;

// An empty stream is already at eof.
bool Io::eof() { return tell() >= size(); }

uint8_t Io::read_u8() {
  unsigned char b[1];
  read_exact(b, 1);
  return b[0];
}

uint16_t Io::read_u16() {
  unsigned char b[2];
  read_exact(b, 2);
  return get_be<uint16_t>(b);
}

uint32_t Io::read_u32() {
  unsigned char b[4];
  read_exact(b, 4);
  return get_be<uint32_t>(b);
}

uint64_t Io::read_u64() {
  unsigned char b[8];
  read_exact(b, 8);
  return get_be<uint64_t>(b);
}

void Io::write_u8(uint8_t value) { write_exact(&value, 1); }

void Io::write_u16(uint16_t value) {
  unsigned char b[2];
  put_be(b, value);
  write_exact(b, 2);
}

void Io::write_u32(uint32_t value) {
  unsigned char b[4];
  put_be(b, value);
  write_exact(b, 4);
}

void Io::write_u64(uint64_t value) {
  unsigned char b[8];
  put_be(b, value);
  write_exact(b, 8);
}

std::string Io::read_string(bool& utf8) {
  const uint32_t declared = read_u32();
  const int64_t rest = size() - tell();
  // A declared length beyond the stream is cut, not refused: senders that
  // miscount still get their text through.
  const int64_t n = rest <= 0 ? 0 : (declared < rest ? declared : rest);
  // Example: declared 100 with 10 bytes left gives n = 10, and a position at or past the end gives
  // 0.
  if (n == 0) return std::string();
  // n is bounded by the stream's own 32-bit data length.
  std::vector<char> bytes(static_cast<size_t>(n));
  read_exact(bytes.data(), static_cast<int32_t>(n));

  // The text ends at its first zero byte.
  const char* first = bytes.data();
  const void* zero = std::memchr(first, '\0', bytes.size());
  // The length excludes the zero byte; with no zero byte the whole buffer counts.
  size_t length = zero ? static_cast<const char*>(zero) - first : bytes.size();

  // The mark is tested on the raw bytes (n), not on the cut length, so a zero byte inside the
  // first three leaves the text empty: EF BB BF 'a' 00 gives length 4 and text "a".
  if (n >= 3 && std::memcmp(first, k_utf8_mark, 3) == 0) {
    const std::string_view text(first + 3, length >= 3 ? length - 3 : 0);
    if (utf8) {
      std::string ansi;
      // A failed conversion returns empty text and leaves utf8 true.
      if (!utf8_to_ansi(text, ansi)) return std::string();
      return ansi;
    }
    return std::string(text);
  }
  utf8 = false;
  return std::string(first, length);
}

void Io::write_string(const std::string& text, bool utf8) {
  // Keeps length + 3 for the mark within the signed 32-bit count that write_exact takes.
  constexpr size_t k_max = std::numeric_limits<int32_t>::max() - 3;
  if (utf8 && !text.empty()) {
    std::string converted;
    // A failed or empty conversion falls through to the plain form, with no mark.
    if (ansi_to_utf8(text, converted) && !converted.empty()) {
      if (converted.size() > k_max) throw Io_Exception(k_io_error_kind, k_write_io_failure);
      // The prefix counts the three mark bytes as well.
      write_u32(static_cast<uint32_t>(converted.size() + 3));
      write_exact(k_utf8_mark, 3);
      write_exact(converted.data(), static_cast<int32_t>(converted.size()));
      return;
    }
  }
  if (text.size() > k_max) throw Io_Exception(k_io_error_kind, k_write_io_failure);
  write_u32(static_cast<uint32_t>(text.size()));
  if (!text.empty()) write_exact(text.data(), static_cast<int32_t>(text.size()));
}

int32_t Io::read_exact(void* buffer, int32_t count) {
  // A negative count is never "exactly transferred", whatever read answers.
  if (count < 0 || read(buffer, count) != count) {
    throw Io_Exception(k_io_error_kind, k_read_io_failure);
  }
  return count;
}

int32_t Io::write_exact(const void* bytes, int32_t count) {
  if (count < 0 || write(bytes, count) != count) {
    throw Io_Exception(k_io_error_kind, k_write_io_failure);
  }
  return count;
}

}  // namespace qz::common
