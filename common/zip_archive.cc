#include "common/zip_archive.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace qz::common {

namespace {

// Deflate cannot expand a byte of input into more than about 1032 bytes of
// output (a 258-byte match costs at least two bits); anything declaring more
// is not an honest archive.
constexpr uint64_t k_max_inflate_ratio = 1032;
constexpr uint64_t k_inflate_slack = 1024;
constexpr size_t k_max_entry = INT32_MAX;
constexpr size_t k_read_chunk = 16 * 1024;
constexpr size_t k_write_chunk = 1u << 30;

// Traditional PKWARE encryption header: 12 bytes, the last one a check byte.
constexpr size_t k_crypt_header = 12;
constexpr uLong k_flag_encrypted = 0x1;
constexpr uLong k_flag_data_descriptor = 0x8;

// --- memory files for minizip -----------------------------------------------
//
// minizip reaches its "file" only through these functions, so an archive is
// read from caller memory and written into a string without touching disk.
// Reads are bounded by the input; writes are bounded by the caller's limit.

struct Memory_File {
  // Reading: the caller's bytes. Writing: `output`.
  const unsigned char* input = nullptr;
  uint64_t input_size = 0;
  std::string* output = nullptr;
  uint64_t limit = 0;  // writing only; 0 = none
  uint64_t position = 0;
  bool error = false;

  uint64_t size() const { return output != nullptr ? output->size() : input_size; }
};

voidpf ZCALLBACK memory_open(voidpf, const void* file, int) { return const_cast<void*>(file); }

uLong ZCALLBACK memory_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* file = static_cast<Memory_File*>(stream);
  const uint64_t end = file->size();
  if (file->position >= end) return 0;
  const uint64_t n = std::min<uint64_t>(size, end - file->position);
  const unsigned char* from = file->output != nullptr
                                  ? reinterpret_cast<const unsigned char*>(file->output->data())
                                  : file->input;
  std::memcpy(buf, from + file->position, static_cast<size_t>(n));
  file->position += n;
  return static_cast<uLong>(n);
}

uLong ZCALLBACK memory_write(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* file = static_cast<Memory_File*>(stream);
  if (file->output == nullptr) {
    file->error = true;
    return 0;
  }
  const uint64_t end = file->position + size;
  if (end < file->position || (file->limit != 0 && end > file->limit) ||
      end > file->output->max_size()) {
    file->error = true;
    return 0;
  }
  try {
    if (end > file->output->size()) file->output->resize(static_cast<size_t>(end));
  } catch (...) {
    file->error = true;
    return 0;
  }
  std::memcpy(&(*file->output)[static_cast<size_t>(file->position)], buf, size);
  file->position = end;
  return size;
}

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream) {
  return static_cast<Memory_File*>(stream)->position;
}

long ZCALLBACK memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<Memory_File*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = file->position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = file->size();
      break;
    default:
      return -1;
  }
  const uint64_t target = base + offset;
  // Offsets come from the archive itself: one past the end is the furthest
  // a well-formed archive ever asks for.
  if (target < base || target > file->size()) return -1;
  file->position = target;
  return 0;
}

int ZCALLBACK memory_close(voidpf, voidpf) { return 0; }

int ZCALLBACK memory_error(voidpf, voidpf stream) {
  return static_cast<Memory_File*>(stream)->error ? 1 : 0;
}

zlib_filefunc64_def memory_functions() {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = memory_open;
  functions.zread_file = memory_read;
  functions.zwrite_file = memory_write;
  functions.ztell64_file = memory_tell;
  functions.zseek64_file = memory_seek;
  functions.zclose_file = memory_close;
  functions.zerror_file = memory_error;
  functions.opaque = nullptr;
  return functions;
}

tm_zip zip_time(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  tm_zip stamp{};
  stamp.tm_sec = static_cast<uInt>(local.tm_sec);
  stamp.tm_min = static_cast<uInt>(local.tm_min);
  stamp.tm_hour = static_cast<uInt>(local.tm_hour);
  stamp.tm_mday = static_cast<uInt>(local.tm_mday);
  stamp.tm_mon = static_cast<uInt>(local.tm_mon);
  stamp.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return stamp;
}

// --- traditional PKWARE decryption, for the header check only ---------------

class Pkware_Keys {
 public:
  explicit Pkware_Keys(const std::string& password) : table_(get_crc_table()) {
    for (const char c : password) update(static_cast<unsigned char>(c));
  }

  unsigned char decrypt(unsigned char c) {
    const uint32_t temp = (keys_[2] & 0xffff) | 2;
    const auto plain = static_cast<unsigned char>(c ^ (((temp * (temp ^ 1)) >> 8) & 0xff));
    update(plain);
    return plain;
  }

 private:
  uint32_t crc(uint32_t value, unsigned char c) const {
    return static_cast<uint32_t>(table_[(value ^ c) & 0xff]) ^ (value >> 8);
  }
  void update(unsigned char c) {
    keys_[0] = crc(keys_[0], c);
    keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
    keys_[2] = crc(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
  }

  const z_crc_t* table_;
  uint32_t keys_[3] = {305419896u, 591751049u, 878082192u};
};

// The last byte of the decrypted header repeats the high byte of the CRC or,
// for entries written with a trailing data descriptor, of the DOS time.
// Writers differ on which one they use with a descriptor, so either is taken.
bool password_matches(const unsigned char* header, const std::string& password,
                      const unz_file_info64& info) {
  Pkware_Keys keys(password);
  unsigned char check = 0;
  for (size_t i = 0; i < k_crypt_header; ++i) check = keys.decrypt(header[i]);
  if (check == ((info.crc >> 24) & 0xff)) return true;
  return (info.flag & k_flag_data_descriptor) != 0 && check == ((info.dosDate >> 8) & 0xff);
}

// Closes the archive on every path out of zip_unpack_first.
struct Unzip_Handle {
  unzFile file = nullptr;
  bool entry_open = false;
  ~Unzip_Handle() {
    if (entry_open) unzCloseCurrentFile(file);
    if (file != nullptr) unzClose(file);
  }
};

int32_t checked_entry(const unz_file_info64& info, size_t archive_size,
                      const Zip_Unpack_Options& options) {
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    return k_zip_unsupported;
  }
  const bool encrypted = (info.flag & k_flag_encrypted) != 0;
  const uint64_t compressed = info.compressed_size;
  const uint64_t size = info.uncompressed_size;
  if (compressed > archive_size) return k_zip_too_large;
  if (encrypted && compressed < k_crypt_header) return k_zip_corrupt;
  const uint64_t payload = encrypted ? compressed - k_crypt_header : compressed;
  const uint64_t limit = std::min<uint64_t>(options.max_size, k_max_entry);
  if (size > limit) return k_zip_too_large;
  const uint64_t possible =
      info.compression_method == 0 ? payload : payload * k_max_inflate_ratio + k_inflate_slack;
  if (size > possible) return k_zip_too_large;
  return 0;
}

}  // namespace

const char* zip_error_text(int32_t result) {
  switch (result) {
    case k_zip_bad_argument:
      return "bad argument";
    case k_zip_bad_archive:
      return "not a zip archive";
    case k_zip_unsupported:
      return "unsupported compression method";
    case k_zip_too_large:
      return "entry too large";
    case k_zip_password_required:
      return "password required";
    case k_zip_wrong_password:
      return "wrong password";
    case k_zip_corrupt:
      return "corrupt entry";
    case k_zip_output_failed:
      return "output failed";
    default:
      return result >= 0 ? "ok" : "unknown error";
  }
}

// --- packing ------------------------------------------------------------------

int32_t zip_pack(const void* data, size_t size, const Zip_Pack_Options& options, std::string* out) {
  if ((data == nullptr && size != 0) || out == nullptr || size > k_max_entry) {
    return k_zip_bad_argument;
  }
  std::string archive;
  Memory_File file;
  file.output = &archive;
  file.limit = options.max_archive_size;
  zlib_filefunc64_def functions = memory_functions();
  zipFile zip = zipOpen2_64(&file, APPEND_STATUS_CREATE, nullptr, &functions);
  if (zip == nullptr) return k_zip_output_failed;

  zip_fileinfo info{};
  info.tmz_date = zip_time(options.stamp ? *options.stamp : std::time(nullptr));
  const bool encrypt = !options.password.empty();
  // The encryption header's check byte is taken from the CRC, so it must be
  // known before the first byte is written.
  const uLong crc =
      encrypt ? crc32_z(crc32_z(0, nullptr, 0), static_cast<const Bytef*>(data), size) : 0;
  int status = zipOpenNewFileInZip3_64(zip, options.entry_name.c_str(), &info, nullptr, 0, nullptr,
                                       0, nullptr, Z_DEFLATED, options.level, 0, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                       encrypt ? options.password.c_str() : nullptr, crc, 0);
  const auto* bytes = static_cast<const char*>(data);
  for (size_t done = 0; status == ZIP_OK && done < size;) {
    const size_t piece = std::min(size - done, k_write_chunk);
    status = zipWriteInFileInZip(zip, bytes + done, static_cast<unsigned>(piece));
    done += piece;
  }
  if (status == ZIP_OK) status = zipCloseFileInZip(zip);
  const int closed = zipClose(zip, nullptr);
  if (status != ZIP_OK || closed != ZIP_OK || file.error || archive.empty() ||
      archive.size() > k_max_entry) {
    return k_zip_output_failed;
  }
  try {
    out->append(archive);
  } catch (...) {
    return k_zip_output_failed;
  }
  return static_cast<int32_t>(archive.size());
}

int32_t zip_pack(const void* data, size_t size, const Zip_Pack_Options& options,
                 Memory_Block* out) {
  if (out == nullptr) return k_zip_bad_argument;
  std::string archive;
  const int32_t result = zip_pack(data, size, options, &archive);
  if (result < 0) return result;
  return out->append(archive.data(), archive.size()) ? result : k_zip_output_failed;
}

// --- unpacking ----------------------------------------------------------------

int32_t zip_unpack_first(const void* archive, size_t size, const Zip_Unpack_Options& options,
                         const Zip_Sink& sink) {
  if ((archive == nullptr && size != 0) || !sink) return k_zip_bad_argument;
  Memory_File file;
  file.input = static_cast<const unsigned char*>(archive);
  file.input_size = size;
  zlib_filefunc64_def functions = memory_functions();
  Unzip_Handle handle;
  handle.file = unzOpen2_64(&file, &functions);
  if (handle.file == nullptr) return k_zip_bad_archive;
  if (unzGoToFirstFile(handle.file) != UNZ_OK) return k_zip_bad_archive;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(handle.file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return k_zip_bad_archive;
  }
  if (const int32_t refused = checked_entry(info, size, options); refused < 0) return refused;

  const bool encrypted = (info.flag & k_flag_encrypted) != 0;
  if (encrypted) {
    if (options.password.empty()) return k_zip_password_required;
    // minizip does not look at the check byte: test it here, so that a wrong
    // password is reported as such instead of as a corrupt entry.
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile3(handle.file, &method, &level, 1, nullptr) != UNZ_OK) {
      return k_zip_corrupt;
    }
    const ZPOS64_T at = unzGetCurrentFileZStreamPos64(handle.file);
    unzCloseCurrentFile(handle.file);
    if (at > size || size - at < k_crypt_header) return k_zip_corrupt;
    if (!password_matches(file.input + at, options.password, info)) return k_zip_wrong_password;
  }
  // minizip decrypts whenever it is given a password, so only an encrypted
  // entry gets one.
  if (unzOpenCurrentFile3(handle.file, nullptr, nullptr, 0,
                          encrypted ? options.password.c_str() : nullptr) != UNZ_OK) {
    return k_zip_corrupt;
  }
  handle.entry_open = true;

  // minizip never inflates past the declared size, so this loop ends within
  // the bound checked above whatever the compressed bytes say.
  char chunk[k_read_chunk];
  uint64_t total = 0;
  for (;;) {
    const int got = unzReadCurrentFile(handle.file, chunk, sizeof chunk);
    if (got < 0) return k_zip_corrupt;
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    if (total > info.uncompressed_size) return k_zip_corrupt;
    if (!sink(chunk, static_cast<size_t>(got))) return k_zip_output_failed;
  }
  handle.entry_open = false;
  // Reports a CRC mismatch once the whole declared size was read.
  const int closed = unzCloseCurrentFile(handle.file);
  if (total != info.uncompressed_size || closed != UNZ_OK) return k_zip_corrupt;
  return static_cast<int32_t>(total);
}

int32_t zip_unpack_first(const void* archive, size_t size, const Zip_Unpack_Options& options,
                         std::string* out) {
  if (out == nullptr) return k_zip_bad_argument;
  const size_t before = out->size();
  const int32_t result =
      zip_unpack_first(archive, size, options, [out](const char* bytes, size_t n) {
        try {
          out->append(bytes, n);
          return true;
        } catch (...) {
          return false;
        }
      });
  if (result < 0) out->resize(before);
  return result;
}

int32_t zip_unpack_first(const void* archive, size_t size, const Zip_Unpack_Options& options,
                         Memory_Block* out) {
  if (out == nullptr) return k_zip_bad_argument;
  const int32_t before = out->size();
  const int32_t result = zip_unpack_first(
      archive, size, options, [out](const char* bytes, size_t n) { return out->append(bytes, n); });
  if (result < 0) out->end = out->start + before;
  return result;
}

}  // namespace qz::common
