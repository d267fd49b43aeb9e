// What a text entity shows, as opposed to what it stores: the lines of a
// single-line text with its "%%" control codes resolved, and the lines of
// a multi-line text without its formatting codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz::pilko::dxf {

// "%%d" degree, "%%p" plus-minus, "%%c" diameter, "%%%" percent, "%%nnn"
// the character nnn; "%%u" and "%%o" (underline, overline) are dropped.
std::string resolve_percent_codes(std::string_view text);

// The shown lines of a TEXT value: one line.
std::vector<std::string> single_line_text(std::string_view text);

// The shown lines of an MTEXT value: "\P" breaks lines, "{...}" groups and
// codes such as "\fArial|b0;" or "\H2.5x;" show nothing, "\S1^2;" shows
// "1/2", "\\", "\{" and "\}" show the character.
std::vector<std::string> multi_line_text(std::string_view text);

// `lines` broken so that none is wider than `width` (in text heights, see
// text_advance()): after blanks where possible, otherwise between
// characters; blanks at a break are dropped. A word wider than `width`
// stays whole on its line.
std::vector<std::string> wrap_lines(const std::vector<std::string>& lines, double width);

}  // namespace qz::pilko::dxf
