/*
 * Turns stored TEXT and MTEXT values into the lines they show and breaks those lines to a width.
 * multi_line_text() strips MTEXT formatting and splits at paragraph codes. It then passes each
 * line through resolve_percent_codes(), the same step single_line_text() applies to its single
 * line. wrap_lines() measures with text_advance(), in text heights.
 */
#include "pilko/dxf/text_layout.h"

#include <cstring>

#include "pilko/dxf/geometry.h"
#include "pilko/dxf/text_codec.h"

namespace qz::pilko::dxf {
namespace {

// MTEXT codes whose argument runs to the next ';'.
constexpr char k_codes_with_argument[] = "fFHWQTACcp";
// MTEXT codes that switch something on or off and show nothing.
constexpr char k_switches[] = "LlOoKk";

}  // namespace

std::string resolve_percent_codes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t k = 0;
  while (k < text.size()) {
    // A "%%" with nothing after it is copied byte by byte. An unknown code copies one '%' and
    // moves on, so "%%x" comes out unchanged.
    if (text.compare(k, 2, "%%") != 0 || k + 2 >= text.size()) {
      out += text[k++];
      continue;
    }
    const char code = text[k + 2];
    switch (code) {
      case 'd':
      case 'D':
        append_utf8(0x00B0, &out);
        k += 3;
        break;
      case 'p':
      case 'P':
        append_utf8(0x00B1, &out);
        k += 3;
        break;
      case 'c':
      case 'C':
        append_utf8(0x2300, &out);
        k += 3;
        break;
      case '%':
        out += '%';
        k += 3;
        break;
      case 'u':
      case 'U':
      case 'o':
      case 'O':
        k += 3;
        break;
      default:
        // Three decimal digits give that code point: "%%176" gives U+00B0. Fewer than three leave
        // the text literal.
        if (code >= '0' && code <= '9' && k + 4 < text.size() && text[k + 3] >= '0' &&
            text[k + 3] <= '9' && text[k + 4] >= '0' && text[k + 4] <= '9') {
          const int n = (code - '0') * 100 + (text[k + 3] - '0') * 10 + (text[k + 4] - '0');
          append_utf8(static_cast<char32_t>(n), &out);
          k += 5;
        } else {
          out += text[k++];
        }
    }
  }
  return out;
}

std::vector<std::string> single_line_text(std::string_view text) {
  return {resolve_percent_codes(text)};
}

std::vector<std::string> multi_line_text(std::string_view text) {
  std::vector<std::string> lines(1);
  size_t k = 0;
  while (k < text.size()) {
    const char c = text[k];
    if (c == '{' || c == '}') {
      ++k;
      continue;
    }
    if (c == '\n') {
      lines.emplace_back();
      ++k;
      continue;
    }
    if (c != '\\' || k + 1 >= text.size()) {
      lines.back() += c;
      ++k;
      continue;
    }
    const char code = text[k + 1];
    k += 2;
    if (code == 'P' || code == 'X' || code == 'N') {
      lines.emplace_back();
    } else if (code == '~') {
      lines.back() += ' ';
    } else if (code == 'S') {
      // Stacked text "top^bottom;" (or '/' or '#'): shown as "top/bottom".
      const size_t end = text.find(';', k);
      std::string stacked(text.substr(k, end == std::string_view::npos ? end : end - k));
      for (char& s : stacked) {
        if (s == '^' || s == '#') s = '/';
      }
      lines.back() += stacked;
      k = end == std::string_view::npos ? text.size() : end + 1;
    } else if (code != '\0' && std::strchr(k_codes_with_argument, code) != nullptr) {
      const size_t end = text.find(';', k);
      k = end == std::string_view::npos ? text.size() : end + 1;
    } else if (code == '\0' || std::strchr(k_switches, code) == nullptr) {
      lines.back() += code;  // "\\", "\{", "\}" and codes we do not know
    }
  }
  for (std::string& line : lines) line = resolve_percent_codes(line);
  return lines;
}

std::vector<std::string> wrap_lines(const std::vector<std::string>& lines, double width) {
  std::vector<std::string> wrapped;
  for (const std::string& line : lines) {
    // Tokens: runs of blanks, words, and single wide characters (which may
    // break anywhere).
    std::vector<std::string> tokens;
    size_t at = 0;
    bool last_was_word = false;
    // Adjacent blanks merge into one token, and adjacent narrow characters into one word. A wide
    // character stands alone and ends the word before it, so the line can break between any two
    // wide characters.
    while (at < line.size()) {
      const size_t start = at;
      const char32_t c = next_code_point(line, &at);
      const std::string character = line.substr(start, at - start);
      const bool blank = c == ' ';
      const bool wide = !blank && text_advance(character) >= 1.0;
      const bool joins =
          !tokens.empty() && !wide && (blank ? tokens.back().front() == ' ' : last_was_word);
      if (joins) {
        tokens.back() += character;
      } else {
        tokens.push_back(character);
      }
      last_was_word = !blank && !wide;
    }
    std::string current;
    std::string blanks;  // held until the next token shows whether they break
    for (const std::string& token : tokens) {
      if (token.front() == ' ') {
        blanks += token;
        continue;
      }
      // Held blanks count toward the width. At a break they are dropped and the token starts the
      // next line. With current empty the token is taken whatever its width.
      if (!current.empty() && text_advance(current + blanks + token) > width) {
        wrapped.push_back(current);
        current = token;
      } else {
        current += blanks + token;
      }
      blanks.clear();
    }
    // Trailing blanks are kept, and an empty line yields one empty line.
    wrapped.push_back(current + blanks);
  }
  return wrapped;
}

}  // namespace qz::pilko::dxf
