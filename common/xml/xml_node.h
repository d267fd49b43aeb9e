// The in-memory XML document model: elements and text, nothing else (no
// comments, processing instructions, namespaces or declaration).
//
// Every node is heap-allocated and owned by its parent element; the root is
// owned by whoever took it from the parser. Deleting an element deletes its
// whole subtree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qz::common {

// Node kinds; code that walks children tells the two apart by kind().
enum XML_Node_Kind : int32_t {
  k_xml_element = 1,
  k_xml_text = 2,
};

class XML_Node_Base {
 public:
  XML_Node_Base(const XML_Node_Base&) = delete;
  XML_Node_Base& operator=(const XML_Node_Base&) = delete;

  // The virtual operations keep this declaration order.
  virtual ~XML_Node_Base();
  // Compact rendering of the node and its subtree: attribute values in "'"
  // quotes, no whitespace added anywhere.
  virtual std::string to_string() const = 0;
  // Prints the indented rendering to `file` (two spaces per depth level) and
  // returns the number of characters printed.
  virtual int32_t write(std::FILE* file, int32_t depth) const = 0;

  // Elements carry the tag name; text nodes the empty string.
  const std::string& name() const { return name_; }
  int32_t kind() const { return kind_; }

 protected:
  XML_Node_Base(std::string name, int32_t kind) : name_(std::move(name)), kind_(kind) {}

 private:
  std::string name_;
  int32_t kind_;
};

// Text, stored unescaped.
class XML_CDATA : public XML_Node_Base {
 public:
  explicit XML_CDATA(std::string text = std::string());
  ~XML_CDATA() override;

  // xml_escape(text), untrimmed.
  std::string to_string() const override;
  // Trims " \t\r\n" from both ends and prints the escaped rest, if any, with
  // no indentation and no line break.
  int32_t write(std::FILE* file, int32_t depth) const override;

  const std::string& text() const { return text_; }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

class XML_Node : public XML_Node_Base {
 public:
  // Ordered by name, byte-wise: renderings list attributes in this order.
  using Attributes = std::map<std::string, std::string>;
  using Children = std::vector<std::unique_ptr<XML_Node_Base>>;

  // `attributes` is null or an array of name/value pairs ended by a null name,
  // as expat delivers them. When a name repeats, the first value stays.
  explicit XML_Node(std::string name, const char* const* attributes = nullptr);
  // Deletes the subtree without recursion, so a deep tree cannot exhaust the
  // stack.
  ~XML_Node() override;

  std::string to_string() const override;
  int32_t write(std::FILE* file, int32_t depth) const override;

  // Inserts or overwrites.
  void set_attribute(const std::string& name, const std::string& value);
  // The value, or the empty string when the attribute is absent.
  std::string get_attribute(const std::string& name) const;
  const Attributes& attributes() const { return attributes_; }

  // Appends a node; this element owns it from then on. Null is ignored.
  void add_child(std::unique_ptr<XML_Node_Base> node);
  // Constructs an element, appends it and returns it (owned by this element).
  XML_Node* create_child(std::string name, const char* const* attributes = nullptr);
  // Appends xml_unescape(data) to the last child when it is a text node, else
  // appends a new text node: consecutive character data ends up in one node.
  void append_text(const char* data, size_t length);

  const Children& children() const { return children_; }

 private:
  Children children_;
  Attributes attributes_;
};

// Replaces '"', '&', '\'', '<' and '>' by their entities; copies every other
// byte.
std::string xml_escape(const std::string& text);
// Decodes "&amp;", "&quot;", "&apos;", "&lt;" and "&gt;" when the entity lies
// wholly inside the data; any other '&' is copied as it is. No numeric
// references.
std::string xml_unescape(const char* data, size_t length);

// Writes the indented rendering of `node` to `path` (replacing the file), with
// no XML declaration. 0, or -1 when the file cannot be opened or written.
int32_t save_file(const XML_Node_Base& node, const std::string& path);

}  // namespace qz::common
