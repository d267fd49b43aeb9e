// The value type of late-bound calls: empty, a missing optional argument,
// a boolean, a 32-bit integer, a double, a text (UTF-8), an object reference
// (possibly the null object "Nothing") or an array of doubles (AutoCAD points).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::pilko::platform {

class Dispatch;

class Variant {
 public:
  enum class Kind : uint8_t { empty, missing, boolean, integer, real, text, object, reals };

  Variant() = default;
  // An optional argument left out of a call.
  static Variant missing();
  explicit Variant(bool value);
  Variant(int32_t value);      // NOLINT: implicit like the platform's own values
  Variant(double value);       // NOLINT
  Variant(std::string value);  // NOLINT
  Variant(const char* value);  // NOLINT
  // Takes a new reference; a null pointer is the object "Nothing".
  Variant(Dispatch* object);            // NOLINT
  Variant(std::vector<double> values);  // NOLINT

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  Kind kind() const { return kind_; }
  bool is_empty() const { return kind_ == Kind::empty; }
  bool is_missing() const { return kind_ == Kind::missing; }

  // Coercions as the platform performs them; each raises Automation_Error
  // "Type mismatch" (or "Overflow") when the value does not convert.
  // Texts convert through the locale-aware conversion; true is -1.
  double to_double() const;
  // Rounded half to even, as the platform rounds to integers; "Overflow"
  // outside 32 bits (to_long) or 16 bits (to_integer).
  int32_t to_long() const;
  int16_t to_integer() const;
  bool to_bool() const;
  // Numbers give their number text; empty gives "".
  std::string to_text() const;
  // Borrowed object pointer; null for "Nothing". Type mismatch for a value
  // that is not an object reference (empty counts as "Nothing").
  Dispatch* to_object() const;
  const std::vector<double>& to_reals() const;

 private:
  void clear();

  Kind kind_ = Kind::empty;
  bool boolean_ = false;
  int32_t integer_ = 0;
  double real_ = 0;
  std::string text_;
  Dispatch* object_ = nullptr;
  std::vector<double> reals_;
};

}  // namespace qz::pilko::platform
