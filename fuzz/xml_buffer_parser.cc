// Any bytes through the buffer parser, then both renderings of what it built.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/xml/xml_buffer_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::common::XML_Buffer_Parser parser;
  if (parser.parse_buffer(reinterpret_cast<const char*>(data), size) != 0) return 0;
  if (parser.root() == nullptr) return 0;
  const std::string compact = parser.root()->to_string();
  // The compact rendering of a parsed tree parses again.
  qz::common::XML_Buffer_Parser again;
  if (again.parse_buffer(compact.data(), compact.size()) != 0 || again.root() == nullptr) {
    __builtin_trap();
  }
  static std::FILE* sink = std::fopen("/dev/null", "wb");
  if (sink != nullptr) parser.root()->write(sink, 0);
  return 0;
}
