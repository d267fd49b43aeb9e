// MD5 from the system's provider: Windows' CNG, libcrypto on Linux. The
// packet family's integrity check needs nothing stronger, and no provider
// of our own is kept.
#pragma once

#include <cstddef>

namespace qz::common::platform {

inline constexpr size_t k_md5_digest_size = 16;

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  // False when the provider could not set up a digest (out of memory, no
  // provider); update and finish then do nothing and fail.
  bool ok() const { return state_ != nullptr; }
  void update(const void* bytes, size_t n);
  // Writes the 16-byte digest of everything updated so far. False on failure
  // (the digest is then zeroed). The object is spent afterwards.
  bool finish(unsigned char digest[k_md5_digest_size]);

 private:
  void* state_ = nullptr;
};

// The digest of `n` bytes; zeroed when the provider fails, which matches no
// honest check.
void md5_digest(const void* bytes, size_t n, unsigned char digest[k_md5_digest_size]);

}  // namespace qz::common::platform
