/*
 * Converts text between the system ANSI code page and UTF-8 on Windows, with UTF-16 in between.
 * Each step first asks the Win32 call for the needed length and then converts into a buffer of
 * exactly that size. Any failure leaves the output empty.
 */
#include "common/platform/code_page.h"

#include <windows.h>

#include <climits>

namespace qz::common {
namespace {

bool to_wide(UINT code_page, std::string_view text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  // The Win32 calls take int lengths, so longer input is refused rather than cut short.
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(text.size());
  const int units = ::MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
  // Empty input has already returned, so zero here means the conversion failed.
  if (units <= 0) return false;
  out.resize(static_cast<size_t>(units));
  // The call succeeds only if the second pass writes exactly the measured count.
  return ::MultiByteToWideChar(code_page, 0, text.data(), length, out.data(), units) == units;
}

bool from_wide(UINT code_page, const wchar_t* text, size_t size, std::string& out) {
  out.clear();
  if (size == 0) return true;
  if (size > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(size);
  const int bytes = ::WideCharToMultiByte(code_page, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  out.resize(static_cast<size_t>(bytes));
  return ::WideCharToMultiByte(code_page, 0, text, length, out.data(), bytes, nullptr, nullptr) ==
         bytes;
}

bool convert(UINT from, UINT to, std::string_view text, std::string& out) {
  std::wstring wide;
  if (!to_wide(from, text, wide) || !from_wide(to, wide.data(), wide.size(), out)) {
    // The output is cleared so that a failure in the second step leaves no half-converted text.
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

bool ansi_to_utf8(std::string_view ansi, std::string& out) {
  return convert(CP_ACP, CP_UTF8, ansi, out);
}

bool utf8_to_ansi(std::string_view utf8, std::string& out) {
  return convert(CP_UTF8, CP_ACP, utf8, out);
}

std::string utf16_to_ansi(const std::u16string& text) {
  std::string out;
  // wchar_t is 16 bits on Windows, so the char16_t units pass as they are. On failure the result
  // is empty, just as for empty input.
  if (!from_wide(CP_ACP, reinterpret_cast<const wchar_t*>(text.data()), text.size(), out)) {
    out.clear();
  }
  return out;
}

}  // namespace qz::common
