#include "common/xml/xml_stream.h"

#include <expat.h>

#include <climits>
#include <new>

namespace qz::common {

XML_Stream_Event_Listener::~XML_Stream_Event_Listener() = default;

XML_Stream::XML_Stream(XML_Stream_Event_Listener* listener) : listener_(listener) {}

XML_Stream::~XML_Stream() {
  discard_open_elements();
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

bool XML_Stream::reset() {
  if (parser_ != nullptr) {
    XML_ParserFree(parser_);
    parser_ = nullptr;
  }
  root_seen_ = false;
  document_ended_ = false;
  failed_ = false;
  discard_open_elements();
  parser_ = XML_ParserCreate(nullptr);
  if (parser_ == nullptr) return false;
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &XML_Stream::on_start, &XML_Stream::on_end);
  XML_SetCharacterDataHandler(parser_, &XML_Stream::on_characters);
  return true;
}

int32_t XML_Stream::parse(const char* data, size_t length, bool final) {
  if (parser_ == nullptr || failed_) return -1;
  // Once the root has closed the document is complete: what follows it is
  // not looked at (the parser was suspended at the root's end tag).
  if (document_ended_) return 0;
  // expat takes an int length: larger inputs go in pieces.
  do {
    const size_t piece =
        length > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : length;
    const bool last = piece == length;
    const XML_Status status = XML_Parse(parser_, data, static_cast<int>(piece), last && final);
    if (failed_ || (status != XML_STATUS_OK && status != XML_STATUS_SUSPENDED)) {
      failed_ = true;
      return -1;
    }
    if (document_ended_) return 0;
    data += piece;
    length -= piece;
  } while (length > 0);
  return 0;
}

// Handlers run inside expat's C code: nothing may propagate out of them, so a
// failure (memory exhausted, listener error) stops the parser instead.

void XML_Stream::on_start(void* user, const char* name, const char** attributes) {
  auto* stream = static_cast<XML_Stream*>(user);
  try {
    stream->start_element(name, attributes);
  } catch (...) {
    stream->abort();
  }
}

void XML_Stream::on_end(void* user, const char*) {
  auto* stream = static_cast<XML_Stream*>(user);
  try {
    stream->end_element();
  } catch (...) {
    stream->abort();
  }
}

void XML_Stream::on_characters(void* user, const char* data, int length) {
  auto* stream = static_cast<XML_Stream*>(user);
  try {
    stream->characters(data, length);
  } catch (...) {
    stream->abort();
  }
}

void XML_Stream::start_element(const char* name, const char** attributes) {
  if (!root_seen_) {
    root_seen_ = true;
    listener_->on_root(std::make_unique<XML_Node>(name, attributes));
    return;
  }
  if (open_elements_.size() >= k_max_depth) {
    abort();
    return;
  }
  if (open_elements_.empty()) {
    // A direct child of the root stays free-standing until it closes.
    pending_ = std::make_unique<XML_Node>(name, attributes);
    open_elements_.push_back(pending_.get());
    return;
  }
  open_elements_.push_back(open_elements_.back()->create_child(name, attributes));
}

void XML_Stream::end_element() {
  if (open_elements_.empty()) {
    listener_->on_document_end();
    document_ended_ = true;
    XML_StopParser(parser_, XML_TRUE);
    return;
  }
  open_elements_.pop_back();
  if (open_elements_.empty()) listener_->on_top_element(std::move(pending_));
}

void XML_Stream::characters(const char* data, int length) {
  if (length <= 0) return;
  if (!open_elements_.empty()) {
    open_elements_.back()->append_text(data, static_cast<size_t>(length));
    return;
  }
  listener_->on_top_text(
      std::make_unique<XML_CDATA>(xml_unescape(data, static_cast<size_t>(length))));
}

void XML_Stream::abort() {
  failed_ = true;
  if (parser_ != nullptr) XML_StopParser(parser_, XML_FALSE);
}

void XML_Stream::discard_open_elements() {
  // The bottom element holds every other open element in its subtree.
  open_elements_.clear();
  pending_.reset();
}

}  // namespace qz::common
