/*
 * Implements Code_Page with the Windows conversion functions, after turning the charset name into
 * a Windows code page number. Every conversion passes through UTF-16: code page bytes go to wide
 * characters one character at a time and then to UTF-8. The reverse goes from UTF-8 to wide
 * characters and then to the code page.
 */
#include "pilko/platform/code_page.h"

#include <windows.h>

#include <cstdlib>

namespace qz::pilko::platform {
namespace {

constexpr char k_replacement_utf8[] = "\xEF\xBF\xBD";

// iconv's names of the code pages DXF files name, as Windows numbers them.
UINT code_page_of(const std::string& charset) {
  static const struct {
    const char* name;
    UINT code_page;
  } k_named[] = {
      {"MACINTOSH", 10000}, {"BIG5", 950}, {"GB2312", 936}, {"GBK", 936}, {"JOHAB", 1361},
  };
  for (const auto& n : k_named) {
    if (charset == n.name) return n.code_page;
  }
  // The rest of the name must be all decimal digits between 1 and 65535, so "CP" alone or "CP12x"
  // gives 0.
  const auto number = [&](size_t from) -> UINT {
    if (from >= charset.size()) return 0;
    char* end = nullptr;
    const unsigned long n = std::strtoul(charset.c_str() + from, &end, 10);
    return *end == '\0' && n > 0 && n < 65536 ? static_cast<UINT>(n) : 0;
  };
  if (charset.rfind("CP", 0) == 0) return number(2);
  // ISO-8859-n is Windows' code page 28590 + n.
  if (charset.rfind("ISO-8859-", 0) == 0) {
    const UINT n = number(9);
    // Example: "ISO-8859-2" gives 28592; a part number above 16 gives 0.
    return n > 0 && n <= 16 ? 28590 + n : 0;
  }
  return 0;
}

void append_wide_as_utf8(const wchar_t* wide, int count, std::string* out) {
  char buffer[16];
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, count, buffer, sizeof buffer, nullptr, nullptr);
  if (n > 0) out->append(buffer, static_cast<size_t>(n));
}

class Windows_Code_Page final : public Code_Page {
 public:
  explicit Windows_Code_Page(UINT code_page) : code_page_(code_page) {}

  // Character by character, so that one bad byte costs one replacement and
  // the rest still converts (as with iconv).
  void append_utf8(std::string_view bytes, std::string* out) override {
    size_t at = 0;
    while (at < bytes.size()) {
      size_t length = 1;
      // A lead byte takes the next byte with it, so a double-byte character converts as one unit;
      // any other byte is one character.
      if (IsDBCSLeadByteEx(code_page_, static_cast<BYTE>(bytes[at]))) length = 2;
      wchar_t wide[4];
      int n = 0;
      if (at + length <= bytes.size()) {
        // MB_ERR_INVALID_CHARS makes an invalid sequence fail instead of turning into a default
        // character.
        n = MultiByteToWideChar(code_page_, MB_ERR_INVALID_CHARS, bytes.data() + at,
                                static_cast<int>(length), wide, 4);
      }
      if (n > 0) {
        append_wide_as_utf8(wide, n, out);
        at += length;
      } else {
        *out += k_replacement_utf8;
        // Only one byte is skipped, so after a bad lead byte its second byte is tried again on its
        // own; a lead byte at the very end also comes here.
        ++at;
      }
    }
  }

  bool append_character(std::string_view utf8, std::string* out) override {
    wchar_t wide[4];
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), wide, 4);
    if (n <= 0) return false;
    char buffer[16];
    BOOL defaulted = FALSE;
    // WC_NO_BEST_FIT_CHARS and the defaulted flag refuse a character that the code page could only
    // approximate or replace with its default character.
    const int m = WideCharToMultiByte(code_page_, WC_NO_BEST_FIT_CHARS, wide, n, buffer,
                                      sizeof buffer, nullptr, &defaulted);
    if (m <= 0 || defaulted) return false;
    out->append(buffer, static_cast<size_t>(m));
    return true;
  }

 private:
  UINT code_page_;
};

}  // namespace

std::unique_ptr<Code_Page> Code_Page::open(const std::string& charset) {
  const UINT code_page = code_page_of(charset);
  CPINFO info{};
  // An unknown name, or a code page that GetCPInfo rejects, makes open return null.
  if (code_page == 0 || !GetCPInfo(code_page, &info)) return nullptr;
  return std::make_unique<Windows_Code_Page>(code_page);
}

}  // namespace qz::pilko::platform
