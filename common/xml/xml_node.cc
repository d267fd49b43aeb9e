/*
 * Implements element and text nodes: compact and indented rendering, attribute access, child
 * building, entity escaping and unescaping, and saving a tree to a file. Rendering recurses
 * through each child's virtual to_string or write, while an element's destructor flattens its
 * subtree into a work list instead. append_text merges consecutive character data into one text
 * node, which is how the XML stream gathers text while parsing.
 */
#include "common/xml/xml_node.h"

#include <cstring>
#include <utility>

namespace qz::common {

namespace {

// Prints raw bytes and returns how many went out (0 when the stream failed).
int32_t put(std::FILE* file, const std::string& text) {
  if (text.empty()) return 0;
  // fwrite reports the bytes actually written, which is fewer than the text's size when the stream
  // fails.
  return static_cast<int32_t>(std::fwrite(text.data(), 1, text.size(), file));
}

int32_t put_spaces(std::FILE* file, int32_t depth) {
  // Depth 3 gives six spaces. Zero or a negative depth prints nothing.
  return depth > 0 ? put(file, std::string(static_cast<size_t>(depth) * 2, ' ')) : 0;
}

std::string attribute_text(const XML_Node::Attributes& attributes) {
  std::string out;
  // The map yields names in byte order. A value is escaped before quoting, so an apostrophe in it
  // becomes &apos; and cannot end the quote early: {id: "a'b"} gives " id='a&apos;b'".
  for (const auto& [name, value] : attributes) {
    out += ' ';
    out += name;
    out += "='";
    out += xml_escape(value);
    out += '\'';
  }
  return out;
}

}  // namespace

XML_Node_Base::~XML_Node_Base() = default;

// --- text ---------------------------------------------------------------------

XML_CDATA::XML_CDATA(std::string text)
    : XML_Node_Base(std::string(), k_xml_text), text_(std::move(text)) {}

XML_CDATA::~XML_CDATA() = default;

std::string XML_CDATA::to_string() const { return xml_escape(text_); }

int32_t XML_CDATA::write(std::FILE* file, int32_t) const {
  static const char k_blanks[] = " \t\r\n";
  // Example: "  hi \n" gives first 2 and last 3, prints "hi" and returns 2. The depth argument is
  // ignored.
  const size_t first = text_.find_first_not_of(k_blanks);
  if (first == std::string::npos) return 0;
  const size_t last = text_.find_last_not_of(k_blanks);
  return put(file, xml_escape(text_.substr(first, last - first + 1)));
}

// --- element ------------------------------------------------------------------

XML_Node::XML_Node(std::string name, const char* const* attributes)
    : XML_Node_Base(std::move(name), k_xml_element) {
  if (attributes == nullptr) return;
  // Names sit at even indices and values at odd ones. The loop stops at the null name, and a null
  // value is stored as the empty string.
  for (size_t i = 0; attributes[i] != nullptr; i += 2) {
    // emplace keeps the first value of a repeated name.
    attributes_.emplace(attributes[i], attributes[i + 1] != nullptr ? attributes[i + 1] : "");
  }
}

XML_Node::~XML_Node() {
  // Each element's children are moved into one work list before the element
  // itself goes, so destruction never nests deeper than one level.
  Children pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<XML_Node_Base> node = std::move(pending.back());
    pending.pop_back();
    // When node is released at the end of this iteration, its own destructor runs on an already
    // emptied children list and so does not descend any further.
    if (node && node->kind() == k_xml_element) {
      auto* element = static_cast<XML_Node*>(node.get());
      for (auto& child : element->children_) pending.push_back(std::move(child));
      element->children_.clear();
    }
  }
  attributes_.clear();
}

std::string XML_Node::to_string() const {
  std::string out = "<" + name() + attribute_text(attributes_);
  // Only an element with no children at all is self-closed. An element holding just an empty text
  // node still gets an open and a close tag.
  if (children_.empty()) return out + "/>";
  out += '>';
  // Recursion goes as deep as the tree nests; trees built by the XML stream are capped at
  // k_max_depth levels.
  for (const auto& child : children_) out += child->to_string();
  out += "</";
  out += name();
  out += '>';
  return out;
}

int32_t XML_Node::write(std::FILE* file, int32_t depth) const {
  // Traced example at depth 0, for an element a holding b and then the text "hi": "<a>", "\n", "
  // <b/>\n", "hi", "</a>\n". Text gets no indentation of its own.
  int32_t count = put_spaces(file, depth);
  count += put(file, "<" + name() + attribute_text(attributes_));
  if (!children_.empty()) {
    count += put(file, ">");
    bool element_seen = false;
    for (const auto& child : children_) {
      // The line break is printed once, before the first element child. An element holding only
      // text stays on one line: "<a>hi</a>\n".
      if (!element_seen && child->kind() == k_xml_element) {
        count += put(file, "\n");
        element_seen = true;
      }
      count += child->write(file, depth + 1);
    }
    // The closing tag is indented only when a line break was printed after the opening tag.
    if (element_seen) count += put_spaces(file, depth);
    count += put(file, "</" + name() + ">");
  } else {
    count += put(file, "/>");
  }
  count += put(file, "\n");
  return count;
}

void XML_Node::set_attribute(const std::string& name, const std::string& value) {
  // operator[] overwrites an existing value, whereas the constructor's emplace keeps the first
  // one.
  attributes_[name] = value;
}

std::string XML_Node::get_attribute(const std::string& name) const {
  const auto found = attributes_.find(name);
  return found != attributes_.end() ? found->second : std::string();
}

void XML_Node::add_child(std::unique_ptr<XML_Node_Base> node) {
  if (node) children_.push_back(std::move(node));
}

XML_Node* XML_Node::create_child(std::string name, const char* const* attributes) {
  auto child = std::make_unique<XML_Node>(std::move(name), attributes);
  // The node lives on the heap, so this pointer stays valid when the vector grows and moves only
  // the unique_ptr objects.
  XML_Node* raw = child.get();
  children_.push_back(std::move(child));
  return raw;
}

void XML_Node::append_text(const char* data, size_t length) {
  std::string text = xml_unescape(data, length);
  // Example: appending "a&amp;" and then "b" leaves one text node holding "a&b" instead of two
  // nodes.
  if (!children_.empty() && children_.back()->kind() == k_xml_text) {
    static_cast<XML_CDATA*>(children_.back().get())->text() += text;
    return;
  }
  children_.push_back(std::make_unique<XML_CDATA>(std::move(text)));
}

// --- free operations ----------------------------------------------------------

std::string xml_escape(const std::string& text) {
  // Fast path: when nothing needs an entity, the text is returned as it is.
  if (text.find_first_of("\"&'<>") == std::string::npos) return text;
  std::string out;
  // Adds a quarter plus 8 as headroom for entities; the string grows further if more is needed. A
  // 40-byte text reserves 58.
  out.reserve(text.size() + text.size() / 4 + 8);
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string xml_unescape(const char* data, size_t length) {
  // Tried in this order at each '&'.
  static const struct {
    const char* entity;
    size_t length;
    char character;
  } k_entities[] = {
      {"amp;", 4, '&'}, {"quot;", 5, '"'}, {"apos;", 5, '\''}, {"lt;", 3, '<'}, {"gt;", 3, '>'},
  };
  std::string out;
  if (data == nullptr) return out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != '&') {
      out += data[i];
      continue;
    }
    // rest counts the bytes after the '&'. In "a&lt;b" (length 6) with i at 1, rest is 4, "lt;"
    // matches, '<' is added and i becomes 4, so the next byte read is 'b'.
    const size_t rest = length - i - 1;
    bool matched = false;
    for (const auto& e : k_entities) {
      // Checking the length first keeps memcmp inside the data. A trailing "&amp" without ';' has
      // rest 3 against 4, so it fails and the '&' is copied.
      if (e.length <= rest && std::memcmp(data + i + 1, e.entity, e.length) == 0) {
        out += e.character;
        i += e.length;
        matched = true;
        break;
      }
    }
    // The bytes after an unmatched '&' are then read one by one as ordinary text.
    if (!matched) out += '&';
  }
  return out;
}

int32_t save_file(const XML_Node_Base& node, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return -1;
  // The character count is not used; a failure is found through the stream's error flag instead.
  node.write(file, 0);
  // A full disk shows only in the stream's error flag or at close.
  const bool failed = std::ferror(file) != 0;
  // fclose flushes the buffered output, so a failure there also means the file is incomplete.
  const bool closed = std::fclose(file) == 0;
  return failed || !closed ? -1 : 0;
}

}  // namespace qz::common
