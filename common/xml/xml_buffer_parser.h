// Builds one complete tree from a file or a memory buffer: the root element
// with its direct child elements in the order they close, each with its full
// subtree. Text lying directly inside the root is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/xml/xml_node.h"
#include "common/xml/xml_stream.h"

namespace qz::common {

// Not thread-safe. One document per load; each load starts afresh.
class XML_Buffer_Parser : public XML_Stream_Event_Listener {
 public:
  XML_Buffer_Parser();
  // Deletes the root if it was not taken.
  ~XML_Buffer_Parser() override;

  void on_root(std::unique_ptr<XML_Node> element) override;
  void on_document_end() override;
  void on_top_element(std::unique_ptr<XML_Node> element) override;
  void on_top_text(std::unique_ptr<XML_CDATA> text) override;
  // Deletes any tree built so far and starts a new document; true.
  virtual bool reset();

  // Reads the file in blocks; bytes before the first '<' of the file (a
  // byte-order mark, for instance) are skipped, and the parser is never given
  // a final chunk, so what follows the root is not examined.
  //  0  complete document, root() set;
  //  1  read and accepted, but the root element never closed;
  // -1  the file cannot be opened (or fails while being read);
  // -2  the parser rejected the content.
  int32_t load_file(const std::string& path);
  // Parses `length` bytes in one non-final piece. 0 when the parser accepted
  // them (check done() and root() for a complete document), -1 when it did not.
  int32_t parse_buffer(const char* data, size_t length);

  bool done() const { return done_; }
  XML_Node* root() const { return root_.get(); }
  // Hands the root over to the caller; the parser keeps nothing.
  std::unique_ptr<XML_Node> take_root() { return std::move(root_); }

 private:
  bool done_ = false;
  std::unique_ptr<XML_Node> root_;
  XML_Stream stream_;
};

}  // namespace qz::common
