// Conversion between a legacy code page and UTF-8, one character at a
// time where it matters: DXF files before AutoCAD 2007 are in the code page
// their header names.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qz::pilko::platform {

class Code_Page {
 public:
  // A converter for `charset` (iconv names: "CP1252", "CP936", "BIG5",
  // "ISO-8859-2", "MACINTOSH", ...); null when the system does not know it.
  static std::unique_ptr<Code_Page> open(const std::string& charset);
  virtual ~Code_Page() = default;

  // Appends `bytes` as UTF-8; each byte that does not convert (or an
  // incomplete character at the end) becomes one U+FFFD.
  virtual void append_utf8(std::string_view bytes, std::string* out) = 0;
  // Appends the code page's bytes for one character given as UTF-8; false
  // (and nothing appended) when the code page has no such character.
  virtual bool append_character(std::string_view utf8, std::string* out) = 0;
};

}  // namespace qz::pilko::platform
