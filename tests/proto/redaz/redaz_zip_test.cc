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

// The password as one shell word for the external tools, in single quotes so the shell passes its
// punctuation unchanged. The tools open archives our writer made with it.
const std::string k_password_argument = "'Qz7#k!9Lm2w'";

// Most significant byte first, the order of the header's size and flag words.
std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// An XML document long enough to be worth compressing, with text outside
// ASCII.
std::string document() {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<peers>\n";
  // 200 lines with ids stepping by 7919 and names holding multibyte UTF-8 bytes, so the archive
  // must carry bytes beyond ASCII.
  for (int i = 0; i < 200; ++i) {
    text += "  <peer id=\"" + std::to_string(i * 7919) + "\" name=\"\xE8\x8A\x82\xE7\x82\xB9 " +
            std::to_string(i) + "\"/>\n";
  }
  return text + "</peers>\n";
}

// Returns the whole packet, header included; callers strip the 16 header bytes themselves.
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
  // Dropping the 16 header bytes leaves just the archive, which the tool reads as an ordinary ZIP
  // file.
  write_bytes(folder.file("packet.zip"), packet.substr(16));
  // unzip -p writes the entry "-" to standard output. Stderr goes to a file so that a failure
  // shows the tool's own message.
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
  // The script asserts one entry named "-", deflate compression and flag bit 0, the ZIP encryption
  // bit. It then writes the decrypted entry to stdout.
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
  // Here Info-ZIP names the entry doc.xml, so the reader must not depend on the entry name.
  ASSERT_EQ(run_command("cd " + folder.path().string() + " && zip -q -P " + k_password_argument +
                        " made.zip doc.xml"),
            0);
  const std::string archive = read_bytes(folder.file("made.zip"));
  ASSERT_FALSE(archive.empty());

  // The flag word is 0, so the reader uses the family's password; every zipped text format must
  // read the same archive.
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
  // A fixed seed makes the random tree, and so any failure, repeat from run to run.
  test::wide_tree(source, random, 400);
  common::Memory_Io plain(common::Memory_Io::k_default_grow_step);
  ASSERT_TRUE(common::Etag::write_tree(&source, plain));
  write_bytes(folder.file("tree.bin"), std::string(plain.data(), plain.size()));
  // zip reads tree.bin from standard input and names the entry "-", as our writer does.
  ASSERT_EQ(run_command("cd " + folder.path().string() + " && zip -q -P " + k_password_argument +
                        " tree.zip - < tree.bin"),
            0);
  const std::string tree_archive = read_bytes(folder.file("tree.zip"));
  // Format byte 4 is the zipped tree format. The packet must expand the archive and rebuild the
  // tree node for node.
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
  // 300,000 random bytes from a fixed seed; the archive may exceed them by at most 1024 bytes.
  std::string noise(300000, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  Scoped_Memory_Block out;
  const int32_t size = zip_payload(noise.data(), noise.size(), out.get());
  ASSERT_GT(size, 0);
  EXPECT_LE(static_cast<size_t>(size), noise.size() + 1024);
  Scoped_Memory_Block back;
  // Expanding returns exactly the payload's length and bytes.
  ASSERT_EQ(unzip_payload(out->start, static_cast<size_t>(out->size()), true, back.get()),
            static_cast<int32_t>(noise.size()));
  EXPECT_EQ(std::string(back->start, static_cast<size_t>(back->size())), noise);
}

// The bound is on the expanded size alone, whatever the archive's: up to it
// an archive expands (into no more memory than the bound), past it nothing
// is expanded. Our own writer packs either.
TEST(Redaz_Zip, ExpandedSizeIsBoundedAbsolutely) {
  static const struct {
    size_t size;
    int32_t result;
  } k_cases[] = {
      {k_max_unzipped_size, static_cast<int32_t>(k_max_unzipped_size)},
      {k_max_unzipped_size + 1, common::k_zip_too_large},
  };
  for (const auto& c : k_cases) {
    // Exactly the bound must expand, while one byte more must return k_zip_too_large.
    const std::string zeros(c.size, '\0');
    Scoped_Memory_Block archive;
    ASSERT_GT(zip_payload(zeros.data(), zeros.size(), archive.get()), 0) << c.size;
    // A thousandfold: far beyond any ratio between the sizes.
    ASSERT_LT(static_cast<size_t>(archive->size()), zeros.size() / 1000);
    Scoped_Memory_Block out;
    EXPECT_EQ(unzip_payload(archive->start, static_cast<size_t>(archive->size()), true, out.get()),
              c.result)
        << c.size;
    if (c.result < 0) {
      // On refusal the block stays empty with zero capacity, so no memory was taken for the
      // expansion.
      EXPECT_EQ(out->size(), 0);
      EXPECT_EQ(out->capacity, 0) << "nothing was expanded";
    } else {
      EXPECT_TRUE(std::string(out->start, static_cast<size_t>(out->size())) == zeros);
      // The capacity may exceed the expanded text by at most one byte.
      EXPECT_LE(static_cast<size_t>(out->capacity), k_max_unzipped_size + 1);
    }
  }
  // A small archive cannot claim more than deflate could give it.
  EXPECT_EQ(max_unzipped_size(100), 100u * 1032 + 1024);
  EXPECT_EQ(max_unzipped_size(1u << 20), k_max_unzipped_size);
}

// A mebibyte of repetitive XML, as peers send it, packed by Info-ZIP (with
// the family's password, word 12 = 0) and by Python's zipfile (no password,
// word 12 = 1), read as a tree packet and as a text packet.
std::string repetitive_document(size_t size) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
  const std::string end = "</resources>\n";
  // Adds lines until the text reaches size. The ids cycle through 64 values, so deflate finds long
  // repeats.
  for (int i = 0; text.size() < size; ++i) {
    text += "  <resource id=\"" + std::to_string(i % 64) +
            "\" state=\"online\" url=\"http://v.example.com/a.flv\"/>\n";
  }
  // Cuts the text to leave room for the 13-byte end, backs up to the last whole line, appends the
  // end and pads with spaces to exactly size. For 1 MiB the first cut is at 1,048,563 bytes.
  text.resize(size - end.size());
  text.resize(text.rfind('\n') + 1);
  text += end;
  text.resize(size, ' ');
  return text;
}

// An external way to make out.zip from payload.bin in a scratch folder, with the flag word its
// packet must carry. The flag is 0 where the command sets the family's password and 1 where it
// sets none.
struct Archiver {
  const char* name;
  const char* command;  // makes out.zip from payload.bin in the folder
  uint32_t password_flag;
};
const Archiver k_archivers[] = {
    {"Info-ZIP", "zip -q -9 -P 'Qz7#k!9Lm2w' out.zip - < payload.bin", 0},
    {"Python",
     "python3 -c 'import zipfile; zipfile.ZipFile(\"out.zip\", \"w\").writestr("
     "\"-\", open(\"payload.bin\", \"rb\").read(), zipfile.ZIP_DEFLATED, 9)'",
     1},
};

// Runs the command in a fresh scratch folder and returns out.zip's bytes; a failed command is
// reported under the archiver's name.
std::string genuine_archive(const Archiver& archiver, const std::string& payload) {
  Scratch_Folder folder;
  write_bytes(folder.file("payload.bin"), payload);
  EXPECT_EQ(run_command("cd " + folder.path().string() + " && " + archiver.command), 0)
      << archiver.name;
  return read_bytes(folder.file("out.zip"));
}

// Header, size counting the 16 header bytes, zero word, password flag, then the archive: the same
// layout the string-packet tests build.
std::string compressed_packet(uint16_t format, uint32_t password_flag, const std::string& archive) {
  return std::string("\x51\x5A\x00", 3) + static_cast<char>(format) +
         be32(static_cast<uint32_t>(16 + archive.size())) + be32(0) + be32(password_flag) + archive;
}

TEST(Redaz_Zip, GenuineArchivesOfAMebibyteOfRepetitiveXml) {
  const std::string text = repetitive_document(1u << 20);
  // The tree puts the same text in a 0x0406 child under a root of tag 1 with value 1041, so both
  // packet kinds expand about a mebibyte.
  Redaz_Etag_Packet tree_source;
  tree_source.set_tag(1);
  tree_source.set_uint16(1041);
  ASSERT_TRUE(tree_source.add_child(0x0406)->set_string(text));
  common::Memory_Io plain(common::Memory_Io::k_default_grow_step);
  ASSERT_TRUE(common::Etag::write_tree(&tree_source, plain));
  const std::string tree(plain.data(), static_cast<size_t>(plain.size()));

  // SCOPED_TRACE tags every failure below with the tool that made the archive.
  for (const Archiver& archiver : k_archivers) {
    SCOPED_TRACE(archiver.name);
    const std::string text_archive = genuine_archive(archiver, text);
    const std::string tree_archive = genuine_archive(archiver, tree);
    // A few KiB: what a bound of 32 times the archive refused.
    ASSERT_GT(text_archive.size(), 0u);
    // For example, a 4 KiB archive gives 32 × 4 KiB + 64 KiB = 192 KiB, far short of the 1 MiB
    // text. A limit scaled from the archive that way could not admit it.
    ASSERT_LT(text_archive.size() * 32 + 64 * 1024, text.size());

    const std::string text_bytes =
        compressed_packet(k_format_xml_crypt, archiver.password_flag, text_archive);
    Redaz_String_Packet text_packet;
    ASSERT_EQ(text_packet.from_mb(text_bytes.data(), static_cast<int32_t>(text_bytes.size()), 0),
              0);
    EXPECT_EQ(text_packet.format(), k_format_xml_crypt);
    // EXPECT_TRUE on == keeps gtest from printing a mebibyte on failure; the message gives only
    // the decoded length.
    EXPECT_TRUE(text_packet.text() == text) << "text of " << text_packet.text().size() << " bytes";

    // The tree archive goes into the zipped tree format with the same flag, so both packet kinds
    // read each tool's archives.
    const std::string tree_bytes =
        compressed_packet(k_format_etag_zipped, archiver.password_flag, tree_archive);
    Redaz_Etag_Packet tree_packet;
    ASSERT_EQ(tree_packet.from_mb(tree_bytes.data(), static_cast<int32_t>(tree_bytes.size()), 0),
              0);
    EXPECT_EQ(test::tree_difference(tree_source, tree_packet), "");
  }
}

}  // namespace
}  // namespace qz::proto::redaz
