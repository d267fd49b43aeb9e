/*
 * Converts DXF text values between the file's encoding and UTF-8. Decoding first turns the bytes
 * into UTF-8, either through the platform code page or, for UTF-8 files and when no code page
 * opened, through a checking UTF-8 reader. Only then does it resolve the ASCII escapes "\U+",
 * "\M+" and "^". Encoding walks code points, writes control characters and carets as caret
 * escapes, and falls back to "\U+" units for what the code page cannot hold. The constructor fixes
 * the charset, the converter and the double-byte flag once, and split() relies on them to cut
 * encoded values only between tokens.
 */
#include "pilko/dxf/text_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "pilko/dxf/dxf_groups.h"
#include "pilko/platform/code_page.h"

namespace qz::pilko::dxf {
namespace {

constexpr char32_t k_replacement = 0xFFFD;
// The first version whose files are UTF-8 (AutoCAD 2007).
constexpr int k_first_utf8_version = 1021;
constexpr char k_default_charset[] = "CP1252";

std::string upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// $DWGCODEPAGE names as iconv knows them (the platform maps them further).
std::string charset_of(std::string_view code_page) {
  // Matching ignores case: "ansi_936" becomes "CP936", "DOS850" becomes "CP850" and "ISO8859-1"
  // becomes "ISO-8859-1".
  const std::string name = upper(code_page);
  if (name.empty()) return k_default_charset;
  if (starts_with(name, "ANSI_")) return "CP" + name.substr(5);
  if (starts_with(name, "DOS")) return "CP" + name.substr(3);
  if (starts_with(name, "ISO8859-")) return "ISO-8859-" + name.substr(8);
  if (name == "MAC-ROMAN") return "MACINTOSH";
  if (name == "KSC5601") return "CP949";
  return name;  // BIG5, GB2312, JOHAB, ...
}

// Compared after charset_of(), so "ANSI_936" arrives here as "CP936"; a match makes split() keep a
// lead byte of 0x81 or above together with its trail byte.
bool is_double_byte(const std::string& charset) {
  static const char* const k_charsets[] = {"CP932", "CP936",  "CP949", "CP950", "CP1361",
                                           "BIG5",  "GB2312", "GBK",   "JOHAB"};
  for (const char* c : k_charsets) {
    if (charset == c) return true;
  }
  return false;
}

// " AC1021 " gives 1021; a missing "AC", no digits, a non-digit or a value past about a million
// gives 0, which the constructor reads as a file that is not UTF-8.
int version_number(std::string_view version) {
  version = trim_blanks(version);
  if (version.size() < 3 || upper(version.substr(0, 2)) != "AC") return 0;
  int n = 0;
  for (char c : version.substr(2)) {
    if (c < '0' || c > '9' || n > 100000) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at text[at]; -1 when there are not four.
int hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (size_t k = at; k < at + 4; ++k) {
    const int digit = hex_value(text[k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The code pages of "\M+N" escapes.
const char* multibyte_charset(char n) {
  switch (n) {
    case '1':
      return "CP932";
    case '2':
      return "CP950";
    case '3':
      return "CP949";
    case '4':
      return "CP1361";
    case '5':
      return "CP936";
    default:
      return nullptr;
  }
}

// Resolves the escapes of text already in UTF-8.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t k = 0;
  while (k < text.size()) {
    const char c = text[k];
    // "\U+XXXX" is one UTF-16 unit of seven bytes. A high surrogate must be followed at once by an
    // upper-case "\U+" low surrogate: "\U+D83D\U+DE00" gives 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600. An unpaired surrogate becomes U+FFFD.
    if (c == '\\' && k + 2 < text.size() && text[k + 2] == '+' &&
        (text[k + 1] == 'U' || text[k + 1] == 'u')) {
      const int unit = hex4(text, k + 3);
      if (unit >= 0) {
        k += 7;
        char32_t code_point = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const int low =
              k + 7 <= text.size() && text.substr(k, 3) == "\\U+" ? hex4(text, k + 3) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                         (static_cast<char32_t>(low) - 0xDC00);
            k += 7;
          } else {
            code_point = k_replacement;
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          code_point = k_replacement;
        }
        append_utf8(code_point, &out);
        continue;
      }
    }
    // "\M+NXXXX" is eight bytes: N picks the code page and XXXX holds the two bytes, high byte
    // first. The converter is opened for each escape. An unknown N or bad hex leaves the text
    // literal.
    if (c == '\\' && k + 3 < text.size() && text[k + 2] == '+' &&
        (text[k + 1] == 'M' || text[k + 1] == 'm')) {
      const char* charset = multibyte_charset(text[k + 3]);
      const int code = hex4(text, k + 4);
      if (charset != nullptr && code >= 0) {
        const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        const std::unique_ptr<platform::Code_Page> converter = platform::Code_Page::open(charset);
        if (converter) {
          converter->append_utf8(std::string_view(bytes, 2), &out);
        } else {
          append_utf8(k_replacement, &out);
        }
        k += 8;
        continue;
      }
    }
    // "^ " is a caret, and a caret followed by '@' to '_' is that character minus 0x40: "^J" gives
    // 0x4A - 0x40, a line feed. "^@" is dropped. A caret before anything else stays literal.
    if (c == '^' && k + 1 < text.size()) {
      const char next = text[k + 1];
      if (next == ' ') {
        out += '^';
        k += 2;
        continue;
      }
      if (next >= '@' && next <= '_') {
        if (next != '@') out += static_cast<char>(next - '@');
        k += 2;
        continue;
      }
    }
    out += c;
    ++k;
  }
  return out;
}

void append_unit_escape(uint32_t unit, std::string* out) {
  static const char k_hex[] = "0123456789ABCDEF";
  *out += "\\U+";
  for (int shift = 12; shift >= 0; shift -= 4) *out += k_hex[(unit >> shift) & 0xF];
}

// Length in bytes of the escape or character that starts at encoded[at].
size_t token_length(const std::string& encoded, size_t at, bool utf8, bool double_byte) {
  const std::string_view rest = std::string_view(encoded).substr(at);
  // The same tests as unescape(), so a chunk never ends inside an escape; a caret always takes two
  // bytes, whatever follows it.
  if (rest.size() >= 7 && (rest.substr(0, 3) == "\\U+" || rest.substr(0, 3) == "\\u+") &&
      hex4(rest, 3) >= 0) {
    return 7;
  }
  if (rest.size() >= 8 && (rest.substr(0, 3) == "\\M+" || rest.substr(0, 3) == "\\m+") &&
      multibyte_charset(rest[3]) != nullptr && hex4(rest, 4) >= 0) {
    return 8;
  }
  if (rest.size() >= 2 && rest[0] == '^') return 2;
  const auto lead = static_cast<unsigned char>(rest[0]);
  size_t length = 1;
  // In UTF-8 the lead byte gives the length (0xE4 starts three bytes); stray continuation bytes
  // count as one. min() keeps a truncated sequence within the string.
  if (utf8) {
    length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  } else if (double_byte && lead >= 0x81) {
    length = 2;
  }
  return std::min(length, rest.size());
}

}  // namespace

// Values past U+10FFFF and surrogates become U+FFFD first. Then U+00B0, for example, gives 0xC0 |
// (0xB0 >> 6) = 0xC2 followed by 0x80 | 0x30 = 0xB0.
void append_utf8(char32_t code_point, std::string* out) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = k_replacement;
  }
  if (code_point < 0x80) {
    *out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out += static_cast<char>(0xC0 | (code_point >> 6));
    *out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out += static_cast<char>(0xE0 | (code_point >> 12));
    *out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code_point >> 18));
    *out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// *at must be below text.size(). Leads 0xC0, 0xC1 and 0xF5 and up, overlong forms (caught by
// minimum), surrogates and values past U+10FFFF give U+FFFD. A bad continuation byte is not
// consumed, so it is read again as a lead byte.
char32_t next_code_point(std::string_view text, size_t* at) {
  const auto lead = static_cast<unsigned char>(text[*at]);
  ++*at;
  if (lead < 0x80) return lead;
  size_t extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return k_replacement;
  }
  for (size_t k = 0; k < extra; ++k) {
    if (*at >= text.size()) return k_replacement;
    const auto c = static_cast<unsigned char>(text[*at]);
    if ((c & 0xC0) != 0x80) return k_replacement;
    value = (value << 6) | (c & 0x3F);
    ++*at;
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return k_replacement;
  }
  return value;
}

// From AC1021 on the code page is ignored. Otherwise CP1252 is tried when the named page fails to
// open; if that fails too, code_page_ stays null and append_decoded() reads the bytes as UTF-8.
Text_Codec::Text_Codec(std::string_view version, std::string_view code_page) {
  utf8_ = version_number(version) >= k_first_utf8_version;
  if (utf8_) {
    charset_ = "UTF-8";
    return;
  }
  charset_ = charset_of(code_page);
  code_page_ = platform::Code_Page::open(charset_);
  if (!code_page_) {
    charset_ = k_default_charset;
    code_page_ = platform::Code_Page::open(charset_);
  }
  double_byte_ = is_double_byte(charset_);
}

Text_Codec::~Text_Codec() = default;

void Text_Codec::append_decoded(std::string_view bytes, std::string* out) const {
  if (utf8_ || !code_page_) {
    size_t at = 0;
    while (at < bytes.size()) append_utf8(next_code_point(bytes, &at), out);
    return;
  }
  code_page_->append_utf8(bytes, out);
}

// Conversion must come first: the escapes are ASCII, and the UTF-8 that unescape() produces must
// not pass through the code page.
std::string Text_Codec::decode(std::string_view raw) const {
  std::string text;
  text.reserve(raw.size());
  append_decoded(raw, &text);
  return unescape(text);
}

std::string Text_Codec::encode(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const char32_t c = next_code_point(text, &at);
    // A line feed (0x0A) becomes "^J" ('@' + 0x0A), so the value never spans lines. A caret
    // becomes "^ " so that decode() does not read it as an escape.
    if (c < 0x20) {
      out += '^';
      out += static_cast<char>('@' + c);
      continue;
    }
    if (c == '^') {
      out += "^ ";
      continue;
    }
    if (utf8_ || c < 0x80) {
      append_utf8(c, &out);
      continue;
    }
    std::string utf8;
    append_utf8(c, &utf8);
    // Characters the converter cannot write become "\U+" units, and those past U+FFFF become a
    // pair: U+1F600 gives 0xD800 + (0xF600 >> 10) = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    const bool converted = code_page_ && code_page_->append_character(utf8, &out);
    if (!converted) {
      if (c >= 0x10000) {
        append_unit_escape(0xD800 + ((c - 0x10000) >> 10), &out);
        append_unit_escape(0xDC00 + ((c - 0x10000) & 0x3FF), &out);
      } else {
        append_unit_escape(c, &out);
      }
    }
  }
  return out;
}

std::vector<std::string> Text_Codec::split(const std::string& encoded, size_t limit) const {
  std::vector<std::string> chunks;
  std::string chunk;
  size_t at = 0;
  while (at < encoded.size()) {
    const size_t length = token_length(encoded, at, utf8_, double_byte_);
    // A chunk closes before a token that would take it past limit. A token longer than limit still
    // goes whole into an empty chunk, so that chunk exceeds limit.
    if (!chunk.empty() && chunk.size() + length > limit) {
      chunks.push_back(std::move(chunk));
      chunk.clear();
    }
    chunk.append(encoded, at, length);
    at += length;
  }
  // An empty value yields one empty chunk.
  if (!chunk.empty() || chunks.empty()) chunks.push_back(std::move(chunk));
  return chunks;
}

}  // namespace qz::pilko::dxf
