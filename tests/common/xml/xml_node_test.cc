/*
 * Checks the XML helpers: escaping and unescaping of the five predefined entities, how an element
 * node stores attributes and merges text children, and the two renderings, compact to_string() and
 * indented write() to a stdio stream. Trees are built with create_child, add_child and
 * append_text, then compared byte for byte with the expected text. The indented helper captures
 * write() output through an in-memory stream. Further cases cover write()'s returned count,
 * destroying a 500000-deep chain, and save_file() writing the indented form to disk.
 */
#include "common/xml/xml_node.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/scratch_folder.h"

namespace qz::common {
namespace {

// The indented rendering of `node` at `depth`, and the count write() returned.
std::pair<std::string, int32_t> indented(const XML_Node_Base& node, int32_t depth = 0) {
  char* buffer = nullptr;
  size_t size = 0;
  // open_memstream grows `buffer` as write() prints, and `buffer` and `size` are settled only by
  // fclose, so the string is built after it; the stream allocated the buffer, so it is released
  // with free.
  std::FILE* file = open_memstream(&buffer, &size);
  const int32_t count = node.write(file, depth);
  std::fclose(file);
  std::string text(buffer, size);
  std::free(buffer);
  return {text, count};
}

TEST(Xml_Escape, ReplacesTheFiveCharactersOnly) {
  static const struct {
    const char* in;
    const char* want;
  } k_cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"\"", "&quot;"},
      {"&", "&amp;"},
      {"'", "&apos;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"a<b>&'c'\"d\"", "a&lt;b&gt;&amp;&apos;c&apos;&quot;d&quot;"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& c : k_cases) EXPECT_EQ(xml_escape(c.in), c.want) << c.in;
  // An embedded NUL and a 0xff byte pass through unchanged, so escaping goes by the string's
  // length, not by a terminating zero.
  const std::string binary("a\0b\xff", 4);
  EXPECT_EQ(xml_escape(binary), binary);
}

TEST(Xml_Unescape, DecodesOnlyWholeKnownEntities) {
  static const struct {
    const char* in;
    const char* want;
  } k_cases[] = {
      {"", ""},
      {"&amp;&quot;&apos;&lt;&gt;", "&\"'<>"},
      {"a&amp;lt;b", "a&lt;b"},  // one level of decoding only
      {"&", "&"},
      {"&amp", "&amp"},  // entity not wholly inside the data
      {"x&lt", "x&lt"},
      {"&#60;", "&#60;"},  // no numeric references
      {"&nbsp;", "&nbsp;"},
      {"&&lt;", "&<"},
      {"&AMP;", "&AMP;"},
  };
  for (const auto& c : k_cases) {
    // Here the length is the full strlen; the checks below pass a shorter length or a null
    // pointer.
    EXPECT_EQ(xml_unescape(c.in, std::strlen(c.in)), c.want) << c.in;
  }
  // The length bounds the scan even when an entity continues past it.
  EXPECT_EQ(xml_unescape("&lt;", 3), "&lt");
  // A null pointer with length zero yields an empty string.
  EXPECT_EQ(xml_unescape(nullptr, 0), "");
}

TEST(Xml_Node, ConstructorKeepsTheFirstOfRepeatedAttributes) {
  // Names and values alternate and a null ends the list; "b" appears twice and only its first
  // value, "1", is kept.
  const char* attributes[] = {"b", "1", "a", "2", "b", "3", nullptr};
  XML_Node node("n", attributes);
  EXPECT_EQ(node.kind(), k_xml_element);
  EXPECT_EQ(node.get_attribute("b"), "1");
  EXPECT_EQ(node.get_attribute("a"), "2");
  // An absent name reads as an empty string.
  EXPECT_EQ(node.get_attribute("missing"), "");
  // set_attribute replaces the value of an existing name rather than adding a second "b", as the
  // size of 2 below confirms.
  node.set_attribute("b", "4");
  EXPECT_EQ(node.get_attribute("b"), "4");
  EXPECT_EQ(node.attributes().size(), 2u);
}

TEST(Xml_Node, AppendTextMergesIntoTheLastTextNode) {
  XML_Node node("a");
  // append_text decodes entities as it stores, so "x&amp;" with length 6 becomes "x&", and "y"
  // then joins the same text node, giving "x&y".
  node.append_text("x&amp;", 6);
  node.append_text("y", 1);
  ASSERT_EQ(node.children().size(), 1u);
  ASSERT_EQ(node.children()[0]->kind(), k_xml_text);
  EXPECT_EQ(static_cast<const XML_CDATA&>(*node.children()[0]).text(), "x&y");
  // A text node reports an empty name.
  EXPECT_EQ(node.children()[0]->name(), "");

  node.create_child("b");
  // The last child is now the element b, so this text cannot merge and becomes a third child.
  node.append_text("z", 1);
  ASSERT_EQ(node.children().size(), 3u) << "text after an element starts a new node";
  EXPECT_EQ(static_cast<const XML_CDATA&>(*node.children()[2]).text(), "z");
}

// Builds <a><b/>t</a>.
std::unique_ptr<XML_Node> element_then_text() {
  auto a = std::make_unique<XML_Node>("a");
  a->create_child("b");
  a->add_child(std::make_unique<XML_CDATA>("t"));
  return a;
}

TEST(Xml_Node, CompactRendering) {
  XML_Node cf("cf");
  XML_Node* param = cf.create_child("param");
  // The value is set before the name, but rendering sorts attributes by name, so name comes first;
  // the & in the value becomes &amp;.
  param->set_attribute("value", "x&y");
  param->set_attribute("name", "a");
  EXPECT_EQ(cf.to_string(), "<cf><param name='a' value='x&amp;y'/></cf>");

  // An element without children renders self-closing.
  EXPECT_EQ(XML_Node("empty").to_string(), "<empty/>");
  EXPECT_EQ(element_then_text()->to_string(), "<a><b/>t</a>");

  XML_Node quoted("q");
  // Values are quoted with single quotes, and both quote characters inside are escaped.
  quoted.set_attribute("v", "it's \"so\"");
  EXPECT_EQ(quoted.to_string(), "<q v='it&apos;s &quot;so&quot;'/>");

  XML_Node spaced("s");
  spaced.add_child(std::make_unique<XML_CDATA>("  <x>  "));
  EXPECT_EQ(spaced.to_string(), "<s>  &lt;x&gt;  </s>") << "text is not trimmed";
}

TEST(Xml_Node, AttributesRenderInByteOrderOfTheirNames) {
  XML_Node node("n");
  // Each attribute's value is its own name; byte order puts A (0x41) and B (0x42) before _ (0x5f),
  // then a (0x61) and z (0x7a), so upper case sorts before lower.
  for (const char* name : {"z", "B", "a", "_", "A"}) node.set_attribute(name, name);
  EXPECT_EQ(node.to_string(), "<n A='A' B='B' _='_' a='a' z='z'/>");
}

TEST(Xml_Node, IndentedRendering) {
  auto mixed = element_then_text();
  // An element child goes on its own line two spaces deeper, text follows with no indent, and the
  // closing tag comes straight after the text.
  EXPECT_EQ(indented(*mixed).first, "<a>\n  <b/>\nt</a>\n");

  XML_Node text_only("a");
  text_only.add_child(std::make_unique<XML_CDATA>(" \t\r\ntext\n "));
  // When text is the only child, its leading and trailing spaces, tabs, CRs and LFs are trimmed
  // and the element stays on one line, indented two spaces for depth 1; the compact form keeps
  // such whitespace.
  EXPECT_EQ(indented(text_only, 1).first, "  <a>text</a>\n");

  XML_Node blank("a");
  blank.add_child(std::make_unique<XML_CDATA>(" \n\t "));
  EXPECT_EQ(indented(blank).first, "<a></a>\n") << "blank text prints nothing";

  XML_Node tree("cf");
  tree.set_attribute("x", "1");
  XML_Node* param = tree.create_child("param");
  param->set_attribute("name", "a'b");
  param->create_child("deep")->append_text("v", 1);
  tree.create_child("param");
  // Element-only children put the closing tag on its own line at the parent's indent, and the
  // childless second param self-closes.
  EXPECT_EQ(indented(tree).first,
            "<cf x='1'>\n"
            "  <param name='a&apos;b'>\n"
            "    <deep>v</deep>\n"
            "  </param>\n"
            "  <param/>\n"
            "</cf>\n");

  XML_Node text_first("a");
  text_first.append_text("t", 1);
  text_first.create_child("b");
  // Text that comes first stays on the opening line, the element child breaks to a new indented
  // line, and the closing tag then gets a line of its own.
  EXPECT_EQ(indented(text_first).first, "<a>t\n  <b/>\n</a>\n");
}

TEST(Xml_Node, WriteReturnsTheCharactersPrinted) {
  auto tree = element_then_text();
  const auto [text, count] = indented(*tree, 2);
  // write() counts every character it printed, so the count equals the captured length.
  EXPECT_EQ(static_cast<size_t>(count), text.size());
  // At depth 2 the node is indented four spaces and b six; t starts a line with no indent, and the
  // closing tag after it still takes the node's four spaces.
  EXPECT_EQ(text, "    <a>\n      <b/>\nt    </a>\n");
}

TEST(Xml_Node, DeletesAVeryDeepTreeWithoutRecursion) {
  auto root = std::make_unique<XML_Node>("r");
  XML_Node* at = root.get();
  // Each step descends into the new child, building a single chain 500000 levels deep.
  for (int i = 0; i < 500000; ++i) at = at->create_child("n");
  root.reset();  // would overflow the stack if destruction recursed
  SUCCEED();
}

TEST(Xml_Save_File, WritesTheIndentedRenderingWithoutDeclaration) {
  test_support::Scratch_Folder folder;
  const std::string path = folder.file("out.xml");
  // Longer content is already in the file, so the check below also shows that save_file truncates
  // rather than overwriting only a prefix.
  test_support::write_bytes(path, "old content that is longer than the new one");
  auto tree = element_then_text();
  ASSERT_EQ(save_file(*tree, path), 0);
  // The file holds exactly the indented rendering at depth 0, with no XML declaration before it.
  EXPECT_EQ(test_support::read_bytes(path), "<a>\n  <b/>\nt</a>\n");
  // A path whose directory does not exist fails with -1.
  EXPECT_EQ(save_file(*tree, folder.file("missing/out.xml")), -1);
}

}  // namespace
}  // namespace qz::common
