/*
 * Computes MD5 digests through libcrypto's EVP interface, either step by step with Md5 (construct,
 * call update any number of times, then call finish once) or in a single call with md5_digest.
 * When setup fails, state_ stays null, and every later call then does nothing or fails.
 */
#include "common/platform/md5.h"

#include <openssl/evp.h>

#include <cstring>

namespace qz::common::platform {

Md5::Md5() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // If a context cannot be set up for MD5, it is freed at once, so state_ holds either a ready
  // context or null.
  if (context != nullptr && EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    context = nullptr;
  }
  state_ = context;
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

void Md5::update(const void* bytes, size_t n) {
  if (state_ != nullptr) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), bytes, n);
}

bool Md5::finish(unsigned char digest[k_md5_digest_size]) {
  unsigned char full[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (state_ == nullptr || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), full, &size) != 1 ||
      size != k_md5_digest_size) {
    std::memset(digest, 0, k_md5_digest_size);
    return false;
  }
  std::memcpy(digest, full, k_md5_digest_size);
  return true;
}

void md5_digest(const void* bytes, size_t n, unsigned char digest[k_md5_digest_size]) {
  unsigned int size = 0;
  // EVP_Digest only fails when libcrypto cannot allocate its context.
  if (EVP_Digest(bytes, n, digest, &size, EVP_md5(), nullptr) != 1) {
    std::memset(digest, 0, k_md5_digest_size);
  }
}

}  // namespace qz::common::platform
