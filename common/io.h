// A random-access byte stream with big-endian typed accessors and
// length-prefixed strings: every packet codec reads and writes its wire bytes
// through it.
//
// An implementation supplies read, write, seek, tell and size; everything
// else is built on them here. The typed accessors and the string operations
// go through read_exact / write_exact, so they either transfer every byte or
// raise Io_Exception (with the position advanced by what was transferred).
// read and write themselves never raise.
//
// A stream belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "common/io_exception.h"

namespace qz::common {

class Io {
 public:
  Io() = default;
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  // Copies up to count bytes from the position and advances it. Returns the
  // number copied (0 at the end of the data), or -1 when the stream has no
  // storage.
  virtual int32_t read(void* buffer, int32_t count) = 0;
  // Writes count bytes at the position. Returns count, or -1 (read-only
  // stream, out of memory).
  virtual int32_t write(const void* bytes, int32_t count) = 0;
  // Moves the position and returns it. Origin 1 counts from the end of the
  // data, origin 2 from the current position, anything else (0 is used) from
  // the start. The result is clamped to the data.
  virtual int64_t seek(int64_t offset, int32_t origin) = 0;
  virtual int64_t tell() = 0;
  // Data length.
  virtual int64_t size() = 0;

  virtual bool eof();
  virtual uint8_t read_u8();
  virtual uint16_t read_u16();
  virtual uint32_t read_u32();
  virtual uint64_t read_u64();
  virtual void write_u8(uint8_t value);
  virtual void write_u16(uint16_t value);
  virtual void write_u32(uint32_t value);
  virtual void write_u64(uint64_t value);

  // A u32 length, then that many bytes; a length beyond the rest of the
  // stream is cut to the rest. Bytes starting with the UTF-8 byte-order mark
  // EF BB BF lose the mark and, when `utf8` is true, are converted from UTF-8
  // to the ANSI code page (empty text when that fails); bytes without the mark
  // set `utf8` to false. An empty string leaves `utf8` alone. The text ends at
  // its first zero byte.
  virtual std::string read_string(bool& utf8);
  // With `utf8` true and a non-empty text: the text converted from the ANSI
  // code page to UTF-8, prefixed by its length + 3 and the mark. Otherwise
  // (or when the conversion yields nothing) the length and the bytes as they
  // are.
  virtual void write_string(const std::string& text, bool utf8);

  // read / write that raise Io_Exception unless exactly count bytes moved.
  virtual int32_t read_exact(void* buffer, int32_t count);
  virtual int32_t write_exact(const void* bytes, int32_t count);

  virtual ~Io();
};

}  // namespace qz::common
