/*
 * Checks a single-entry ZIP writer and reader. zip_pack appends an archive of one buffer,
 * optionally password-encrypted, to a string or memory block, and zip_unpack_first extracts the
 * first entry into a string, a block or a callback under a size limit. The pack and unpack helpers
 * wrap the options structs, and little-endian readers and writers patch central directory fields
 * in place to fake damaged or lying archives. The cases cover round trips, header field values,
 * error codes for bad input, truncation and byte-flip robustness, bomb refusal, and
 * interoperability with zip, unzip and Python's zipfile run as shell commands.
 */
#include "common/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "common/scratch_folder.h"

namespace qz::common {
namespace {

using test_support::read_bytes;
using test_support::run_command;
using test_support::Scratch_Folder;
using test_support::write_bytes;

// Fills `n` bytes from a Mersenne Twister seeded with `seed`, so a seed gives the same data on
// every run; each 32-bit output keeps only its low byte.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(generator());
  return out;
}

// Packs with default options apart from the password; a non-positive result records a failure, but
// the archive string is returned either way.
std::string pack(const std::string& data, const std::string& password = std::string()) {
  Zip_Pack_Options options;
  options.password = password;
  std::string archive;
  EXPECT_GT(zip_pack(data.data(), data.size(), options, &archive), 0);
  return archive;
}

// Extracts into a string; the result code and what was extracted.
std::pair<int32_t, std::string> unpack(const std::string& archive,
                                       const std::string& password = std::string(),
                                       size_t max_size = 64u << 20) {
  Zip_Unpack_Options options;
  options.password = password;
  // 64u << 20 is 64 MiB, a cap that every payload here fits under unless a case passes its own.
  options.max_size = max_size;
  std::string out;
  // A non-negative result is the number of bytes extracted; failures are the negative k_zip_
  // codes.
  const int32_t result = zip_unpack_first(archive.data(), archive.size(), options, &out);
  return {result, out};
}

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // Reads four bytes little-endian, starting from the highest so each shift moves the earlier
  // bytes up: bytes 01 02 03 04 give 0x04030201.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}
uint16_t le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                               static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}
// Writes `value` little-endian over four existing bytes; at() throws rather than growing the
// string.
void put_le32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

// Offsets of the fields in the first central directory header.
size_t central_header(const std::string& archive) {
  // PK\1\2 is the central directory header signature; the first match is taken, and a missing one
  // records a failure.
  const size_t at = archive.find(std::string("PK\1\2", 4));
  EXPECT_NE(at, std::string::npos);
  return at;
}
// Offsets inside a central directory header as the ZIP format lays it out: the compressed size at
// 20 and the uncompressed size at 24, each four bytes.
constexpr size_t k_central_compressed = 20;
constexpr size_t k_central_uncompressed = 24;

TEST(Zip_Archive, RoundTripsWithAndWithoutPassword) {
  static const struct {
    size_t size;
    bool random;
    const char* password;
  } k_cases[] = {
      {0, false, ""},       {1, false, ""},
      {100000, false, ""},  {100000, true, ""},
      {0, false, "secret"}, {17, true, "secret"},
      {300000, true, "pw"}, {300000, false, "Qz7#k!9Lm2w"},
  };
  for (const auto& c : k_cases) {
    // Runs of one byte compress well and seeded random bytes hardly at all, so both kinds of
    // deflate input are covered, along with the empty and one-byte inputs.
    const std::string data = c.random ? random_bytes(c.size, 7) : std::string(c.size, 'z');
    const std::string archive = pack(data, c.password);
    const auto [result, out] = unpack(archive, c.password);
    // On success the result is the extracted size, which equals the input length.
    EXPECT_EQ(result, static_cast<int32_t>(data.size())) << c.size << " " << c.password;
    EXPECT_TRUE(out == data) << c.size << " " << c.password;
  }
}

TEST(Zip_Archive, WritesOneDeflatedEntryNamedDashWithTheLocalTime) {
  std::tm when{};
  when.tm_year = 2021 - 1900;
  when.tm_mon = 2;  // March
  when.tm_mday = 14;
  when.tm_hour = 15;
  when.tm_min = 9;
  when.tm_sec = 26;
  // tm_isdst -1 lets mktime decide daylight saving, so the stamp is the given local wall-clock
  // time in any zone.
  when.tm_isdst = -1;
  Zip_Pack_Options options;
  options.stamp = std::mktime(&when);
  options.password = "pw";
  const std::string data = "<cf><param name='a' value='1'/></cf>";
  // zip_pack appends, so the 6 prefix bytes stay and the returned size counts only what was added.
  std::string archive = "header";  // appended after what is there
  const int32_t size = zip_pack(data.data(), data.size(), options, &archive);
  ASSERT_GT(size, 0);
  ASSERT_EQ(archive.size(), 6u + static_cast<size_t>(size));
  archive.erase(0, 6);

  ASSERT_EQ(archive.compare(0, 4, std::string("PK\3\4", 4)), 0);
  // Local file header fields: the general purpose flags at 6 with bit 0 set for encryption, the
  // method at 8 where 8 means deflate, then the DOS time at 10 and the date at 12.
  EXPECT_EQ(le16(archive, 6) & 1, 1) << "encrypted";
  EXPECT_EQ(le16(archive, 8), 8) << "deflate";
  const uint16_t time = le16(archive, 10);
  const uint16_t date = le16(archive, 12);
  // DOS time packs hours in bits 11-15, minutes in 5-10 and halved seconds in 0-4, so 15:09:26 is
  // stored as 15<<11 | 9<<5 | 13.
  EXPECT_EQ(time >> 11, 15);
  EXPECT_EQ((time >> 5) & 63, 9);
  EXPECT_EQ((time & 31) * 2, 26);
  // DOS date packs years since 1980 in bits 9-15, the month 1-12 in 5-8 and the day in 0-4, so
  // March reads back as 3 although tm_mon was 2.
  EXPECT_EQ((date >> 9) + 1980, 2021);
  EXPECT_EQ((date >> 5) & 15, 3);
  EXPECT_EQ(date & 31, 14);
  const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
  // The stored CRC-32 is that of the plain data, computed here with zlib, even though the entry is
  // encrypted.
  EXPECT_EQ(le32(archive, 14), crc32(0, bytes, static_cast<uInt>(data.size())));
  // The name is one byte long and starts at offset 30, right after the fixed header.
  EXPECT_EQ(le16(archive, 26), 1) << "name length";
  EXPECT_EQ(archive[30], '-');
  // A second search past the first central header finds nothing, so there is exactly one entry.
  EXPECT_EQ(archive.find(std::string("PK\1\2", 4), central_header(archive) + 1), std::string::npos)
      << "exactly one entry";
}

TEST(Zip_Archive, AppendsToAMemoryBlock) {
  Scoped_Memory_Block block;
  // The block already holds two bytes; zip_pack appends after them.
  ASSERT_TRUE(block->append("ab", 2));
  const std::string data(5000, 'q');
  const int32_t size = zip_pack(data.data(), data.size(), Zip_Pack_Options(), block.get());
  ASSERT_GT(size, 0);
  EXPECT_EQ(block->size(), 2 + size);

  // Bytes before the archive do no harm to the reader.
  Scoped_Memory_Block out;
  ASSERT_TRUE(out->append("x", 1));
  // The reader gets the block from its start, prefix included, and extraction appends after out's
  // "x"; the result 5000 is the extracted size.
  EXPECT_EQ(zip_unpack_first(block->start, static_cast<size_t>(block->size()), Zip_Unpack_Options(),
                             out.get()),
            5000);
  EXPECT_EQ(std::string(out->start, out->end), "x" + data);
}

TEST(Zip_Archive, ArchiveSizeLimitFailsThePacking) {
  const std::string data = random_bytes(4000, 3);
  Zip_Pack_Options options;
  // One KiB above the data size leaves room for barely compressible random data plus the headers.
  options.max_archive_size = data.size() + 1024;
  std::string archive = "keep";
  EXPECT_GT(zip_pack(data.data(), data.size(), options, &archive), 0) << "fits";
  // Half the data size cannot hold 4000 random bytes, so packing fails with k_zip_output_failed.
  options.max_archive_size = data.size() / 2;
  archive = "keep";
  EXPECT_EQ(zip_pack(data.data(), data.size(), options, &archive), k_zip_output_failed);
  EXPECT_EQ(archive, "keep") << "nothing appended on failure";
}

TEST(Zip_Archive, PasswordHandling) {
  const std::string data = "payload";
  const std::string locked = pack(data, "right");
  // An encrypted entry with no password is refused with its own code.
  EXPECT_EQ(unpack(locked, "").first, k_zip_password_required);
  // Random header bytes let a wrong password pass the one check byte once in
  // 256 archives; the CRC refuses the data then.
  const int32_t wrong = unpack(locked, "wrong").first;
  EXPECT_TRUE(wrong == k_zip_wrong_password || wrong == k_zip_corrupt) << wrong;
  EXPECT_EQ(unpack(locked, "right").second, data);
  // A password is not applied to an entry that is not encrypted.
  EXPECT_EQ(unpack(pack(data), "unused").second, data);
}

TEST(Zip_Archive, RefusesNonArchives) {
  for (const std::string& input :
       {std::string(), std::string("PK"), std::string("not an archive at all"),
        std::string(22, '\0'), std::string("PK\5\6") + std::string(18, '\0')}) {
    EXPECT_EQ(unpack(input).first, k_zip_bad_archive) << input.size();
  }
  std::string out;
  // A null input with a nonzero length is an argument error, distinct from a bad archive.
  EXPECT_EQ(zip_unpack_first(nullptr, 5, Zip_Unpack_Options(), &out), k_zip_bad_argument);
}

TEST(Zip_Archive, EveryTruncationOrSingleByteChangeFailsCleanlyOrGivesTheData) {
  // Half random and half repeated, so the deflate stream holds both literals and back-references.
  const std::string data = random_bytes(300, 11) + std::string(300, 'a');
  for (const char* password : {"", "pw"}) {
    const std::string archive = pack(data, password);
    // Either a clean failure with nothing extracted, or exactly the data (a
    // damaged byte in a field the reader does not need changes nothing).
    auto check = [&](const std::string& input, const std::string& what) {
      const auto [result, out] = unpack(input, password);
      if (result >= 0) {
        EXPECT_EQ(result, static_cast<int32_t>(data.size())) << what;
        EXPECT_TRUE(out == data) << what << ": the data came out different";
      } else {
        // A failure must leave the output empty, with nothing partial written.
        EXPECT_TRUE(out.empty()) << what;
      }
      return result >= 0;
    };
    size_t accepted = 0;
    // Every proper prefix, from empty up to one byte short.
    for (size_t n = 0; n < archive.size(); ++n) {
      accepted += check(archive.substr(0, n), "truncated to " + std::to_string(n));
    }
    // Cutting into the entry or the central directory always fails.
    EXPECT_LT(accepted, 25u);
    for (size_t at = 0; at < archive.size(); ++at) {
      std::string damaged = archive;
      // XOR with 0x5a flips four bits of each byte in turn; check accepts either a clean failure
      // or the exact data.
      damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
      check(damaged, "byte " + std::to_string(at) + " changed");
    }
  }
}

TEST(Zip_Archive, RefusesZipBombsBeforeWritingAnything) {
  // 64 MiB of zeros deflates to about 64 KiB.
  const std::string zeros(64u << 20, '\0');
  const std::string bomb = pack(zeros);
  // The archive itself stays under 200 KiB.
  ASSERT_LT(bomb.size(), 200u * 1024);

  bool called = false;
  Zip_Unpack_Options options;
  // A 1 MiB cap against a declared 64 MiB.
  options.max_size = 1u << 20;
  EXPECT_EQ(zip_unpack_first(bomb.data(), bomb.size(), options,
                             [&](const char*, size_t) { return called = true; }),
            k_zip_too_large);
  EXPECT_FALSE(called);

  // A declared size no deflate stream of this length can reach.
  std::string liar = pack(std::string(1000, 'a'));
  const size_t header = central_header(liar);
  const uint32_t compressed = le32(liar, header + k_central_compressed);
  // 1000 bytes of 'a' deflate to only a few bytes, so 2000 times that stays far under the 64 MiB
  // default cap; the refusal comes from the ratio to the compressed size, not from the cap.
  put_le32(liar, header + k_central_uncompressed, compressed * 2000);
  EXPECT_EQ(unpack(liar).first, k_zip_too_large);
  put_le32(liar, header + k_central_uncompressed, 0xFFFFFFF0u);
  // Even with max_size set to the largest size_t, a declared size near 4 GiB is refused.
  EXPECT_EQ(unpack(liar, "", ~size_t{0}).first, k_zip_too_large);
  // A compressed size larger than the whole input.
  std::string stretched = pack(std::string(1000, 'a'));
  // 1 << 30 is 1 GiB, far beyond the archive's length; this also gives k_zip_too_large rather than
  // k_zip_corrupt.
  put_le32(stretched, central_header(stretched) + k_central_compressed, 1u << 30);
  EXPECT_EQ(unpack(stretched).first, k_zip_too_large);
}

TEST(Zip_Archive, DeclaredSizesThatDisagreeWithTheDataFail) {
  const std::string data(10000, 'b');
  // Sizes off by one and sizes far off are all refused as corrupt, not as too large, because they
  // disagree with what actually inflates.
  for (const uint32_t declared : {9999u, 10001u, 5000u, 20000u}) {
    std::string archive = pack(data);
    put_le32(archive, central_header(archive) + k_central_uncompressed, declared);
    EXPECT_EQ(unpack(archive).first, k_zip_corrupt) << declared;
  }
}

TEST(Zip_Archive, ErrorTexts) {
  EXPECT_STREQ(zip_error_text(k_zip_wrong_password), "wrong password");
  // A non-negative value, such as a byte count of 12, reads as success.
  EXPECT_STREQ(zip_error_text(12), "ok");
}

// --- with other ZIP implementations ------------------------------------------

TEST(Zip_Archive, InfoZipAndPythonReadOurArchives) {
  Scratch_Folder folder;
  const std::string data = random_bytes(20000, 5) + std::string(20000, 'x');
  for (const char* password : {"", "s3cret"}) {
    const std::string path = folder.file("ours.zip");
    write_bytes(path, pack(data, password));
    const std::string out = folder.file("out.bin");
    // unzip -p writes the entry to standard output; the same command line serves both cases, with
    // an empty -P for the plain archive.
    ASSERT_EQ(
        run_command("unzip -p -P '" + std::string(password) + "' '" + path + "' > '" + out + "'"),
        0)
        << password;
    EXPECT_TRUE(read_bytes(out) == data) << "unzip, password '" << password << "'";
    // The Python check also requires exactly one entry named "-", and reads it with the password
    // from argv encoded to bytes.
    ASSERT_EQ(run_command("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                          "i = z.infolist(); assert len(i) == 1 and i[0].filename == \"-\"; "
                          "sys.stdout.buffer.write(z.read(i[0], pwd=sys.argv[2].encode()))' '" +
                          path + "' '" + password + "' > '" + out + "'"),
              0)
        << password;
    EXPECT_TRUE(read_bytes(out) == data) << "python, password '" << password << "'";
  }
}

TEST(Zip_Archive, ReadsArchivesMadeByInfoZip) {
  Scratch_Folder folder;
  const std::string data = random_bytes(5000, 9) + std::string(30000, 'y');
  write_bytes(folder.file("data.bin"), data);
  static const struct {
    const char* options;
    const char* password;
  } k_cases[] = {
      {"", ""}, {"-P pw", "pw"}, {"-0", ""}, {"-0 -P pw", "pw"}, {"-9 -P 'a b'", "a b"},
  };
  for (const auto& c : k_cases) {
    const std::string archive_path = folder.file("theirs.zip");
    // zip adds to an existing archive, so the previous case's file is removed first.
    std::remove(archive_path.c_str());
    // -0 stores without compression, -9 deflates at the highest level and -P sets the password;
    // the quoted 'a b' checks a password with a space.
    ASSERT_EQ(run_command("cd '" + folder.path().string() + "' && zip -q " + c.options +
                          " theirs.zip data.bin"),
              0)
        << c.options;
    const std::string archive = read_bytes(archive_path);
    const auto [result, out] = unpack(archive, c.password);
    EXPECT_EQ(result, static_cast<int32_t>(data.size())) << c.options;
    EXPECT_TRUE(out == data) << c.options;
    // Only the cases with a password also try a wrong one.
    if (*c.password != '\0') {
      // The one check byte of the encryption header lets a wrong password
      // through once in 256 archives; the data's CRC then refuses it.
      const int32_t wrong = unpack(archive, "other").first;
      EXPECT_TRUE(wrong == k_zip_wrong_password || wrong == k_zip_corrupt)
          << c.options << ": " << wrong;
    }
  }
}

}  // namespace
}  // namespace qz::common
