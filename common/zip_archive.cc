/*
 * Packs one buffer into a single-entry zip archive held in memory, and unpacks the first entry of
 * an in-memory archive, with optional traditional PKWARE encryption. minizip reaches its data only
 * through the Memory_File callbacks and handles just the container layout. zip_pack deflates and
 * encrypts the data itself and writes the result raw. zip_unpack_first opens the entry raw, then
 * decrypts, inflates and CRC-checks it chunk by chunk into a sink. checked_entry rejects
 * impossible declared sizes before any byte is read, and the string and Memory_Block unpack
 * overloads set their output back when unpacking fails.
 */
#include "common/zip_archive.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace qz::common {

namespace {

// Entries and whole archives are held to this bound so that their byte counts fit the int32_t
// results.
constexpr size_t k_max_entry = INT32_MAX;
// Size of both stack buffers used while unpacking, the raw one and the plain one.
constexpr size_t k_read_chunk = 16 * 1024;
// Each zipWriteInFileInZip call takes an unsigned length, so larger entries are written in 1 GiB
// pieces.
constexpr size_t k_write_chunk = 1u << 30;

// Traditional PKWARE encryption header: 12 bytes, the last one a check byte.
constexpr size_t k_crypt_header = 12;
// General-purpose flag bit 0: the entry is encrypted.
constexpr uLong k_flag_encrypted = 0x1;
// Flag bit 3: the sizes and CRC follow the data in a trailing descriptor.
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
  // One cursor shared by read, write, seek and tell.
  uint64_t position = 0;
  // Sticky once set; memory_error reports it to minizip.
  bool error = false;

  // While writing, the size is that of the string so far, so minizip can seek back and re-read
  // what it has written.
  uint64_t size() const { return output != nullptr ? output->size() : input_size; }
};

// The Memory_File passed as the "file name" becomes the stream argument of every other callback;
// the mode is ignored.
voidpf ZCALLBACK memory_open(voidpf, const void* file, int) { return const_cast<void*>(file); }

uLong ZCALLBACK memory_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* file = static_cast<Memory_File*>(stream);
  const uint64_t end = file->size();
  if (file->position >= end) return 0;
  // Example: end 100, position 90, request 16 gives n 10. A position at or past the end returns 0,
  // meaning end of data.
  const uint64_t n = std::min<uint64_t>(size, end - file->position);
  // While writing, reads come from the output string.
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
  // end < position catches 64-bit wraparound. Example: limit 1000, position 990, size 20 gives end
  // 1010, which is over the limit, so nothing is written and the error is set.
  if (end < file->position || (file->limit != 0 && end > file->limit) ||
      end > file->output->max_size()) {
    file->error = true;
    return 0;
  }
  try {
    // A write after a backward seek overwrites in place; the string grows only past its current
    // end. A failed resize sets the error instead of throwing into minizip's C code.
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
  // target < base catches wraparound. With a size of 50, SEEK_END with offset 0 is allowed, and
  // offset 1 is refused.
  const uint64_t target = base + offset;
  // Offsets come from the archive itself: one past the end is the furthest
  // a well-formed archive ever asks for.
  if (target < base || target > file->size()) return -1;
  file->position = target;
  return 0;
}

// Nothing to release: the input belongs to the caller and the output to the string.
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
  // The callbacks ignore their first argument, so no opaque value is needed.
  functions.opaque = nullptr;
  return functions;
}

tm_zip zip_time(std::time_t when) {
  std::tm local{};
  // tm_year counts from 1900 while tm_zip takes the full year; the other fields are copied as they
  // are.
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

// --- traditional PKWARE encryption ------------------------------------------
//
// Done here rather than by minizip: the minizip our platform ships reads
// zlib's 32-bit CRC table through an `unsigned long*`, which garbles every
// key on 64-bit builds. minizip therefore only lays out the archive (headers,
// central directory) and moves raw entry bytes; deflate, inflate and the
// cipher are ours.

class Pkware_Keys {
 public:
  // The keys start from three fixed constants and are stirred with each password byte; table_ is
  // zlib's CRC-32 table.
  explicit Pkware_Keys(const std::string& password) : table_(get_crc_table()) {
    for (const char c : password) update(static_cast<unsigned char>(c));
  }

  unsigned char decrypt(unsigned char c) {
    const auto plain = static_cast<unsigned char>(c ^ stream_byte());
    // Both directions update the keys with the plain byte, so the two sides stay in step only when
    // the same password processes the same bytes in the same order.
    update(plain);
    return plain;
  }
  unsigned char encrypt(unsigned char plain) {
    const auto c = static_cast<unsigned char>(plain ^ stream_byte());
    update(plain);
    return c;
  }
  void decrypt(unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = decrypt(bytes[i]);
  }

 private:
  unsigned char stream_byte() const {
    // temp falls between 2 and 0xffff; the stream byte is bits 8 to 15 of temp * (temp ^ 1).
    const uint32_t temp = (keys_[2] & 0xffff) | 2;
    return static_cast<unsigned char>(((temp * (temp ^ 1)) >> 8) & 0xff);
  }
  uint32_t crc(uint32_t value, unsigned char c) const {
    // One CRC-32 step over one byte, using zlib's table.
    return static_cast<uint32_t>(table_[(value ^ c) & 0xff]) ^ (value >> 8);
  }
  void update(unsigned char c) {
    keys_[0] = crc(keys_[0], c);
    // The arithmetic is on uint32_t, so it wraps modulo 2^32.
    keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
    keys_[2] = crc(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
  }

  const z_crc_t* table_;
  uint32_t keys_[3] = {305419896u, 591751049u, 878082192u};
};

// Ten random bytes, then the two high bytes of the CRC, the last of which
// readers check.
std::string encryption_header(Pkware_Keys& keys, uLong crc) {
  // random() returns an unsigned int; only its low byte is kept for each header byte.
  std::random_device random;
  std::string header(k_crypt_header, '\0');
  for (size_t i = 0; i < k_crypt_header - 2; ++i) {
    // The header bytes go through the same keys in order, so the cipher state carries straight on
    // into the entry data.
    header[i] = static_cast<char>(keys.encrypt(static_cast<unsigned char>(random())));
  }
  // Example: a CRC of 0x12345678 puts plain 0x34 at byte 10 and 0x12 at byte 11; the second of
  // these is what header_matches compares.
  header[10] = static_cast<char>(keys.encrypt(static_cast<unsigned char>(crc >> 16)));
  header[11] = static_cast<char>(keys.encrypt(static_cast<unsigned char>(crc >> 24)));
  return header;
}

// The last byte of the decrypted header repeats the high byte of the CRC or,
// for entries written with a trailing data descriptor, of the DOS time.
// Writers differ on which one they use with a descriptor, so either is taken.
bool header_matches(unsigned char check, const unz_file_info64& info) {
  if (check == ((info.crc >> 24) & 0xff)) return true;
  // (dosDate >> 8) & 0xff is the high byte of the DOS time half of the stamp.
  return (info.flag & k_flag_data_descriptor) != 0 && check == ((info.dosDate >> 8) & 0xff);
}

// Raw deflate of the whole payload.
bool deflate_all(const void* data, size_t size, int level, std::string* out) {
  z_stream stream{};
  // Negative window bits give raw deflate with no zlib header or trailer, which is the form zip
  // entries store.
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  bool ok = true;
  try {
    // deflateBound is a worst case, so a single Z_FINISH call always has room; the string is then
    // cut down to total_out.
    out->resize(deflateBound(&stream, static_cast<uLong>(size)));
  } catch (...) {
    ok = false;
  }
  if (ok) {
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    // Callers keep size within k_max_entry, so it fits uInt.
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out->data());
    stream.avail_out = static_cast<uInt>(out->size());
    ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out->resize(stream.total_out);
  }
  deflateEnd(&stream);
  return ok;
}

// Closes the archive on every path out of zip_unpack_first.
struct Unzip_Handle {
  unzFile file = nullptr;
  bool entry_open = false;
  ~Unzip_Handle() {
    // The entry is closed before the archive, as minizip requires.
    if (entry_open) unzCloseCurrentFile(file);
    if (file != nullptr) unzClose(file);
  }
};

struct Inflater {
  z_stream stream{};
  bool ready = false;
  ~Inflater() {
    // inflateEnd is called only after inflateInit2 has succeeded.
    if (ready) inflateEnd(&stream);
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
  // A compressed size larger than the whole archive cannot be genuine.
  if (compressed > archive_size) return k_zip_too_large;
  // An encrypted entry must at least hold its 12-byte header.
  if (encrypted && compressed < k_crypt_header) return k_zip_corrupt;
  const uint64_t payload = encrypted ? compressed - k_crypt_header : compressed;
  // A max_size of 0 lets only empty entries through.
  const uint64_t limit = std::min<uint64_t>(options.max_size, k_max_entry);
  if (size > limit) return k_zip_too_large;
  // A stored entry cannot grow. Example: a deflated payload of 100 allows up to 104224 bytes, so
  // declaring 200000 is refused.
  const uint64_t possible = info.compression_method == 0 ? payload : zip_max_inflated_size(payload);
  if (size > possible) return k_zip_too_large;
  return 0;
}

}  // namespace

uint64_t zip_max_inflated_size(uint64_t compressed) {
  // Anything declaring more is not an honest archive.
  constexpr uint64_t k_max_inflate_ratio = 1032;
  constexpr uint64_t k_inflate_slack = 1024;
  // Saturates at UINT64_MAX instead of wrapping around.
  if (compressed > (UINT64_MAX - k_inflate_slack) / k_max_inflate_ratio) return UINT64_MAX;
  // Example: 10 compressed bytes allow 10 * 1032 + 1024 = 11344.
  return compressed * k_max_inflate_ratio + k_inflate_slack;
}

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
      // Non-negative results are byte counts.
      return result >= 0 ? "ok" : "unknown error";
  }
}

// --- packing ------------------------------------------------------------------

int32_t zip_pack(const void* data, size_t size, const Zip_Pack_Options& options, std::string* out) {
  // A null data pointer is accepted only with a size of 0.
  if ((data == nullptr && size != 0) || out == nullptr || size > k_max_entry) {
    return k_zip_bad_argument;
  }
  static const char k_nothing = 0;
  // Gives zlib a valid input pointer for an empty payload.
  if (data == nullptr) data = &k_nothing;
  // The inner call yields the CRC's starting value.
  const uLong crc = crc32_z(crc32_z(0, nullptr, 0), static_cast<const Bytef*>(data), size);
  std::string entry;
  if (!deflate_all(data, size, options.level, &entry)) return k_zip_output_failed;
  // An empty password means the entry is stored unencrypted.
  const bool encrypt = !options.password.empty();
  if (encrypt) {
    Pkware_Keys keys(options.password);
    // The sealed entry is the 12 header bytes followed by the encrypted deflate output, all from
    // one key state.
    std::string sealed = encryption_header(keys, crc);
    sealed.reserve(sealed.size() + entry.size());
    for (const char c : entry) {
      sealed += static_cast<char>(keys.encrypt(static_cast<unsigned char>(c)));
    }
    entry.swap(sealed);
  }

  std::string archive;
  Memory_File file;
  file.output = &archive;
  // The limit covers the whole archive, including the local header and the central directory.
  file.limit = options.max_archive_size;
  zlib_filefunc64_def functions = memory_functions();
  zipFile zip = zipOpen2_64(&file, APPEND_STATUS_CREATE, nullptr, &functions);
  if (zip == nullptr) return k_zip_output_failed;
  zip_fileinfo info{};
  // Without a stamp, the current time is used.
  info.tmz_date = zip_time(options.stamp ? *options.stamp : std::time(nullptr));
  // Raw mode: minizip stores our bytes as they are; the flag word says they
  // are encrypted, and the size and CRC are given at close.
  int status =
      zipOpenNewFileInZip4_64(zip, options.entry_name.c_str(), &info, nullptr, 0, nullptr, 0,
                              nullptr, Z_DEFLATED, options.level, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY, nullptr, 0, 0, encrypt ? k_flag_encrypted : 0, 0);
  // The loop stops at the first failed write; an empty entry writes nothing.
  for (size_t done = 0; status == ZIP_OK && done < entry.size();) {
    const size_t piece = std::min(entry.size() - done, k_write_chunk);
    status = zipWriteInFileInZip(zip, entry.data() + done, static_cast<unsigned>(piece));
    done += piece;
  }
  // minizip saw only raw bytes, so the uncompressed size and the CRC computed here are supplied at
  // close.
  if (status == ZIP_OK) status = zipCloseFileInZipRaw64(zip, size, crc);
  // zipClose writes the central directory and runs even after a failure, so minizip's state is
  // always released.
  const int closed = zipClose(zip, nullptr);
  // file.error catches limit or allocation failures that the write callback reported.
  if (status != ZIP_OK || closed != ZIP_OK || file.error || archive.empty() ||
      archive.size() > k_max_entry) {
    return k_zip_output_failed;
  }
  try {
    // out is only touched once the whole archive is built, so it is left unchanged on every
    // failure.
    out->append(archive);
  } catch (...) {
    return k_zip_output_failed;
  }
  // Fits, because the archive size was checked against k_max_entry just above.
  return static_cast<int32_t>(archive.size());
}

int32_t zip_pack(const void* data, size_t size, const Zip_Pack_Options& options,
                 Memory_Block* out) {
  if (out == nullptr) return k_zip_bad_argument;
  std::string archive;
  const int32_t result = zip_pack(data, size, options, &archive);
  if (result < 0) return result;
  // A false return from append is reported as an output failure.
  return out->append(archive.data(), archive.size()) ? result : k_zip_output_failed;
}

// --- unpacking ----------------------------------------------------------------

int32_t zip_unpack_first(const void* archive, size_t size, const Zip_Unpack_Options& options,
                         const Zip_Sink& sink) {
  // An empty sink cannot receive data and is refused.
  if ((archive == nullptr && size != 0) || !sink) return k_zip_bad_argument;
  Memory_File file;
  file.input = static_cast<const unsigned char*>(archive);
  file.input_size = size;
  zlib_filefunc64_def functions = memory_functions();
  Unzip_Handle handle;
  handle.file = unzOpen2_64(&file, &functions);
  if (handle.file == nullptr) return k_zip_bad_archive;
  // Only the first entry in central-directory order is examined.
  if (unzGoToFirstFile(handle.file) != UNZ_OK) return k_zip_bad_archive;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(handle.file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return k_zip_bad_archive;
  }
  // Sizes are vetted before any decryption or inflation starts.
  if (const int32_t refused = checked_entry(info, size, options); refused < 0) return refused;

  const bool encrypted = (info.flag & k_flag_encrypted) != 0;
  if (encrypted && options.password.empty()) return k_zip_password_required;
  int method = 0;
  int level = 0;
  // Raw mode: minizip hands back the stored bytes, encryption header included, without decrypting
  // or inflating them.
  if (unzOpenCurrentFile3(handle.file, &method, &level, 1, nullptr) != UNZ_OK) {
    return k_zip_corrupt;
  }
  // From here on, any early return also closes the entry through the handle.
  handle.entry_open = true;

  // Raw entry bytes come in chunks: decrypted, then inflated (or copied when
  // stored) into the sink, never beyond the declared size, with the CRC
  // checked at the end.
  unsigned char raw[k_read_chunk];
  unsigned char plain[k_read_chunk];
  std::optional<Pkware_Keys> keys;
  // Counts down across reads, so a header split over two chunks is still handled.
  size_t header_left = 0;
  if (encrypted) {
    keys.emplace(options.password);
    header_left = k_crypt_header;
  }
  const bool stored = info.compression_method == 0;
  Inflater inflater;
  if (!stored) {
    if (inflateInit2(&inflater.stream, -MAX_WBITS) != Z_OK) return k_zip_output_failed;
    inflater.ready = true;
  }
  const uint64_t declared = info.uncompressed_size;
  uint64_t total = 0;
  uLong crc = crc32_z(0, nullptr, 0);
  // A stored entry has no deflate stream to wait for.
  bool stream_ended = stored;
  // Each byte is counted and hashed before the sink sees it. A false return from the sink aborts
  // the unpack.
  auto emit = [&](const unsigned char* bytes, size_t n) {
    if (n == 0) return true;
    total += n;
    crc = crc32_z(crc, bytes, n);
    return sink(reinterpret_cast<const char*>(bytes), n);
  };

  for (;;) {
    const int got = unzReadCurrentFile(handle.file, raw, sizeof raw);
    if (got < 0) return k_zip_corrupt;
    if (got == 0) break;
    unsigned char* bytes = raw;
    size_t n = static_cast<size_t>(got);
    if (keys) keys->decrypt(bytes, n);
    if (header_left > 0) {
      const size_t skip = std::min(header_left, n);
      header_left -= skip;
      // The check byte is the last of the 12. With a 16384-byte first chunk, skip is 12 and it
      // sits at bytes[11].
      if (header_left == 0 && !header_matches(bytes[skip - 1], info)) return k_zip_wrong_password;
      bytes += skip;
      n -= skip;
    }
    if (stored) {
      if (total + n > declared) return k_zip_corrupt;
      if (!emit(bytes, n)) return k_zip_output_failed;
      continue;
    }
    // Once Z_STREAM_END has been seen, the remaining raw bytes are ignored.
    if (stream_ended) continue;  // bytes after the end of the deflate stream
    inflater.stream.next_in = bytes;
    inflater.stream.avail_in = static_cast<uInt>(n);
    while (inflater.stream.avail_in > 0 && !stream_ended) {
      inflater.stream.next_out = plain;
      inflater.stream.avail_out = sizeof plain;
      const int status = inflate(&inflater.stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) return k_zip_corrupt;
      const size_t produced = sizeof plain - inflater.stream.avail_out;
      // Checked before emit, so the sink never receives more than the declared size.
      if (total + produced > declared) return k_zip_corrupt;
      if (!emit(plain, produced)) return k_zip_output_failed;
      stream_ended = status == Z_STREAM_END;
    }
  }
  // Cleared first so the handle's destructor does not close the entry a second time.
  handle.entry_open = false;
  unzCloseCurrentFile(handle.file);
  // Every condition must hold: the header was fully read, the deflate stream ended, the size
  // matches the declared one, and so does the CRC.
  if (header_left > 0 || !stream_ended || total != declared || crc != info.crc) {
    return k_zip_corrupt;
  }
  // total is at most the declared size, which checked_entry held to k_max_entry.
  return static_cast<int32_t>(total);
}

int32_t zip_unpack_first(const void* archive, size_t size, const Zip_Unpack_Options& options,
                         std::string* out) {
  if (out == nullptr) return k_zip_bad_argument;
  // Recorded so that a failed unpack can cut the string back to its earlier content.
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
  // On failure, end is set back to start plus the size recorded before unpacking.
  if (result < 0) out->end = out->start + before;
  return result;
}

}  // namespace qz::common
