/*
 * Tests the Etag tree codec through an in-memory Memory_Io. Each test builds trees with add_child
 * and the set_* calls, writes them with write_tree, reads them back into an Etag_Root with
 * read_tree, and compares them as hex text or with test::tree_difference. Helpers turn trees into
 * bytes and back, show bytes as spaced hex, and build chains to probe the depth limit. The cases
 * fix the wire layout of each value type and the handling of the utf8 mark. They also cover the
 * limits on depth, counts, blob length and arena size, the text that dump writes and the totals
 * that count_nodes reports.
 */
#include "common/etag.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "common/io_exception.h"
#include "common/memory_io.h"
#include "support/etag_trees.h"
#include "support/split_feed.h"

namespace qz::common {
namespace {

// Writes the tree into a growing buffer and copies out exactly size() bytes. It uses EXPECT_TRUE
// because gtest's ASSERT macros only work in functions that return void.
std::string encode(const Etag& node) {
  Memory_Io io(Memory_Io::k_default_grow_step);
  EXPECT_TRUE(Etag::write_tree(&node, io));
  return std::string(io.data(), static_cast<size_t>(io.size()));
}

// Decodes from storage of exactly the input's size, so that a read past it
// is caught by AddressSanitizer.
bool decode(const std::string& bytes, Etag& root, uint32_t options = 0) {
  test::Exact_Buffer exact(bytes);
  Memory_Io io(exact.data(), exact.size());
  // The options are passed straight through. Besides returning false, read_tree may throw
  // Io_Exception on input that is too short.
  return Etag::read_tree(&root, io, options);
}

// Parses hex tokens separated by whitespace, one byte per token, so "AB 01" gives two bytes.
// Parsing stops at the first token that is not hex, and the cast keeps only the low eight bits of
// a larger value.
std::string from_hex(const std::string& text) {
  std::string bytes;
  std::istringstream in(text);
  unsigned value = 0;
  while (in >> std::hex >> value) bytes += static_cast<char>(value);
  return bytes;
}

// Writes uppercase two-digit pairs with one space between them and none at the ends, so bytes
// 0xAB, 0x01 give "AB 01" and empty input gives an empty string.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 0xF];
  }
  return text;
}

// Also checks that dump's return value equals the number of characters it wrote to the stream.
std::string dump_text(const Etag& node, int depth = 0) {
  std::ostringstream out;
  const size_t written = Etag::dump(&node, out, depth, nullptr);
  EXPECT_EQ(written, out.str().size());
  return out.str();
}

// A chain of `levels` nodes, the root being the first.
void make_chain(Etag& root, int levels) {
  Etag* node = &root;
  for (int i = 1; i < levels; ++i) node = node->add_child(static_cast<uint16_t>(i));
}

// Each upper level is a null node of tag 1 with bit 7 set and a child count of 1, and the last
// level is a bare null node, so chain_bytes(2) is 80 00 01 00 01 00 00 01. Unlike make_chain,
// every tag here is 1.
std::string chain_bytes(int levels) {
  std::string bytes;
  for (int i = 1; i < levels; ++i) bytes += std::string("\x80\x00\x01\x00\x01", 5);
  bytes += std::string("\x00\x00\x01", 3);
  return bytes;
}

TEST(Etag, NewRootIsTagOneUint16ZeroWithAnEmptyArena) {
  Etag_Root root;
  EXPECT_EQ(root.tag(), 1);
  EXPECT_EQ(root.type(), Etag::k_type_uint16);
  EXPECT_EQ(root.integer(), 0u);
  EXPECT_EQ(root.child_count(), 0u);
  EXPECT_EQ(root.chunk_count(), 0u);
  EXPECT_EQ(root.chunk_size(), 1024u);
  // A fresh root is its own allocator and has not yet reserved any chunk.
  EXPECT_EQ(root.allocator(), static_cast<Allocator*>(&root));
}

TEST(Etag, EncodesEveryValueType) {
  Etag_Root root;
  const unsigned char blob[] = {0xAB, 0xCD};
  static const struct {
    const char* what;
    void (*set)(Etag&, const unsigned char*);
    const char* bytes;
  } k_cases[] = {
      {"root uint16", [](Etag& n, const unsigned char*) { n.set_uint16(0x0401); },
       "03 00 01 04 01"},
      {"null", [](Etag& n, const unsigned char*) { n.set_null(); }, "00 00 01"},
      {"blob", [](Etag& n, const unsigned char* b) { ASSERT_TRUE(n.set_blob(b, 2)); },
       "01 00 01 00 02 AB CD"},
      {"empty blob", [](Etag& n, const unsigned char* b) { ASSERT_TRUE(n.set_blob(b, 0)); },
       "01 00 01 00 00"},
      {"uint8", [](Etag& n, const unsigned char*) { n.set_uint8(0xFE); }, "02 00 01 FE"},
      {"uint32", [](Etag& n, const unsigned char*) { n.set_uint32(0x01020304); },
       "04 00 01 01 02 03 04"},
      {"uint64", [](Etag& n, const unsigned char*) { n.set_uint64((uint64_t{1} << 32) + 2); },
       "05 00 01 00 00 00 01 00 00 00 02"},
      {"string", [](Etag& n, const unsigned char*) { ASSERT_TRUE(n.set_string("ab")); },
       "06 00 01 00 00 00 02 61 62"},
      {"empty utf8 string",
       [](Etag& n, const unsigned char*) { ASSERT_TRUE(n.set_string("", true)); },
       "06 00 01 00 00 00 00"},
      // Six significant digits: "3.14159".
      {"double", [](Etag& n, const unsigned char*) { n.set_double(3.14159265); },
       "07 00 01 00 00 00 07 33 2E 31 34 31 35 39"},
      {"large double", [](Etag& n, const unsigned char*) { n.set_double(1e20); },
       "07 00 01 00 00 00 05 31 65 2B 32 30"},
  };
  // One root is reused, so each setter replaces the previous value while the tag stays 1 (00 01
  // after the type byte). Blob lengths take two bytes, string and double lengths take four, and
  // doubles are sent as text.
  for (const auto& c : k_cases) {
    c.set(root, blob);
    EXPECT_EQ(hex(encode(root)), c.bytes) << c.what;
  }
}

// Head byte 82 is type uint8 with bit 7 set for children. It is followed by tag 02 04, value 07,
// and the two-byte child count 00 02 ahead of the children.
TEST(Etag, ChildrenFollowTheValueBehindTheirCount) {
  Etag_Root root;
  root.set_tag(0x0204);
  root.set_uint8(7);
  root.add_child(0x0010)->set_uint32(0x01020304);
  root.add_child(0x0011)->set_null();
  // A null node is its head and tag alone, on both sides.
  EXPECT_EQ(hex(encode(root)), "82 02 04 07 00 02 04 00 10 01 02 03 04 00 00 11");
}

TEST(Etag, DecodesTheDocumentedBytes) {
  Etag_Root root;
  ASSERT_TRUE(decode(from_hex("82 02 04 07 00 02 04 00 10 01 02 03 04 00 00 11"), root));
  EXPECT_EQ(root.tag(), 0x0204);
  EXPECT_EQ(root.type(), Etag::k_type_uint8);
  EXPECT_EQ(root.integer(), 7u);
  ASSERT_EQ(root.child_count(), 2u);
  const Etag* first = root.find_child(0x0010);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->integer(), 0x01020304u);
  const Etag* second = root.find_child(0x0011);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->type(), Etag::k_type_null);

  // Bit 7 with a count of 0 is a node without children.
  ASSERT_TRUE(decode(from_hex("83 00 01 00 05 00 00"), root));
  // Decoding into the same root replaces its earlier children, so none are left here.
  EXPECT_EQ(root.integer(), 5u);
  EXPECT_EQ(root.child_count(), 0u);
  // Re-encoding drops bit 7 and the empty count.
  EXPECT_EQ(hex(encode(root)), "03 00 01 00 05");

  ASSERT_TRUE(decode(from_hex("07 00 01 00 00 00 03 69 6E 66"), root));  // "inf"
  EXPECT_EQ(root.real(), std::numeric_limits<double>::infinity());
}

TEST(Etag, Utf8StringCarriesTheMarkAndComesBackByOption) {
  Etag_Root root;
  // With the second argument true, the flag is set and the encoder puts the three-byte mark first,
  // so the length is 3 + 4 = 7.
  ASSERT_TRUE(root.set_string("h\xC3\xA9!", true));
  EXPECT_NE(root.flags() & Etag::k_flag_utf8, 0);
  const std::string bytes = encode(root);
  EXPECT_EQ(hex(bytes), "06 00 01 00 00 00 07 EF BB BF 68 C3 A9 21");

  Etag_Root converted;
  ASSERT_TRUE(decode(bytes, converted, Etag::k_option_convert_utf8));
  EXPECT_EQ(converted.text(), "h\xC3\xA9!");
  EXPECT_NE(converted.flags() & Etag::k_flag_utf8, 0);
  EXPECT_EQ(encode(converted), bytes);

  Etag_Root raw;
  // Without the option the mark is still left out of the text, but the flag stays clear. The text
  // is also followed by a zero byte.
  ASSERT_TRUE(decode(bytes, raw, 0));
  EXPECT_EQ(raw.text(), "h\xC3\xA9!");
  EXPECT_EQ(raw.flags() & Etag::k_flag_utf8, 0);
  EXPECT_EQ(raw.text().data()[raw.text().size()], '\0');

  // Without the mark the flag stays clear even when conversion is asked for.
  ASSERT_TRUE(
      decode(from_hex("06 00 01 00 00 00 02 61 62"), converted, Etag::k_option_convert_utf8));
  // converted is reused here, and its flag is clear again after this decode.
  EXPECT_EQ(converted.flags() & Etag::k_flag_utf8, 0);
}

TEST(Etag, TextBeginningWithTheMarkArrivesWhole) {
  Etag_Root root;
  ASSERT_TRUE(
      root.set_string("\xEF\xBB\xBF"
                      "A"));
  // No utf8 flag was asked for, yet the encoded text carries one more mark ahead of the text's own
  // (length 3 + 3 + 1 = 7). The decoder strips only one mark, so the text comes back whole under
  // both options.
  const std::string bytes = encode(root);
  EXPECT_EQ(hex(bytes), "06 00 01 00 00 00 07 EF BB BF EF BB BF 41");
  for (uint32_t options : {0u, Etag::k_option_convert_utf8}) {
    Etag_Root back;
    ASSERT_TRUE(decode(bytes, back, options));
    EXPECT_EQ(back.text(),
              "\xEF\xBB\xBF"
              "A")
        << options;
  }
}

TEST(Etag, DoublesBeyondTheRangeComeBackAsInfinityOrZero) {
  static const struct {
    const char* text;
    double value;
  } k_cases[] = {
      {"1e500", std::numeric_limits<double>::infinity()},
      {"-1e500", -std::numeric_limits<double>::infinity()},
      {"1e-500", 0.0},
      {"inf", std::numeric_limits<double>::infinity()},
      {"2.5", 2.5},
      {"-7", -7.0},
  };
  for (const auto& c : k_cases) {
    const std::string text = c.text;
    // The length goes only into the last of the four length bytes, which works for texts under 256
    // characters. Text out of range turns into plus or minus infinity or underflows to zero
    // instead of failing.
    std::string bytes = from_hex("07 00 01 00 00 00");
    bytes += static_cast<char>(text.size());
    bytes += text;
    Etag_Root root;
    ASSERT_TRUE(decode(bytes, root)) << c.text;
    EXPECT_EQ(root.real(), c.value) << c.text;
  }
}

TEST(Etag, TypesWithoutACodecFailBothWays) {
  // set_typed_integer accepts these type numbers on a child, but write_tree fails, and reading
  // fails whether or not bit 7 is set in the head byte.
  for (uint8_t type : {8, 9, 10, 0x7F}) {
    Etag_Root root;
    ASSERT_TRUE(root.add_child(5)->set_typed_integer(type, 1));
    Memory_Io io(Memory_Io::k_default_grow_step);
    EXPECT_FALSE(Etag::write_tree(&root, io)) << int{type};

    std::string bytes = from_hex("00 00 01 00 00 00 00 00 00 00 00 00");
    bytes[0] = static_cast<char>(type);
    EXPECT_FALSE(decode(bytes, root)) << int{type};
    bytes[0] = static_cast<char>(type | 0x80);
    EXPECT_FALSE(decode(bytes, root)) << int{type};
  }
  Etag_Root root;
  // A string type cannot be set from an integer.
  EXPECT_FALSE(root.set_typed_integer(Etag::k_type_string, 1));
  // A double whose text is no number.
  EXPECT_FALSE(decode(from_hex("07 00 01 00 00 00 03 61 62 63"), root));
}

TEST(Etag, RandomTreesSurviveTheRoundTrip) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    Etag_Root tree;
    test::random_tree(tree, random, 4, 5);
    // For each of 300 seeded trees, the decoded tree must equal the original and must encode back
    // to the same bytes.
    const std::string bytes = encode(tree);
    Etag_Root back;
    ASSERT_TRUE(decode(bytes, back, Etag::k_option_convert_utf8)) << "seed " << seed;
    ASSERT_EQ(test::tree_difference(tree, back), "") << "seed " << seed;
    ASSERT_EQ(encode(back), bytes) << "seed " << seed;
  }
}

TEST(Etag, ShortInputRaisesOrFailsWithoutReadingPastIt) {
  std::mt19937 random(7);
  Etag_Root tree;
  test::wide_tree(tree, random, 60);
  const std::string bytes = encode(tree);
  ASSERT_GT(bytes.size(), 200u);
  // Every proper prefix of the encoding is tried. An exception must carry exactly this message,
  // and a decode that succeeds must never yield the full tree.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Etag_Root back;
    bool decoded = true;
    try {
      decoded = decode(bytes.substr(0, n), back, Etag::k_option_convert_utf8);
    } catch (const Io_Exception& e) {
      EXPECT_EQ(e.message(), "IO Error:  Read Io failure");
      decoded = false;
    }
    // A cut inside a string is read as a shorter string, so only the
    // lengths that end inside fixed-width fields must fail; none may
    // decode the whole tree.
    if (decoded) {
      EXPECT_NE(test::tree_difference(tree, back), "") << n;
    }
  }
}

TEST(Etag, HostileCountsAreRefusedBeforeAnythingIsAllocated) {
  static const struct {
    const char* what;
    const char* bytes;
  } k_cases[] = {
      {"65535 children, 6 bytes", "80 00 01 FF FF 00 00 01 00 00 02"},
      {"blob of 65535, 1 byte", "01 00 01 FF FF 00"},
      {"3 children, 8 bytes", "80 00 01 00 03 00 00 01 00 00 02"},
  };
  for (const auto& c : k_cases) {
    Etag_Root root;
    // Each declared count needs more bytes than remain, so the decoder must throw before reserving
    // anything, and reserved() stays zero.
    EXPECT_THROW(decode(from_hex(c.bytes), root), Io_Exception) << c.what;
    EXPECT_EQ(root.reserved(), 0u) << c.what;
  }
}

TEST(Etag, ArenaStaysWithinASmallMultipleOfTheInput) {
  // The cheapest nodes there are: 65535 null children of 3 bytes each.
  std::string bytes = from_hex("80 00 01 FF FF");
  for (int i = 0; i < 0xFFFF; ++i) bytes += std::string("\x00\x00\x02", 3);
  Etag_Root root;
  ASSERT_TRUE(decode(bytes, root));
  EXPECT_EQ(root.child_count(), 0xFFFFu);
  // The input is 5 + 3 × 65535 = 196610 bytes, so the arena may reserve at most 16 times that.
  EXPECT_LE(root.reserved(), 16 * bytes.size());
}

TEST(Etag, DepthIsBoundedOnBothSides) {
  {
    Etag_Root root;
    // Exactly k_max_depth levels are accepted, both from a built tree and from chain_bytes. One
    // level more fails to write and fails to read.
    make_chain(root, Etag::k_max_depth);
    Etag_Root back;
    EXPECT_TRUE(decode(encode(root), back));
    EXPECT_EQ(test::tree_difference(root, back), "");
    EXPECT_TRUE(decode(chain_bytes(Etag::k_max_depth), back));
  }
  {
    Etag_Root root;
    make_chain(root, Etag::k_max_depth + 1);
    Memory_Io io(Memory_Io::k_default_grow_step);
    EXPECT_FALSE(Etag::write_tree(&root, io));
    Etag_Root back;
    EXPECT_FALSE(decode(chain_bytes(Etag::k_max_depth + 1), back));
  }
  {
    // Far deeper than any stack would take recursively.
    Etag_Root back;
    EXPECT_FALSE(decode(chain_bytes(200000), back));
  }
}

TEST(Etag, ExhaustedArenaMarksTheNodeAndFails) {
  Etag_Root root;
  // With the arena limited to 1024 bytes, a blob that declares 0x07D0 = 2000 bytes cannot be
  // stored, so decode returns false and flags the node.
  root.set_limit(1024);
  std::string bytes = from_hex("01 00 01 07 D0");
  bytes += std::string(2000, 'x');
  EXPECT_FALSE(decode(bytes, root));
  EXPECT_NE(root.flags() & Etag::k_flag_allocation_failed, 0);

  // This is a null root with one string child of tag 2 and length 2000. The child stays attached
  // to the tree and carries the flag itself.
  std::string tree = from_hex("80 00 01 00 01 06 00 02 00 00 07 D0");
  tree += std::string(2000, 'y');
  EXPECT_FALSE(decode(tree, root));
  ASSERT_EQ(root.child_count(), 1u);
  EXPECT_NE((*root.children().begin())->flags() & Etag::k_flag_allocation_failed, 0);
}

TEST(Etag, BuildingKeepsOrderAcrossBlocksAndFindsByTag) {
  Etag_Root root;
  // Tags cycle 0, 1, 2 while the values count up. Children keep insertion order across several
  // blocks, and tag 2 holds the values 2, 5, …, 29.
  for (uint16_t i = 0; i < 30; ++i) root.add_child(static_cast<uint16_t>(i % 3))->set_uint16(i);
  EXPECT_EQ(root.child_count(), 30u);
  uint16_t expected = 0;
  for (const Etag* child : root.children()) EXPECT_EQ(child->integer(), expected++);
  EXPECT_EQ(expected, 30);

  std::vector<uint64_t> twos;
  // Given a node, find_child resumes the search after it and returns nullptr once no later child
  // matches.
  for (const Etag* at = root.find_child(2); at != nullptr; at = root.find_child(2, at)) {
    twos.push_back(at->integer());
  }
  EXPECT_EQ(twos, (std::vector<uint64_t>{2, 5, 8, 11, 14, 17, 20, 23, 26, 29}));
  EXPECT_EQ(root.find_child(3), nullptr);

  Etag_Root back;
  ASSERT_TRUE(decode(encode(root), back));
  EXPECT_EQ(test::tree_difference(root, back), "");
}

TEST(Etag, BlobsStopAtTheLengthFieldsLimit) {
  Etag_Root root;
  const std::string largest(Etag::k_max_blob, 'z');
  EXPECT_FALSE(root.set_blob(largest.data(), largest.size() + 1));
  ASSERT_TRUE(root.set_blob(largest.data(), largest.size()));
  const std::string bytes = encode(root);
  // The length field reads FF FF, so k_max_blob is the largest two-byte length, and one byte more
  // is refused.
  EXPECT_EQ(hex(bytes.substr(0, 5)), "01 00 01 FF FF");
  Etag_Root back;
  ASSERT_TRUE(decode(bytes, back));
  EXPECT_EQ(back.text(), largest);
}

TEST(Etag, DumpWritesOneElementPerNode) {
  Etag_Root root;
  root.set_uint16(1025);
  root.add_child(516)->set_uint16(8080);
  Etag* list = root.add_child(1024);
  list->set_null();
  ASSERT_TRUE(list->add_child(17)->set_string("a<b"));
  list->add_child(18)->set_double(0.5);
  root.add_child(19)->set_typed_integer(Etag::k_type_ipv4, 0x7F000001);
  root.add_child(20)->set_typed_integer(42, 1);
  // Each node becomes an element named by its tag, with value and type attributes. Nodes with
  // children open and close, leaves close themselves, and each level of depth adds two spaces.
  // Null, ipv4 and unknown types print an empty value, and string text is written without
  // escaping.
  EXPECT_EQ(dump_text(root),
            "<1 v='1025' t='uint16'>\n"
            "  <516 v='8080' t='uint16'/>\n"
            "  <1024 v='' t='unkown'>\n"
            "    <17 v='a<b' t='string'/>\n"
            "    <18 v='0.5' t='double'/>\n"
            "  </1024>\n"
            "  <19 v='' t='ipv4'/>\n"
            "  <20 v='' t='unkown'/>\n"
            "</1>\n");
  // The depth argument sets the starting indent, so 2 gives four spaces.
  EXPECT_EQ(dump_text(*root.find_child(516), 2), "    <516 v='8080' t='uint16'/>\n");
}

TEST(Etag, DumpShowsTheFirst32BytesOfABlobAndItsLength) {
  Etag_Root root;
  std::string blob;
  for (int i = 0; i < 40; ++i) blob += static_cast<char>(0xA0 + i);
  ASSERT_TRUE(root.set_blob(blob.data(), blob.size()));
  std::string hex_digits;
  for (int i = 0; i < 32; ++i) hex_digits += hex(std::string(1, blob[i]));
  // Only the first 32 of the 40 bytes appear, as hex pairs without spaces, and l gives the full
  // length.
  EXPECT_EQ(dump_text(root), "<1 v='" + hex_digits + "' t='blob' l='40'/>\n");
  EXPECT_EQ(hex_digits.size(), 64u);
}

// Trees built in code have no depth limit; logging them must not exhaust the
// stack. (A dump's indentation grows with depth, so its size alone keeps
// the dumped chain shorter than the counted one.)
TEST(Etag, WalksOfVeryDeepTreesDoNotRecurse) {
  Etag_Root root;
  make_chain(root, 100000);
  size_t memory = 0;
  // count_nodes walks the 100000-node chain and returns the number of nodes.
  EXPECT_EQ(Etag::count_nodes(&root, memory), 100000u);

  Etag_Root shorter;
  make_chain(shorter, 2000);
  std::ostringstream out;
  Etag::dump(&shorter, out, 0, nullptr);
  const std::string text = out.str();
  EXPECT_EQ(text.substr(text.size() - 5), "</1>\n") << text.substr(text.size() - 20);
  // Tags follow make_chain's indices, so the deepest node is tag 1999 at depth 1999, indented by 2
  // × 1999 spaces.
  EXPECT_NE(text.find(std::string(2 * 1999, ' ') + "<1999 v='' t='unkown'/>\n"), std::string::npos);
}

TEST(Etag, CountNodesAddsNodesValuesAndBlocks) {
  Etag_Root root;
  ASSERT_TRUE(root.add_child(1)->set_string("abc"));
  ASSERT_TRUE(root.add_child(2)->set_blob("12345", 5));
  Etag* inner = root.add_child(3);
  inner->add_child(4)->set_uint8(1);
  inner->add_child(5)->set_uint8(2);
  // Built: blocks of 4 slots. 6 nodes, 8 value bytes, 2 blocks of 12 + 16.
  size_t memory = 100;
  EXPECT_EQ(Etag::count_nodes(&root, memory), 6u);
  // Each node adds 24 bytes, the string and blob add 3 + 5 value bytes, and each child block adds
  // 12 plus 4 per slot.
  EXPECT_EQ(memory, 100u + 6 * 24 + 8 + 2 * 28);

  // Decoded: blocks hold exactly the children (3 and 2 slots).
  Etag_Root back;
  ASSERT_TRUE(decode(encode(root), back));
  memory = 0;
  EXPECT_EQ(Etag::count_nodes(&back, memory), 6u);
  // The root's block adds 12 + 3 × 4 and the inner block adds 12 + 2 × 4.
  EXPECT_EQ(memory, 6u * 24 + 8 + (12 + 12) + (12 + 8));
}

TEST(Etag, ResetTreeDropsChildrenAndReleasesTheArena) {
  Etag_Root root;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(root.add_child(1)->set_string("some text"));
  // A hundred text children need more than one 1024-byte chunk.
  EXPECT_GT(root.chunk_count(), 1u);
  root.reset_tree();
  EXPECT_EQ(root.child_count(), 0u);
  EXPECT_EQ(root.chunk_count(), 0u);
  // After reset_tree the root encodes like a fresh one: uint16 zero with tag 1 and no child count.
  EXPECT_EQ(hex(encode(root)), "03 00 01 00 00");
}

}  // namespace
}  // namespace qz::common
