/*
 * Parses IPv4 text part by part, each part in the base its prefix selects. The parts are then
 * packed into one 32-bit address, with the last part filling the bytes the earlier parts leave.
 */
#include <arpa/inet.h>

#include <cstdint>

int inet_aton(const char* text, struct in_addr* address) {
  if (text == nullptr) return 0;
  uint32_t parts[4] = {0, 0, 0, 0};
  int count = 0;
  const char* at = text;
  for (;;) {
    // A fifth part fails the parse.
    if (count == 4) return 0;
    // One part: a number in base 8, 10 or 16 as its prefix says.
    uint32_t base = 10;
    if (*at == '0') {
      base = 8;
      ++at;
      if (*at == 'x' || *at == 'X') {
        base = 16;
        ++at;
      } else {
        // In "012" or "0" the 0 is read again as an octal digit. "0x" with no hex digit after it
        // counts no digits and fails.
        --at;  // the 0 itself is a digit
      }
    }
    uint64_t value = 0;
    int digits = 0;
    for (;; ++at, ++digits) {
      const char c = *at;
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      // The digits 8 and 9 fail in octal.
      if (digit >= base) return 0;
      value = value * base + digit;
      if (value > 0xFFFFFFFFu) return 0;
    }
    if (digits == 0) return 0;
    parts[count++] = static_cast<uint32_t>(value);
    if (*at == '.') {
      ++at;
      continue;
    }
    // A space, tab or newline ends the address; any other character fails it.
    if (*at != '\0' && *at != ' ' && *at != '\t' && *at != '\n') return 0;
    break;
  }
  // The last part fills the bytes the earlier ones leave.
  static const uint32_t k_last_limit[] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
  for (int i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xFF) return 0;
  }
  // For "10.1" the parts are 10 and 1, and the last part may be up to 0xFFFFFF. The result is
  // 10.0.0.1.
  if (parts[count - 1] > k_last_limit[count - 1]) return 0;
  uint32_t host = parts[count - 1];
  for (int i = 0; i + 1 < count; ++i) host |= parts[i] << (24 - 8 * i);
  if (address != nullptr) address->s_addr = htonl(host);
  return 1;
}
