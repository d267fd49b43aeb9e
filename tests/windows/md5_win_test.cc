// MD5 from CNG against the test suite of RFC 1321, whole and in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/platform/md5.h"

namespace {

using qz::common::platform::Md5;

// Two lowercase digits per byte, high nibble first: 0xd4 becomes "d4".
std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

struct Vector {
  const char* input;
  const char* digest;
};

const Vector k_rfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5_Windows_Test, MatchesTheReferenceVectorsWholeAndInPieces) {
  for (const Vector& v : k_rfc1321) {
    const std::string input = v.input;
    unsigned char digest[16];
    qz::common::platform::md5_digest(input.data(), input.size(), digest);
    EXPECT_EQ(hex(digest, 16), v.digest) << '"' << input << '"';

    Md5 pieces;
    ASSERT_TRUE(pieces.ok());
    // Feeds the input in 7-byte chunks, the last one shorter: the 80-byte vector goes in as eleven
    // chunks of 7 and one of 3. The empty vector gets no update at all, so finish on an untouched
    // object must give its digest.
    for (size_t at = 0; at < input.size(); at += 7) {
      pieces.update(input.data() + at, std::min<size_t>(7, input.size() - at));
    }
    ASSERT_TRUE(pieces.finish(digest));
    EXPECT_EQ(hex(digest, 16), v.digest) << '"' << input << "\" in pieces";
  }
}

}  // namespace
