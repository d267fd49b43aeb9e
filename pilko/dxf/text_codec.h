// Text values of a DXF file to and from UTF-8.
//
// Files of AutoCAD 2007 and later (version AC1021 on) are UTF-8. Earlier
// files are in the code page named by the header variable $DWGCODEPAGE
// ("ANSI_1252", "ANSI_936", ...), with characters outside it written as
// "\U+XXXX" (UTF-16 units) or "\M+NXXXX" (a double-byte character of code
// page N). In every version a control character is written as "^" and a
// letter ("^J" for a line feed) and a caret as "^ ".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qz::pilko::platform {
class Code_Page;
}

namespace qz::pilko::dxf {

class Text_Codec {
 public:
  // `version` is $ACADVER ("AC1009" for R12, "" when absent), `code_page`
  // is $DWGCODEPAGE ("" when absent: ANSI_1252). An unknown code page is
  // read as ANSI_1252.
  Text_Codec(std::string_view version, std::string_view code_page);
  ~Text_Codec();
  Text_Codec(const Text_Codec&) = delete;
  Text_Codec& operator=(const Text_Codec&) = delete;

  bool utf8() const { return utf8_; }
  // The name of the file's code page ("CP1252"); "UTF-8" for UTF-8
  // files.
  const std::string& charset() const { return charset_; }

  // A value as written in the file, as UTF-8 text. Bytes that do not
  // decode become U+FFFD.
  std::string decode(std::string_view raw) const;
  // UTF-8 text as a value to write: never holds a line break, so it cannot
  // add groups to the file. Invalid UTF-8 becomes U+FFFD.
  std::string encode(std::string_view text) const;
  // Splits an encoded value into chunks of at most `limit` bytes (MTEXT
  // keeps 250 per group), never inside an escape ("\U+XXXX", "^J") or a
  // character of several bytes.
  std::vector<std::string> split(const std::string& encoded, size_t limit) const;

 private:
  void append_decoded(std::string_view bytes, std::string* out) const;

  bool utf8_ = false;
  bool double_byte_ = false;  // lead bytes 0x81 and up start a 2-byte character
  std::string charset_;
  // Null for UTF-8 files (and when no code page converts).
  std::unique_ptr<platform::Code_Page> code_page_;
};

// UTF-8 helpers.
void append_utf8(char32_t code_point, std::string* out);
// Next code point of `text` at *at (advanced); U+FFFD for a bad sequence.
char32_t next_code_point(std::string_view text, size_t* at);

}  // namespace qz::pilko::dxf
