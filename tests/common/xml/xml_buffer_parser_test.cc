/*
 * Tests XML_Buffer_Parser, which parses a whole buffer or file into a tree held as root(). Also
 * tests XML_Stream, which parses chunks and hands the root, its direct children and its direct
 * text to an XML_Stream_Event_Listener. Trees are compared through to_string(), a compact
 * rendering with single-quoted attributes. The buffer tests check which inputs are accepted and
 * how text is merged. The stream tests check that the split point, a reset and an earlier error
 * behave as stated. The file tests check load_file's result codes and block-wise reading.
 */
#include "common/xml/xml_buffer_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/scratch_folder.h"
#include "common/xml/xml_stream.h"

namespace qz::common {
namespace {

using test_support::Scratch_Folder;
using test_support::write_bytes;

// Parses a whole document; the tree's compact rendering, or a marker.
std::string parsed(const std::string& document) {
  XML_Buffer_Parser parser;
  // Any nonzero result counts as a rejection, before the tree is looked at.
  if (parser.parse_buffer(document.data(), document.size()) != 0) return "(rejected)";
  if (parser.root() == nullptr) return "(no root)";
  // done() stays false until the root's end tag is seen, yet the partial tree is still rendered.
  if (!parser.done()) return "(unclosed) " + parser.root()->to_string();
  return parser.root()->to_string();
}

// The cases cover what is kept, merged or dropped, and where parsing stops or fails.
TEST(Xml_Buffer_Parser, BuildsTheTreeOfADocument) {
  static const struct {
    std::string in;
    const char* want;
  } k_cases[] = {
      {"<cf/>", "<cf/>"},
      {"<cf><param name='a' value='1'/><param name=\"b\" value=\"x&amp;y\"/></cf>",
       "<cf><param name='a' value='1'/><param name='b' value='x&amp;y'/></cf>"},
      // Text directly inside the root is dropped; text deeper down is kept.
      {"<cf>x<param name='a'/>y</cf>", "<cf><param name='a'/></cf>"},
      {"<cf>\n  <p>\n    <q>t</q>\n  </p>\n</cf>", "<cf><p>\n    <q>t</q>\n  </p></cf>"},
      // Direct children are appended in the order they close.
      {"<r><a><b/></a><c/></r>", "<r><a><b/></a><c/></r>"},
      {"<r k='1' k2='2'/>", "<r k='1' k2='2'/>"},
      {"<?xml version='1.0'?><!-- note --><r><?pi x?><a/></r>", "<r><a/></r>"},
      // Entities split the text into several chunks; it ends up in one node.
      {"<r><a>1 &lt; 2 &amp;&amp; 3 &gt; 2</a></r>", "<r><a>1 &lt; 2 &amp;&amp; 3 &gt; 2</a></r>"},
      {"<r><a>&#65;&#x42;</a></r>", "<r><a>AB</a></r>"},
      // What lies inside a CDATA section is decoded once more by the wrapper.
      {"<r><a><![CDATA[x&lt;y]]></a></r>", "<r><a>x&lt;y</a></r>"},
      {"<cf><param name='a'>", "(unclosed) <cf/>"},
      {"<cf><a/>", "(unclosed) <cf><a/></cf>"},
      {"", "(no root)"},
      {"<cf></cg>", "(rejected)"},
      {"<cf a='1' a='2'/>", "(rejected)"},  // expat refuses repeated attributes
      {"not xml", "(rejected)"},
      // Nothing after the root's end tag is examined.
      {"<a/><b/>", "<a/>"},
      {std::string("<cf><p/></cf>\0junk", 18), "<cf><p/></cf>"},
      {"\xEF\xBB\xBF<cf/>", "<cf/>"},  // a byte-order mark is fine in a buffer
  };
  for (const auto& c : k_cases) EXPECT_EQ(parsed(c.in), c.want) << c.in;
}

TEST(Xml_Buffer_Parser, KeepsTextInASingleNodeAndDecodesCdataEntities) {
  XML_Buffer_Parser parser;
  const std::string document = "<r><a>line1\nline2 &amp; <![CDATA[&lt;]]></a></r>";
  ASSERT_EQ(parser.parse_buffer(document.data(), document.size()), 0);
  ASSERT_TRUE(parser.done());
  // The cast relies on the root's first child being the a element.
  const auto& a = static_cast<const XML_Node&>(*parser.root()->children().at(0));
  ASSERT_EQ(a.children().size(), 1u);
  // The text, the &amp; entity and the CDATA section arrive separately but end up in one child,
  // and the CDATA's &lt; is decoded as well.
  EXPECT_EQ(static_cast<const XML_CDATA&>(*a.children()[0]).text(), "line1\nline2 & <");
}

TEST(Xml_Buffer_Parser, RejectsNestingDeeperThanTheLimit) {
  // nested(d) opens d elements, the root included, so d - 1 levels lie below the root.
  auto nested = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "<a>";
    for (size_t i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  // The root plus k_max_depth levels below it is accepted.
  EXPECT_NE(parsed(nested(XML_Stream::k_max_depth + 1)), "(rejected)");
  // One level more than the limit is rejected.
  EXPECT_EQ(parsed(nested(XML_Stream::k_max_depth + 2)), "(rejected)");
}

TEST(Xml_Buffer_Parser, TakeRootLeavesTheParserEmpty) {
  XML_Buffer_Parser parser;
  // 5 is the length of "<cf/>".
  ASSERT_EQ(parser.parse_buffer("<cf/>", 5), 0);
  std::unique_ptr<XML_Node> root = parser.take_root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(parser.root(), nullptr);
  // After the root is taken, reset() readies the parser for a new document, and done() is false
  // again.
  EXPECT_TRUE(parser.reset());
  EXPECT_FALSE(parser.done());
}

// Records what the stream hands over, to watch it across chunk boundaries.
class Recorder : public XML_Stream_Event_Listener {
 public:
  // The stream passes the root element without its children; those arrive through on_top_element
  // as each one closes.
  void on_root(std::unique_ptr<XML_Node> element) override { root = std::move(element); }
  void on_document_end() override { ended = true; }
  void on_top_element(std::unique_ptr<XML_Node> element) override {
    top.push_back(std::move(element));
  }
  // Top-level text may come in several pieces, so the pieces are concatenated.
  void on_top_text(std::unique_ptr<XML_CDATA> text) override { top_text += text->text(); }

  std::unique_ptr<XML_Node> root;
  std::vector<std::unique_ptr<XML_Node>> top;
  std::string top_text;
  bool ended = false;
};

TEST(Xml_Stream, SameEventsWhereverTheInputIsSplit) {
  const std::string document =
      "<cf>top &amp; text<param name='a&lt;' value=\"v\">x &gt; y<i>z</i>w</param></cf>";
  // Every split point is tried, from an empty first chunk to an empty second one, and both parse
  // calls pass false as the last argument.
  for (size_t split = 0; split <= document.size(); ++split) {
    Recorder recorder;
    XML_Stream stream(&recorder);
    ASSERT_TRUE(stream.reset());
    ASSERT_EQ(stream.parse(document.data(), split, false), 0) << split;
    ASSERT_EQ(stream.parse(document.data() + split, document.size() - split, false), 0) << split;
    ASSERT_TRUE(recorder.ended) << split;
    EXPECT_TRUE(stream.document_ended());
    ASSERT_NE(recorder.root, nullptr);
    EXPECT_EQ(recorder.root->to_string(), "<cf/>") << "children go to the listener";
    // Entities in top-level text are decoded before the listener sees the text.
    EXPECT_EQ(recorder.top_text, "top & text") << split;
    ASSERT_EQ(recorder.top.size(), 1u) << split;
    const XML_Node& param = *recorder.top[0];
    EXPECT_EQ(param.to_string(), "<param name='a&lt;' value='v'>x &gt; y<i>z</i>w</param>")
        << split;
    EXPECT_EQ(param.children().size(), 3u) << "text, element, text: " << split;
  }
}

TEST(Xml_Stream, ResetDiscardsAHalfBuiltTree) {
  Recorder recorder;
  XML_Stream stream(&recorder);
  ASSERT_TRUE(stream.reset());
  const std::string half = "<cf><a><b><c>text";
  // The input stops inside four open elements and unfinished text, none of them closed.
  ASSERT_EQ(stream.parse(half.data(), half.size(), false), 0);
  EXPECT_TRUE(recorder.top.empty()) << "open elements stay with the stream";
  // The open elements are freed here (the leak checker watches this).
  ASSERT_TRUE(stream.reset());
  EXPECT_FALSE(stream.root_seen());
  const std::string next = "<r><x/></r>";
  // After the reset this is a new document, so its child <x/> is reported as a top element.
  ASSERT_EQ(stream.parse(next.data(), next.size(), false), 0);
  ASSERT_EQ(recorder.top.size(), 1u);
  EXPECT_EQ(recorder.top[0]->to_string(), "<x/>");
}

TEST(Xml_Stream, AParseErrorSticksUntilReset) {
  Recorder recorder;
  XML_Stream stream(&recorder);
  ASSERT_TRUE(stream.reset());
  ASSERT_EQ(stream.parse("<cf><a><b></a>", 14, false), -1);
  // Even input that would close the open <b> is refused once an error has been seen.
  EXPECT_EQ(stream.parse("</b>", 4, false), -1);
  ASSERT_TRUE(stream.reset());
  EXPECT_EQ(stream.parse("<cf/>", 5, false), 0);
}

// --- files --------------------------------------------------------------------

TEST(Xml_Buffer_Parser, LoadFileResults) {
  Scratch_Folder folder;
  static const struct {
    const char* name;
    std::string content;
    int32_t want;
    const char* tree;  // compact rendering of the root, when there is one
  } k_cases[] = {
      {"plain", "<cf><param name='a'/></cf>", 0, "<cf><param name='a'/></cf>"},
      {"bom", "\xEF\xBB\xBF<cf><param name='a'/></cf>\n", 0, "<cf><param name='a'/></cf>"},
      {"junk", "garbage before the tag <cf/>", 0, "<cf/>"},
      {"trailing", "<cf/>trailing junk is never examined", 0, "<cf/>"},
      {"unclosed", "<cf><param name='a'/>", 1, "<cf><param name='a'/></cf>"},
      {"empty", "", 1, nullptr},
      {"no-tag", "no tag at all", 1, nullptr},
      {"bad", "<cf><a></b></cf>", -2, nullptr},
  };
  for (const auto& c : k_cases) {
    const std::string path = folder.file(c.name);
    write_bytes(path, c.content);
    XML_Buffer_Parser parser;
    // The result is 0 for a complete tree, 1 for an unclosed root or no tag at all, -2 for
    // malformed XML, and -1 for an absent file.
    EXPECT_EQ(parser.load_file(path), c.want) << c.name;
    if (c.tree != nullptr) {
      ASSERT_NE(parser.root(), nullptr) << c.name;
      EXPECT_EQ(parser.root()->to_string(), c.tree) << c.name;
    }
  }
  XML_Buffer_Parser parser;
  EXPECT_EQ(parser.load_file(folder.file("absent")), -1);
}

TEST(Xml_Buffer_Parser, LoadFileAcrossBlocks) {
  Scratch_Folder folder;
  // 3000 bytes before the first '<' (whole blocks skipped, then part of one),
  // and a text long enough to be read in several blocks.
  const std::string text(5000, 'x');
  const std::string path = folder.file("long.xml");
  write_bytes(path, std::string(3000, ' ') + "<cf><p>" + text + "</p><q/></cf>");
  XML_Buffer_Parser parser;
  ASSERT_EQ(parser.load_file(path), 0);
  ASSERT_EQ(parser.root()->children().size(), 2u);
  const auto& p = static_cast<const XML_Node&>(*parser.root()->children()[0]);
  ASSERT_EQ(p.children().size(), 1u);
  // The text read across blocks still lands whole in a single node.
  EXPECT_EQ(static_cast<const XML_CDATA&>(*p.children()[0]).text(), text);

  // The same parser loads another file afresh.
  const std::string second = folder.file("second.xml");
  write_bytes(second, "<r/>");
  // Loading again on a used parser replaces the earlier tree.
  ASSERT_EQ(parser.load_file(second), 0);
  EXPECT_EQ(parser.root()->to_string(), "<r/>");
}

}  // namespace
}  // namespace qz::common
