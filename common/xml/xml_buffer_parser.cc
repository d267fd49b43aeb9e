/*
 * Collects the events of an XML_Stream into one tree. on_root stores the root element, each closed
 * direct child is appended to it, and on_document_end marks the document complete. Both loading
 * paths call reset first, so one parser object can be reused with nothing left from the previous
 * document. load_file feeds the file block by block to the same stream, which carries expat's
 * state from one call to the next.
 */
#include "common/xml/xml_buffer_parser.h"

#include <cstdio>
#include <cstring>

namespace qz::common {

namespace {

constexpr size_t k_file_block = 1024;

}  // namespace

// The stream only stores the listener pointer here. If reset cannot create the expat parser, every
// later parse returns -1.
XML_Buffer_Parser::XML_Buffer_Parser() : stream_(this) { stream_.reset(); }

XML_Buffer_Parser::~XML_Buffer_Parser() = default;

void XML_Buffer_Parser::on_root(std::unique_ptr<XML_Node> element) { root_ = std::move(element); }

void XML_Buffer_Parser::on_document_end() { done_ = true; }

void XML_Buffer_Parser::on_top_element(std::unique_ptr<XML_Node> element) {
  // on_root always precedes any top element. After take_root, root_ is empty and further children
  // are dropped with their subtrees.
  if (root_) root_->add_child(std::move(element));
}

void XML_Buffer_Parser::on_top_text(std::unique_ptr<XML_CDATA>) {}

bool XML_Buffer_Parser::reset() {
  root_.reset();
  stream_.reset();
  done_ = false;
  return true;
}

int32_t XML_Buffer_Parser::load_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  reset();
  char block[k_file_block];
  bool tag_seen = false;
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    const char* data = block;
    if (!tag_seen) {
      const void* first = std::memchr(block, '<', got);
      // A block with no '<' is skipped entirely. Once a '<' has been seen, every later block is
      // passed on whole.
      if (first == nullptr) continue;
      tag_seen = true;
      data = static_cast<const char*>(first);
    }
    // Example: got 1024 and the first '<' is at offset 3, so 1021 bytes are parsed, starting at
    // that '<'.
    if (stream_.parse(data, got - static_cast<size_t>(data - block), false) != 0) {
      std::fclose(file);
      return -2;
    }
  }
  // A read error is not an end of file: the content is unknown.
  const bool read_failed = std::ferror(file) != 0;
  std::fclose(file);
  if (read_failed) return -1;
  return done_ ? 0 : 1;
}

int32_t XML_Buffer_Parser::parse_buffer(const char* data, size_t length) {
  reset();
  return stream_.parse(data, length, false);
}

}  // namespace qz::common
