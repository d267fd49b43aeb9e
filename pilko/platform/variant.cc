/*
 * Stores each kind of Variant in its own field, next to a kind_ tag that says which field is
 * meaningful. Copying adds a reference to the held object. Moving hands that reference over and
 * leaves the source empty, and clear releases it. The coercions switch on kind_ and throw
 * Automation_Error through raise when a value does not convert.
 */
#include "pilko/platform/variant.h"

#include <cmath>
#include <limits>
#include <utility>

#include "pilko/platform/ascii_text.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/dispatch.h"
#include "pilko/platform/number_conversion.h"

namespace qz::pilko::platform {
namespace {

[[noreturn]] void raise(int32_t number) {
  throw Automation_Error::runtime(number, k_runtime_source);
}

}  // namespace

Variant Variant::missing() {
  Variant v;
  v.kind_ = Kind::missing;
  return v;
}

Variant::Variant(bool value) : kind_(Kind::boolean), boolean_(value) {}
Variant::Variant(int32_t value) : kind_(Kind::integer), integer_(value) {}
Variant::Variant(double value) : kind_(Kind::real), real_(value) {}
Variant::Variant(std::string value) : kind_(Kind::text), text_(std::move(value)) {}
// A null char pointer becomes the empty text, not "Nothing".
Variant::Variant(const char* value) : kind_(Kind::text), text_(value != nullptr ? value : "") {}
Variant::Variant(Dispatch* object) : kind_(Kind::object), object_(object) {
  if (object_ != nullptr) object_->add_ref();
}
Variant::Variant(std::vector<double> values) : kind_(Kind::reals), reals_(std::move(values)) {}

// All fields are copied whatever kind_ is, including the inactive ones.
Variant::Variant(const Variant& other)
    : kind_(other.kind_),
      boolean_(other.boolean_),
      integer_(other.integer_),
      real_(other.real_),
      text_(other.text_),
      object_(other.object_),
      reals_(other.reals_) {
  if (object_ != nullptr) object_->add_ref();
}

// The source is left empty and holding no object, so its destructor releases nothing.
Variant::Variant(Variant&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::empty)),
      boolean_(other.boolean_),
      integer_(other.integer_),
      real_(other.real_),
      text_(std::move(other.text_)),
      object_(std::exchange(other.object_, nullptr)),
      reals_(std::move(other.reals_)) {}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // The copy takes its reference before the move clears the old one. Assigning a Variant that
    // holds the same object therefore never drops that object's count to zero in between.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    clear();
    kind_ = std::exchange(other.kind_, Kind::empty);
    boolean_ = other.boolean_;
    integer_ = other.integer_;
    real_ = other.real_;
    text_ = std::move(other.text_);
    object_ = std::exchange(other.object_, nullptr);
    reals_ = std::move(other.reals_);
  }
  return *this;
}

Variant::~Variant() { clear(); }

void Variant::clear() {
  // The release may run arbitrary code of the object; detach first.
  Dispatch* object = std::exchange(object_, nullptr);
  kind_ = Kind::empty;
  text_.clear();
  reals_.clear();
  if (object != nullptr) object->release();
}

double Variant::to_double() const {
  switch (kind_) {
    case Kind::empty:
      return 0;
    case Kind::boolean:
      // True converts to -1, as the platform counts it.
      return boolean_ ? -1 : 0;
    case Kind::integer:
      return integer_;
    case Kind::real:
      return real_;
    case Kind::text: {
      const Number_Conversion conversion = text_to_double(text_);
      // The conversion's own error number is raised, for example a type mismatch or an overflow,
      // depending on the text.
      if (conversion.error != 0) raise(conversion.error);
      return conversion.value;
    }
    // Missing values, objects and arrays of doubles do not convert to numbers.
    default:
      raise(k_err_type_mismatch);
  }
}

int32_t Variant::to_long() const {
  // Integers are returned directly, without a round trip through double.
  if (kind_ == Kind::integer) return integer_;
  // nearbyint follows the current rounding mode, which by default rounds half to even: 2.5 gives 2
  // and 3.5 gives 4.
  const double rounded = std::nearbyint(to_double());
  // The range test is written negated, so NaN also fails it and raises "Overflow".
  if (!(rounded >= std::numeric_limits<int32_t>::min() &&
        rounded <= std::numeric_limits<int32_t>::max())) {
    raise(k_err_overflow);
  }
  return static_cast<int32_t>(rounded);
}

int16_t Variant::to_integer() const {
  // For example, 32767.5 rounds to 32768, which is outside 16 bits and raises "Overflow".
  const double rounded = std::nearbyint(to_double());
  if (!(rounded >= std::numeric_limits<int16_t>::min() &&
        rounded <= std::numeric_limits<int16_t>::max())) {
    raise(k_err_overflow);
  }
  return static_cast<int16_t>(rounded);
}

bool Variant::to_bool() const {
  if (kind_ == Kind::boolean) return boolean_;
  if (kind_ == Kind::text) {
    // "true" and "false" are matched without regard to letter case. Any other text, such as "yes",
    // goes through the numeric conversion.
    if (same_ignoring_case(text_, "true")) return true;
    if (same_ignoring_case(text_, "false")) return false;
  }
  // Empty gives 0 and therefore false.
  return to_double() != 0;
}

std::string Variant::to_text() const {
  switch (kind_) {
    case Kind::empty:
      return "";
    case Kind::boolean:
      return boolean_ ? "True" : "False";
    case Kind::integer:
      return std::to_string(integer_);
    case Kind::real:
      return double_to_text(real_);
    case Kind::text:
      return text_;
    // Missing values, objects and arrays of doubles have no text form.
    default:
      raise(k_err_type_mismatch);
  }
}

Dispatch* Variant::to_object() const {
  // The pointer is borrowed: no reference is added.
  if (kind_ == Kind::object) return object_;
  if (kind_ == Kind::empty) return nullptr;
  raise(k_err_type_mismatch);
}

const std::vector<double>& Variant::to_reals() const {
  // Only a real array converts. Even an empty Variant raises a type mismatch here.
  if (kind_ != Kind::reals) raise(k_err_type_mismatch);
  return reals_;
}

}  // namespace qz::pilko::platform
