/*
 * Tests Variant and Object: the reference counts of held dispatch objects, coercions between
 * numbers, text, booleans and objects, and how Object turns invoke result codes into
 * Automation_Error. Counted is a Dispatch_Object whose invoke answers a few fixed names, and it
 * sets a caller's flag when destroyed. error_number runs a callable and returns the number of the
 * Automation_Error it throws, or 0 if nothing is thrown.
 */
#include "pilko/platform/variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "pilko/platform/automation_error.h"
#include "pilko/platform/dispatch_object.h"
#include "pilko/platform/object.h"
#include "pilko/test_locale.h"

namespace qz::pilko::platform {
namespace {

// Counts references the way the platform does, and reports its end.
class Counted final : public Dispatch_Object {
 public:
  explicit Counted(bool* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { *destroyed_ = true; }
  // Reads the count through a balanced add_ref and release, which leaves it unchanged, and returns
  // what release reports.
  uint32_t references() {
    add_ref();
    return release();
  }
  Hresult invoke(std::string_view name, uint16_t kind, Variant* args, size_t count, Variant* result,
                 Exception_Info* error) override {
    if (name == "Fail") {
      *error = {1234, "Here", "it failed"};
      return k_disp_e_exception;
    }
    // Matches only a method call with exactly one argument; kind is tested as a bit mask.
    if (name == "Twice" && count == 1 && (kind & k_invoke_method)) {
      args[0] = args[0].to_double() * 2;  // by reference
      *result = "done";
      return k_s_ok;
    }
    // A failure code without exception info.
    if (name == "Odd") return k_e_fail;
    return k_disp_e_member_not_found;
  }

 private:
  bool* destroyed_;
};

int32_t error_number(const std::function<void()>& f) {
  try {
    f();
  } catch (const Automation_Error& e) {
    return e.number();
  }
  return 0;
}

TEST(Variant, HoldsCountedReferences) {
  bool destroyed = false;
  auto* object = new Counted(&destroyed);
  {
    Variant a(static_cast<Dispatch*>(object));
    // The object starts at 1 after new, and the Variant adds one.
    EXPECT_EQ(object->references(), 2u);
    Variant b = a;
    EXPECT_EQ(object->references(), 3u);
    Variant c = std::move(b);
    // A move hands over the reference, so the count does not change.
    EXPECT_EQ(object->references(), 3u);
    c = Variant(1);
    // Assigning a number releases the object c held.
    EXPECT_EQ(object->references(), 2u);
    Object o = Object::from(a);
    EXPECT_EQ(object->references(), 3u);
  }
  // Leaving the scope released a and o, leaving only the reference from new; the last release
  // destroys the object.
  EXPECT_EQ(object->references(), 1u);
  object->release();
  EXPECT_TRUE(destroyed);
}

TEST(Variant, Coercions) {
  test::Scoped_Number_Locale locale;
  // True converts to -1.
  EXPECT_EQ(Variant(true).to_double(), -1);
  EXPECT_EQ(Variant("2.5").to_double(), 2.5);
  EXPECT_EQ(Variant().to_double(), 0);
  EXPECT_EQ(Variant(2.5).to_long(), 2);
  // Halves round to even: 2.5 becomes 2, 3.5 becomes 4, -2.5 becomes -2.
  EXPECT_EQ(Variant(3.5).to_long(), 4);
  EXPECT_EQ(Variant(-2.5).to_long(), -2);
  EXPECT_EQ(Variant(0.125).to_text(), "0.125");
  EXPECT_EQ(Variant(int32_t{-7}).to_text(), "-7");
  EXPECT_EQ(Variant(false).to_text(), "False");
  EXPECT_TRUE(Variant("TRUE").to_bool());
  EXPECT_EQ(Variant().to_object(), nullptr);
  EXPECT_EQ(error_number([] { Variant("abc").to_double(); }), k_err_type_mismatch);
  EXPECT_EQ(error_number([] { Variant("1e999").to_double(); }), k_err_overflow);
  EXPECT_EQ(error_number([] { Variant(1e10).to_long(); }), k_err_overflow);
  EXPECT_EQ(error_number([] { Variant(1).to_object(); }), k_err_type_mismatch);
  EXPECT_EQ(error_number([] { Variant("x").to_reals(); }), k_err_type_mismatch);
  EXPECT_EQ(error_number([] {
              Variant(std::vector<double>{1, 2}).to_text();
            }),
            k_err_type_mismatch);
  // Under a comma-decimal locale, output uses ',' and parsing accepts it.
  test::Scoped_Number_Locale comma(',', '.');
  EXPECT_EQ(Variant(0.5).to_text(), "0,5");
  EXPECT_EQ(Variant("0,5").to_double(), 0.5);
}

TEST(Object, TurnsResultCodesIntoAutomationErrors) {
  bool destroyed = false;
  // adopt takes over the reference from new, so clearing o on the last line destroys the object.
  Object o = Object::adopt(new Counted(&destroyed));
  std::vector<Variant> args{Variant(21)};
  EXPECT_EQ(o.call("Twice", args).to_text(), "done");
  // Twice doubled 21 in place.
  EXPECT_EQ(args[0].to_double(), 42);
  try {
    o.call("Fail");
    FAIL();
  } catch (const Automation_Error& e) {
    EXPECT_EQ(e.number(), 1234);
    EXPECT_EQ(e.source(), "Here");
    EXPECT_EQ(e.description(), "it failed");
  }
  // Member-not-found becomes k_err_no_such_member.
  EXPECT_EQ(error_number([&] { o.property("Missing"); }), k_err_no_such_member);
  // An unrecognized failure code is passed through as the error number.
  EXPECT_EQ(error_number([&] { o.call("Odd"); }), k_e_fail);
  EXPECT_EQ(error_number([] { Object().call("Anything"); }), k_err_object_not_set);
  o = Object();
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace qz::pilko::platform
