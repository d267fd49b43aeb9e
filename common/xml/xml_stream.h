// The binding to the expat push parser: turns start, end and character events
// into nodes and hands document-level pieces to a listener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/xml/xml_node.h"

struct XML_ParserStruct;

namespace qz::common {

// Receives the pieces of one document. Every node passed in is handed over:
// the listener owns it from then on.
class XML_Stream_Event_Listener {
 public:
  // The virtual operations keep this declaration order.
  virtual ~XML_Stream_Event_Listener();
  // The root element, before any of its content.
  virtual void on_root(std::unique_ptr<XML_Node> element) = 0;
  // The root element closed.
  virtual void on_document_end() = 0;
  // A direct child of the root, complete with its subtree, when it closes.
  virtual void on_top_element(std::unique_ptr<XML_Node> element) = 0;
  // Text lying directly inside the root element (already unescaped).
  virtual void on_top_text(std::unique_ptr<XML_CDATA> text) = 0;
};

// Not thread-safe; one document at a time. The listener is not owned and must
// outlive the stream's parsing.
class XML_Stream {
 public:
  // Elements may nest this deep below the root; deeper documents are
  // rejected, which bounds every recursion over a parsed tree.
  static constexpr size_t k_max_depth = 1000;

  explicit XML_Stream(XML_Stream_Event_Listener* listener);
  ~XML_Stream();
  XML_Stream(const XML_Stream&) = delete;
  XML_Stream& operator=(const XML_Stream&) = delete;

  // Starts a new document: frees the parser and creates a fresh one, and
  // deletes what a parse that stopped half-way left open. False only when the
  // parser cannot be created.
  bool reset();
  // Feeds bytes. 0, or -1 when the parser rejects the content (or was never
  // created); after -1 only reset() makes the stream usable again. Once the
  // root element has closed, the rest of the input is accepted unexamined.
  int32_t parse(const char* data, size_t length, bool final);

  bool root_seen() const { return root_seen_; }
  bool document_ended() const { return document_ended_; }

 private:
  static void on_start(void* user, const char* name, const char** attributes);
  static void on_end(void* user, const char* name);
  static void on_characters(void* user, const char* data, int length);

  void start_element(const char* name, const char** attributes);
  void end_element();
  void characters(const char* data, int length);
  // Stops the parser after a failure inside a handler; the parse then fails.
  void abort();
  void discard_open_elements();

  XML_ParserStruct* parser_ = nullptr;
  XML_Stream_Event_Listener* listener_;
  // The direct child of the root being built: nobody else owns it until it
  // closes. open_elements_ points into it (bottom first), never owning.
  std::unique_ptr<XML_Node> pending_;
  std::vector<XML_Node*> open_elements_;
  bool root_seen_ = false;
  bool document_ended_ = false;
  bool failed_ = false;
};

}  // namespace qz::common
