/*
 * Defines the "nal" error category for this layer's own codes. message() names the two known codes
 * and numbers any other. default_error_condition() maps those two codes to the generic
 * connection_reset and operation_would_block conditions, so comparing them with those errc values
 * matches. Other values keep a condition in this category.
 */
#include "common/nal/nal_error.h"

#include <string>

namespace qz::common::nal {

namespace {

class Nal_Category : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "nal"; }

  std::string message(int value) const override {
    switch (value) {
      case k_error_connection_reset:
        return "connection reset";
      case k_error_would_block:
        return "operation would block";
      default:
        return "nal error " + std::to_string(value);
    }
  }

  boost::system::error_condition default_error_condition(int value) const noexcept override {
    switch (value) {
      case k_error_connection_reset:
        return boost::system::errc::make_error_condition(boost::system::errc::connection_reset);
      case k_error_would_block:
        return boost::system::errc::make_error_condition(
            boost::system::errc::operation_would_block);
      default:
        return boost::system::error_condition(value, *this);
    }
  }
};

}  // namespace

const boost::system::error_category& nal_category() {
  // A function-local static is built on the first call, so every code made here refers to this one
  // object.
  static const Nal_Category category;
  return category;
}

boost::system::error_code connection_reset_error() {
  return boost::system::error_code(k_error_connection_reset, nal_category());
}

}  // namespace qz::common::nal
