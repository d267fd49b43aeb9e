// A peer's compressed tree packet of highly repetitive XML, packed by
// Info-ZIP, reaches the running service and is taken like any tree packet:
// the connection stays and its next packet is served.
#include <gtest/gtest.h>

#include <string>

#include "common/etag.h"
#include "common/memory_io.h"
#include "common/scratch_folder.h"
#include "proto/redaz/redaz_etag_packet.h"
#include "proto/redaz/redaz_format.h"
#include "svc/tov/service_fixture.h"

namespace qz::svc::tov {
namespace {

using test::Client;
using test_support::read_bytes;
using test_support::run_command;
using test_support::Scratch_Folder;
using test_support::write_bytes;

std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A NET-JOIN request carrying a mebibyte of peer list as one string.
std::string mebibyte_tree() {
  std::string list;
  for (int i = 0; list.size() < (1u << 20); ++i) {
    list += "<peer id=\"" + std::to_string(i % 50) + "\" region=\"cn\" state=\"online\"/>\n";
  }
  list.resize(1u << 20);
  proto::redaz::Redaz_Etag_Packet tree;
  tree.set_tag(1);
  tree.set_uint16(1025);
  EXPECT_TRUE(tree.add_child(0x0401)->set_string(list));
  common::Memory_Io plain(common::Memory_Io::k_default_grow_step);
  EXPECT_TRUE(common::Etag::write_tree(&tree, plain));
  return std::string(plain.data(), static_cast<size_t>(plain.size()));
}

class Compressed_Packet_Test : public test::Service_Test {};

TEST_F(Compressed_Packet_Test, InfoZipTreePacketOfAMebibyteKeepsTheConnection) {
  Scratch_Folder folder;
  const std::string tree = mebibyte_tree();
  write_bytes(folder.file("tree.bin"), tree);
  ASSERT_EQ(run_command("cd " + folder.path().string() +
                        " && zip -q -9 -P 'Qz7#k!9Lm2w' tree.zip - < tree.bin"),
            0);
  const std::string archive = read_bytes(folder.file("tree.zip"));
  ASSERT_GT(archive.size(), 0u);
  // A few KiB for a mebibyte: far more than 32 to 1.
  ASSERT_LT(archive.size() * 32 + 64 * 1024, tree.size());
  const std::string packet = std::string("QZ\x00\x04", 4) +
                             be32(static_cast<uint32_t>(16 + archive.size())) + be32(0) + be32(0) +
                             archive;

  Client client(tcp_port_);
  ASSERT_TRUE(client.send(packet));
  // The service query behind it is answered on the same connection.
  ASSERT_TRUE(client.send(std::string("QZ\x00\x08\x00\x00\x00\x0b<q>", 11)));
  const std::string reply = client.read(8 + 18);
  EXPECT_EQ(reply, std::string("QZ\x00\x08\x00\x00\x00\x1a<found><q></found>", 26));
}

}  // namespace
}  // namespace qz::svc::tov
