#include "common/platform/md5.h"

#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <cstring>

namespace qz::common::platform {
namespace {

// One provider for the process: opening one is costly, and a CNG algorithm
// handle may be shared by threads. It lives as long as the module.
BCRYPT_ALG_HANDLE md5_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
      handle = nullptr;
    }
    return handle;
  }();
  return provider;
}

}  // namespace

Md5::Md5() {
  BCRYPT_ALG_HANDLE provider = md5_provider();
  if (provider == nullptr) return;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // With no object buffer given, CNG allocates the hash object itself.
  if (BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) {
    state_ = hash;
  }
}

Md5::~Md5() {
  if (state_ != nullptr) ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Md5::update(const void* bytes, size_t n) {
  auto* at = static_cast<unsigned char*>(const_cast<void*>(bytes));
  // CNG takes 32-bit lengths.
  constexpr size_t k_chunk = 1u << 30;
  while (state_ != nullptr && n > 0) {
    const size_t piece = n < k_chunk ? n : k_chunk;
    if (!BCRYPT_SUCCESS(::BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), at,
                                         static_cast<ULONG>(piece), 0))) {
      ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
      state_ = nullptr;
      return;
    }
    at += piece;
    n -= piece;
  }
}

bool Md5::finish(unsigned char digest[k_md5_digest_size]) {
  if (state_ == nullptr ||
      !BCRYPT_SUCCESS(::BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest,
                                         static_cast<ULONG>(k_md5_digest_size), 0))) {
    std::memset(digest, 0, k_md5_digest_size);
    return false;
  }
  return true;
}

void md5_digest(const void* bytes, size_t n, unsigned char digest[k_md5_digest_size]) {
  Md5 md5;
  md5.update(bytes, n);
  md5.finish(digest);
}

}  // namespace qz::common::platform
