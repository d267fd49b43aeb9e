#include "common/io_exception.h"

namespace qz::common {

// Joins kind and detail into one stored message, returned by reference later.
Io_Exception::Io_Exception(const std::string& kind, const std::string& detail)
    : message_(kind + ":  " + detail) {}

Io_Exception::~Io_Exception() = default;

const std::string& Io_Exception::message() const { return message_; }

}  // namespace qz::common
