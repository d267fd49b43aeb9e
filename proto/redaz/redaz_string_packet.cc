#include "proto/redaz/redaz_string_packet.h"

#include <iostream>

#include "common/io_exception.h"
#include "common/memory_io.h"
#include "common/zip_archive.h"
#include "proto/redaz/redaz_zip.h"

namespace qz::proto::redaz {

using common::Io_Exception;
using common::Memory_Block;
using common::Memory_Io;

namespace {

bool is_string_format(uint16_t format) {
  return format >= k_format_string && format <= k_format_json_crypt;
}

}  // namespace

Redaz_String_Packet::Redaz_String_Packet(uint16_t format) : Redaz_Packet(format) {
  text_.make_empty();
}

Redaz_String_Packet::~Redaz_String_Packet() { text_.release(); }

bool Redaz_String_Packet::set_text(std::string_view text) {
  return set_text(text.data(), text.size());
}

bool Redaz_String_Packet::set_text(const char* bytes, size_t n) {
  text_.end = text_.start;
  if (!text_.append(bytes, n)) return false;
  return terminate_text();
}

bool Redaz_String_Packet::terminate_text() {
  // One byte more than the text, for the zero byte readers may rely on.
  if (!text_.append("", 1)) {
    text_.release();
    return false;
  }
  --text_.end;
  return true;
}

int32_t Redaz_String_Packet::to_mb(Memory_Block& out, int32_t keep) {
  if (keep < 0) return -1;
  out.end = out.start;
  if (!is_string_format(format_)) {
    std::cerr << "Redaz_String_Packet::to_mb: unknown type = " << format_ << std::endl;
    return -1;
  }
  try {
    Memory_Io io(&out);
    io.write_exact(k_magic, sizeof k_magic);
    io.write_u16(format_);
    io.write_u32(0);
    if (is_zipped_format(format_)) {
      io.write_u32(0);
      io.write_u32(0);
      // Sending the header alone would lose the text without a word.
      const int32_t archive = zip_payload(text_.start, static_cast<size_t>(text_.size()), &out);
      if (archive < 0) {
        std::cerr << "Redaz_String_Packet::to_mb: error: cannot archive the text: "
                  << common::zip_error_text(archive) << std::endl;
        out.end = out.start;
        return -1;
      }
    } else {
      io.write_exact(text_.start, text_.size());
    }
    io.seek(k_size_offset, 0);
    io.write_u32(static_cast<uint32_t>(out.size()));
    // The zero byte after the data, for readers that take it as text.
    if (!out.append("", 1)) throw Io_Exception(common::k_io_error_kind, common::k_write_io_failure);
    --out.end;
  } catch (const Io_Exception& e) {
    std::cerr << "Redaz_String_Packet::to_mb: error: " << e.message() << std::endl;
    out.end = out.start;
    return -1;
  }
  size_ = out.size();
  return out.size();
}

int32_t Redaz_String_Packet::from_mb(const char* bytes, int32_t length, uint32_t) {
  // A header alone is a packet with an empty text: we send those, so we
  // read them.
  if (length < k_header_size || !has_magic(bytes, length)) return -1;
  try {
    Memory_Io header(bytes + k_format_offset, length - k_format_offset);
    const uint16_t format = header.read_u16();
    const uint32_t size = header.read_u32();
    if (static_cast<uint32_t>(length) < size || size < static_cast<uint32_t>(k_header_size) ||
        !is_string_format(format)) {
      return -1;
    }
    const int32_t body = static_cast<int32_t>(size) - k_header_size;
    if (is_zipped_format(format)) {
      Memory_Io words(bytes + k_header_size, body);
      words.read_u32();
      const uint32_t password_flag = words.read_u32();
      // The archive proper starts after the two words. It is not handed over
      // with them in front: the end record of a Zip64 archive (Info-ZIP makes
      // one for a payload read from a pipe) gives absolute offsets, which
      // bytes before the archive would put off.
      if (unzip_payload(bytes + k_archive_offset, size - k_archive_offset, password_flag == 0,
                        &text_) < 0) {
        text_.end = text_.start;
      }
      if (!terminate_text()) return -1;
    } else if (!set_text(bytes + k_header_size, static_cast<size_t>(body))) {
      return -1;
    }
    format_ = format;
    size_ = static_cast<int32_t>(size);
    return 0;
  } catch (const Io_Exception& e) {
    std::cerr << e.message() << std::endl;
    return -1;
  }
}

std::string Redaz_String_Packet::to_string(int32_t) {
  std::string text = format_text(format_);
  text += ",size = ";
  text += std::to_string(size_);
  text += ", data = ";
  text += this->text();
  return text;
}

}  // namespace qz::proto::redaz
