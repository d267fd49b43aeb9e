// The one exception of the byte streams. Codecs catch it, write their own
// prefix and message() to the standard error stream and return their failure
// value, so it never leaves a codec.
//
// Deliberately not derived from std::exception: handlers that catch the
// standard hierarchy (worker threads, module boundaries) must not swallow a
// codec fault that the codec itself is meant to report.
#pragma once

#include <string>

namespace qz::common {

class Io_Exception {
 public:
  // The message reads kind + ":  " + detail (a colon and two spaces).
  Io_Exception(const std::string& kind, const std::string& detail);
  Io_Exception(const Io_Exception&) = default;
  Io_Exception& operator=(const Io_Exception&) = default;

  virtual ~Io_Exception();
  virtual const std::string& message() const;

 private:
  std::string message_;
};

// The kind and details raised by the streams.
inline constexpr const char k_io_error_kind[] = "IO Error";
inline constexpr const char k_read_io_failure[] = "Read Io failure";
inline constexpr const char k_write_io_failure[] = "Write Io failure";

}  // namespace qz::common
