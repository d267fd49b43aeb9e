/*
 * Exercises Registry_Key, which opens a registry-export file, keeps the values of the one section
 * named by a key path, and answers typed lookups by value name. Each test writes the file through
 * the fixture, calls open() with k_key, and reads values with get_string or get_dword. Both
 * getters return false for a missing, mistyped or malformed value.
 */
#include "common/platform/registry_key.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qz::common::platform {
namespace {

// Has no hive prefix, while the headers in the files begin with HKEY_CURRENT_USER; the first test
// also matches a lowercase header.
constexpr const char* k_key = "Software\\Marlo\\ZefAcc";

class Registry_Key_Test : public ::testing::Test {
 protected:
  // The process id in the name keeps parallel test processes from sharing one file.
  Registry_Key_Test()
      : file_((std::filesystem::temp_directory_path() /
               ("registry-key-test-" + std::to_string(getpid()) + ".reg"))
                  .string()) {}
  // Also removes the FIFO that one test creates at this path.
  ~Registry_Key_Test() override { std::filesystem::remove(file_); }

  void write(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }

  std::string file_;
};

TEST_F(Registry_Key_Test, ReadsTypedValuesOfItsOwnSectionOnly) {
  // The other section also holds a KvdPath, so matching the wrong section would yield wrong.exe.
  write(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
      "\"KvdPath\"=\"wrong.exe\"\r\n\r\n"
      "[hkey_current_user\\software\\marlo\\zefacc]\r\n"
      "\"KvdPath\"=\"C:\\\\Program Files\\\\\\\"z\\\".exe\"\r\n"
      "\"number\"=dword:0000001F\r\n"
      "  \"spaced\" = dword:ffffffff  \r\n"
      "; a comment\r\n"
      "\"binary\"=hex:01,02\r\n"
      "\"too-long\"=dword:123456789\r\n"
      "\"not-hex\"=dword:12g4\r\n"
      "\"unterminated\"=\"abc\r\n"
      "garbage\r\n");
  Registry_Key key;
  ASSERT_TRUE(key.open(file_, k_key));
  std::string text;
  uint32_t number = 0;
  ASSERT_TRUE(key.get_string("KvdPath", &text));
  // Doubled backslashes and escaped quotes in the file are undone.
  EXPECT_EQ(text, "C:\\Program Files\\\"z\".exe");
  ASSERT_TRUE(key.get_dword("number", &number));
  // dword values are hex: 0000001F is 31.
  EXPECT_EQ(number, 31u);
  ASSERT_TRUE(key.get_dword("spaced", &number));
  EXPECT_EQ(number, 0xffffffffu);
  // Wrong types and malformed values do not count.
  EXPECT_FALSE(key.get_dword("KvdPath", &number));
  EXPECT_FALSE(key.get_string("number", &text));
  // A hex: type, nine hex digits, a non-hex digit and an open quote each make the value unreadable
  // by either getter.
  for (const char* absent : {"binary", "too-long", "not-hex", "unterminated", "missing"}) {
    EXPECT_FALSE(key.get_dword(absent, &number)) << absent;
    EXPECT_FALSE(key.get_string(absent, &text)) << absent;
  }
}

TEST_F(Registry_Key_Test, ReadsUtf16FilesAsRegistryEditorsWriteThem) {
  const std::u16string content =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Marlo\\ZefAcc]\r\n"
      u"\"KvdPath\"=\"C:\\\\\u5feb\u64ad.exe\"\r\n";
  // Writes a UTF-16 little-endian file: the FF FE mark, then each unit low byte first.
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : content) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  write(bytes);
  Registry_Key key;
  ASSERT_TRUE(key.open(file_, k_key));
  std::string text;
  ASSERT_TRUE(key.get_string("KvdPath", &text));
  // The value comes back as UTF-8.
  EXPECT_EQ(text, "C:\\\xE5\xBF\xAB\xE6\x92\xAD.exe");
}

TEST_F(Registry_Key_Test, MissingFileOrSectionLeavesTheKeyEmpty) {
  Registry_Key key;
  EXPECT_FALSE(key.open(file_ + ".absent", k_key));
  write("[HKEY_CURRENT_USER\\Software\\Other]\n\"a\"=dword:00000001\n");
  // The file exists but holds only another section.
  EXPECT_FALSE(key.open(file_, k_key));
  uint32_t number = 0;
  // After a failed open there is nothing to read.
  EXPECT_FALSE(key.get_dword("a", &number));
}

// A FIFO in place of the file would block the reader until some writer came
// (and the service's start with it): refused at once, like a directory.
TEST_F(Registry_Key_Test, AnythingButARegularFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  Registry_Key key;
  EXPECT_FALSE(key.open(file_, k_key));
  EXPECT_FALSE(key.open(std::filesystem::temp_directory_path().string(), k_key));
}

TEST_F(Registry_Key_Test, BinaryGarbageDoesNotCrash) {
  std::string bytes;
  // The multiplier is odd, so each run of 256 bytes holds every byte value once.
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
  write(bytes);
  Registry_Key key;
  EXPECT_FALSE(key.open(file_, k_key));
}

}  // namespace
}  // namespace qz::common::platform
