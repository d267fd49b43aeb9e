// The archives inside compressed packets against real ZIP tools: Info-ZIP's
// unzip and zip, and Python's zipfile.
#include "proto/redaz/redaz_zip.h"

#include <gtest/gtest.h>

#include <string>

#include "common/etag.h"
#include "common/memory_block.h"
#include "common/memory_io.h"
#include "common/scratch_folder.h"
#include "common/zip_archive.h"
#include "proto/redaz/redaz_etag_packet.h"
#include "proto/redaz/redaz_string_packet.h"
#include "support/etag_trees.h"

namespace qz::proto::redaz {
namespace {

using common::Scoped_Memory_Block;
using test_support::read_bytes;
using test_support::run_command;
using test_support::Scratch_Folder;
using test_support::write_bytes;

const std::string k_password_argument = "'Qz7#k!9Lm2w'";

std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// An XML document long enough to be worth compressing, with text outside
// ASCII.
std::string document() {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<peers>\n";
  for (int i = 0; i < 200; ++i) {
    text += "  <peer id=\"" + std::to_string(i * 7919) + "\" name=\"\xE8\x8A\x82\xE7\x82\xB9 " +
            std::to_string(i) + "\"/>\n";
  }
  return text + "</peers>\n";
}

std::string encode_text(uint16_t format, const std::string& text) {
  Redaz_String_Packet packet(format);
  EXPECT_TRUE(packet.set_text(text));
  Scoped_Memory_Block out;
  EXPECT_GT(packet.to_mb(*out, 1), 0);
  return std::string(out->start, static_cast<size_t>(out->size()));
}

TEST(Redaz_Zip, OurArchiveExtractsWithInfoZipUnzip) {
  Scratch_Folder folder;
  const std::string text = document();
  const std::string packet = encode_text(k_format_xml_crypt, text);
  write_bytes(folder.file("packet.zip"), packet.substr(16));
  ASSERT_EQ(run_command("unzip -P " + k_password_argument + " -p " + folder.file("packet.zip") +
                        " - > " + folder.file("out.txt") + " 2> " + folder.file("err.txt")),
            0)
      << read_bytes(folder.file("err.txt"));
  EXPECT_EQ(read_bytes(folder.file("out.txt")), text);

  // The listing names the single entry "-".
  ASSERT_EQ(run_command("unzip -Z1 " + folder.file("packet.zip") + " > " + folder.file("list.txt")),
            0);
  EXPECT_EQ(read_bytes(folder.file("list.txt")), "-\n");

  // A wrong password does not open it.
  EXPECT_NE(run_command("unzip -P wrong -p " + folder.file("packet.zip") + " - > /dev/null 2>&1"),
            0);
}

TEST(Redaz_Zip, OurArchiveExtractsWithPythonZipfile) {
  Scratch_Folder folder;
  const std::string text = document();
  const std::string packet = encode_text(k_format_xml_crypt, text);
  write_bytes(folder.file("packet.zip"), packet.substr(16));
  const std::string script =
      "import sys, zipfile\n"
      "archive = zipfile.ZipFile(sys.argv[1])\n"
      "info = archive.infolist()\n"
      "assert len(info) == 1 and info[0].filename == '-', info\n"
      "assert info[0].compress_type == zipfile.ZIP_DEFLATED\n"
      "assert info[0].flag_bits & 1\n"
      "sys.stdout.buffer.write(archive.read('-', pwd=sys.argv[2].encode()))\n";
  write_bytes(folder.file("read.py"), script);
  ASSERT_EQ(run_command("python3 " + folder.file("read.py") + " " + folder.file("packet.zip") +
                        " " + k_password_argument + " > " + folder.file("out.txt") + " 2> " +
                        folder.file("err.txt")),
            0)
      << read_bytes(folder.file("err.txt"));
  EXPECT_EQ(read_bytes(folder.file("out.txt")), text);
}

TEST(Redaz_Zip, ArchiveMadeByInfoZipDecodesBehindOurHeader) {
  Scratch_Folder folder;
  const std::string text = document();
  write_bytes(folder.file("doc.xml"), text);
  ASSERT_EQ(run_command("cd " + folder.path().string() + " && zip -q -P " + k_password_argument +
                        " made.zip doc.xml"),
            0);
  const std::string archive = read_bytes(folder.file("made.zip"));
  ASSERT_FALSE(archive.empty());

  for (uint16_t format : {k_format_string_crypt, k_format_xml_crypt, k_format_json_crypt}) {
    const std::string bytes = std::string("\x51\x5A\x00", 3) + static_cast<char>(format) +
                              be32(static_cast<uint32_t>(16 + archive.size())) + be32(0) + be32(0) +
                              archive;
    Redaz_String_Packet packet;
    ASSERT_EQ(packet.from_mb(bytes.data(), static_cast<int32_t>(bytes.size()), 0), 0);
    EXPECT_EQ(packet.text(), text) << format;
  }

  // A tree packed the same way, from standard input (entry "-").
  std::mt19937 random(3);
  Redaz_Etag_Packet source;
  test::wide_tree(source, random, 400);
  common::Memory_Io plain(common::Memory_Io::k_default_grow_step);
  ASSERT_TRUE(common::Etag::write_tree(&source, plain));
  write_bytes(folder.file("tree.bin"), std::string(plain.data(), plain.size()));
  ASSERT_EQ(run_command("cd " + folder.path().string() + " && zip -q -P " + k_password_argument +
                        " tree.zip - < tree.bin"),
            0);
  const std::string tree_archive = read_bytes(folder.file("tree.zip"));
  const std::string bytes = std::string("\x51\x5A\x00\x04", 4) +
                            be32(static_cast<uint32_t>(16 + tree_archive.size())) + be32(0) +
                            be32(0) + tree_archive;
  Redaz_Etag_Packet back;
  ASSERT_EQ(back.from_mb(bytes.data(), static_cast<int32_t>(bytes.size()), 0), 0);
  EXPECT_EQ(test::tree_difference(source, back), "");
}

TEST(Redaz_Zip, ArchiveIsBuiltWithinPayloadPlus1024Bytes) {
  // Incompressible bytes: deflate stores them, the archive grows a little
  // past the payload and must still fit.
  std::mt19937 random(5);
  std::string noise(300000, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  Scoped_Memory_Block out;
  const int32_t size = zip_payload(noise.data(), noise.size(), out.get());
  ASSERT_GT(size, 0);
  EXPECT_LE(static_cast<size_t>(size), noise.size() + 1024);
  Scoped_Memory_Block back;
  ASSERT_EQ(unzip_payload(out->start, static_cast<size_t>(out->size()), true, back.get()),
            static_cast<int32_t>(noise.size()));
  EXPECT_EQ(std::string(back->start, static_cast<size_t>(back->size())), noise);
}

TEST(Redaz_Zip, BombIsRefusedFromItsDeclaredSize) {
  const std::string zeros(8u << 20, '\0');
  common::Zip_Pack_Options options;
  options.password = k_zip_password;
  std::string archive;
  ASSERT_GT(common::zip_pack(zeros.data(), zeros.size(), options, &archive), 0);
  Scoped_Memory_Block out;
  EXPECT_EQ(unzip_payload(archive.data(), archive.size(), true, out.get()),
            common::k_zip_too_large);
  EXPECT_EQ(out->size(), 0);
  EXPECT_LT(max_unzipped_size(archive.size()), zeros.size());
  EXPECT_GE(max_unzipped_size(zeros.size() / k_max_zip_ratio), zeros.size());
  // And our writer does not make what our reader refuses.
  EXPECT_EQ(zip_payload(zeros.data(), zeros.size(), out.get()), common::k_zip_too_large);
  EXPECT_EQ(out->size(), 0);
}

}  // namespace
}  // namespace qz::proto::redaz
