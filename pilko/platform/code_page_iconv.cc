/*
 * Implements Code_Page with two iconv descriptors, one into UTF-8 and one out of it, opened
 * together and closed together in the destructor. Each call first resets its descriptor's shift
 * state, so a conversion does not depend on earlier calls.
 */
#include "pilko/platform/code_page.h"

#include <iconv.h>

#include <cerrno>

namespace qz::pilko::platform {
namespace {

const iconv_t k_no_converter = reinterpret_cast<iconv_t>(-1);
constexpr char k_replacement_utf8[] = "\xEF\xBF\xBD";

class Iconv_Code_Page final : public Code_Page {
 public:
  Iconv_Code_Page(iconv_t to_utf8, iconv_t from_utf8) : to_utf8_(to_utf8), from_utf8_(from_utf8) {}
  ~Iconv_Code_Page() override {
    iconv_close(to_utf8_);
    iconv_close(from_utf8_);
  }

  void append_utf8(std::string_view bytes, std::string* out) override {
    iconv(to_utf8_, nullptr, nullptr, nullptr, nullptr);
    // iconv takes a non-const input pointer, which it only advances; the bytes are not written.
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char buffer[256];
    while (in_left > 0) {
      char* o = buffer;
      size_t o_left = sizeof buffer;
      const size_t r = iconv(to_utf8_, &in, &in_left, &o, &o_left);
      // Output produced before an error or a full buffer is appended first, so no converted text
      // is lost.
      out->append(buffer, static_cast<size_t>(o - buffer));
      if (r == static_cast<size_t>(-1)) {
        // E2BIG only means the 256-byte buffer filled up; the loop appends it and goes on from
        // where iconv stopped.
        if (errno == E2BIG) continue;
        // A byte that does not convert (or an incomplete character at the
        // end): one replacement for it, then go on after it.
        *out += k_replacement_utf8;
        ++in;
        --in_left;
        iconv(to_utf8_, nullptr, nullptr, nullptr, nullptr);
      }
    }
  }

  bool append_character(std::string_view utf8, std::string* out) override {
    iconv(from_utf8_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char buffer[16];
    char* o = buffer;
    size_t o_left = sizeof buffer;
    // Success requires the whole UTF-8 text to be consumed; otherwise nothing is appended.
    if (iconv(from_utf8_, &in, &in_left, &o, &o_left) == static_cast<size_t>(-1) || in_left != 0) {
      return false;
    }
    out->append(buffer, static_cast<size_t>(o - buffer));
    return true;
  }

 private:
  iconv_t to_utf8_;
  iconv_t from_utf8_;
};

}  // namespace

std::unique_ptr<Code_Page> Code_Page::open(const std::string& charset) {
  iconv_t to_utf8 = iconv_open("UTF-8", charset.c_str());
  iconv_t from_utf8 = iconv_open(charset.c_str(), "UTF-8");
  // Both directions must exist; if only one opened, it is closed before null is returned.
  if (to_utf8 == k_no_converter || from_utf8 == k_no_converter) {
    if (to_utf8 != k_no_converter) iconv_close(to_utf8);
    if (from_utf8 != k_no_converter) iconv_close(from_utf8);
    return nullptr;
  }
  return std::make_unique<Iconv_Code_Page>(to_utf8, from_utf8);
}

}  // namespace qz::pilko::platform
