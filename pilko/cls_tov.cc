/*
 * Implements clsTov's drawing operations and its name-based dispatch. The operations reach the
 * drawing stored in modTov::gDraw through late-bound property and call requests. Each request is
 * wrapped in resume_next, so a failure leaves a default value instead of an exception. Picked
 * texts are reduced to their leading number text and joined with an operator into an expression
 * string. invoke resolves a member name to its Member index, checks the call kind and argument
 * count, runs call_member, and turns any thrown exception into a dispatch error code with an
 * exception record.
 */
#include "pilko/cls_tov.h"

#include <exception>
#include <new>
#include <vector>

#include "pilko/evaluator.h"
#include "pilko/ltov_ids.h"
#include "pilko/mod_tov.h"
#include "pilko/number_text.h"
#include "pilko/platform/ascii_text.h"
#include "pilko/platform/automation_error.h"

namespace qz::pilko {
namespace {

using platform::Automation_Error;
using platform::Object;
using platform::Variant;

// AutoCAD's class names of single-line and multi-line texts.
constexpr char k_single_line_text[] = "AcDbText";
constexpr char k_multi_line_text[] = "AcDbMText";
constexpr char k_selection_set[] = "TEXTSET";
// AutoCAD's crossing selection: inside or crossing the rectangle.
constexpr int32_t k_select_crossing = 1;

// Runs one statement of a drawing operation; a failure skips the rest of
// the statement and the operation goes on with the next one.
template <typename Statement>
void resume_next(Statement&& statement) {
  // Only std::exception and its derived types are swallowed; anything else still propagates to the
  // caller.
  try {
    statement();
  } catch (const std::exception&) {
  }
}

Object utility() { return Object::from(modTov::gDraw.property("Utility")); }

// Utility.GetEntity(entity out, picked point out, prompt); "Nothing" when
// the call fails or leaves no object.
Object pick_entity(const char* prompt) {
  Object entity;
  resume_next([&] {
    // The two empty Variants are the entity and point out-parameters; only the entity is read back
    // from args[0] after the call, and the picked point is ignored.
    std::vector<Variant> args{Variant(), Variant(), Variant(prompt)};
    utility().call("GetEntity", args);
    entity = Object::from(args[0]);
  });
  return entity;
}

bool is_text(const Object& entity) {
  // Stays false when ObjectName cannot be read, so such an entity is treated as not being a text.
  bool text = false;
  resume_next([&] {
    const std::string name = entity.property("ObjectName").to_text();
    text = name == k_single_line_text || name == k_multi_line_text;
  });
  return text;
}

std::string text_number(const Object& entity) {
  return leading_number_text(entity.property("TextString").to_text());
}

std::string two_entities(const char* first_prompt, const char* second_prompt, char op) {
  // Starts as "0" and is replaced only when both picks are texts and both numbers are read. A
  // non-text pick or a failed read therefore returns "0", while a failed pick returns "".
  std::string working = "0";
  const Object first = pick_entity(first_prompt);
  // Both prompts are shown before either result is checked, so the user is asked for the second
  // entity even after the first pick failed.
  const Object second = pick_entity(second_prompt);
  if (!first || !second) return "";
  const bool first_is_text = is_text(first);
  const bool second_is_text = is_text(second);
  if (first_is_text && second_is_text) {
    resume_next([&] {
      std::string a = text_number(first);
      std::string b = text_number(second);
      // Example: numbers "12" and "3.5" with '/' give "12/3.5"; nothing is evaluated here.
      working = a + op + b;
    });
  }
  return working;
}

std::string multi_entities(char op) {
  Object set;
  resume_next([&] {
    // Reuses the named selection set when Item finds it. If Item throws, set stays empty for the
    // Add below.
    set = Object::from(
        Object::from(modTov::gDraw.property("SelectionSets")).call("Item", {k_selection_set}));
  });
  if (!set) {
    resume_next([&] {
      set = Object::from(
          Object::from(modTov::gDraw.property("SelectionSets")).call("Add", {k_selection_set}));
    });
  }
  // Clearing is needed because an existing set is reused and would still hold the entities from an
  // earlier selection.
  resume_next([&] { set.call("Clear"); });
  Variant first_corner;
  Variant second_corner;
  resume_next([&] {
    first_corner = utility().call("GetPoint", {Variant::missing(), "请选择第一个角点"});
  });
  resume_next([&] {
    // GetCorner takes the first point as its base; if GetPoint failed, the empty first_corner is
    // passed on as it is.
    second_corner = utility().call("GetCorner", {first_corner, "请选择第二个角点"});
  });
  resume_next([&] { set.call("Select", {k_select_crossing, first_corner, second_corner}); });
  int32_t count = 0;
  resume_next([&] { count = set.property("Count").to_long(); });
  // The count includes non-text entities, so a window holding two lines and no texts passes this
  // test and the loop returns "".
  if (count < 2) return "";

  std::string text;
  // first records whether a number has been appended yet, so the operator goes only between
  // numbers: texts "2", "3", "4" with '*' give "2*3*4".
  bool first = true;
  for (int32_t i = 0; i < count; ++i) {
    Object entity;
    resume_next([&] { entity = Object::from(set.call("Item", {i})); });
    if (!entity || !is_text(entity)) continue;
    resume_next([&] {
      // text_number runs before anything is appended, so a text whose string cannot be read adds
      // neither an operator nor a number.
      std::string number = text_number(entity);
      if (!first) text += op;
      text += number;
      first = false;
    });
  }
  return text;
}

enum Member : size_t {
  k_let_draw_obj,
  k_show_tov_form,
  k_get_cad_text,
  k_modify_cad_text,
  k_multi_add,
  k_multi_multiply,
  k_fun_add,
  k_fun_subtract,
  k_fun_multiply,
  k_fun_division,
  k_evaluate_expr,
  k_member_count
};

// Ties the name table to the enum by count: adding a name without an enumerator, or the reverse,
// stops the build.
static_assert(sizeof clsTov::k_members / sizeof clsTov::k_members[0] == k_member_count);

size_t argument_count(size_t member) {
  // LetDrawObj, ModifyCADText and EvaluateExpr take one argument; every other member takes none.
  return member == k_let_draw_obj || member == k_modify_cad_text || member == k_evaluate_expr ? 1
                                                                                              : 0;
}

}  // namespace

clsTov* clsTov::create() { return new clsTov(); }

// Each instance counts toward the server's lifetime, and the destructor balances the count.
clsTov::clsTov() { platform::server_lifetime::object_created(); }

clsTov::~clsTov() { platform::server_lifetime::object_destroyed(); }

bool clsTov::has_interface(const platform::Guid& iid) const { return iid == k_iid_clsTov; }

void clsTov::LetDrawObj(const Object& Draw) { modTov::gDraw = Draw; }

void clsTov::ShowTovForm() {
  // form_opener is null when no form is available; the call then raises instead of silently doing
  // nothing.
  if (modTov::form_opener == nullptr) {
    throw Automation_Error(platform::k_err_invalid_call, k_project_name,
                           "The calculator form is not available in this build");
  }
  modTov::form_opener();
}

std::string clsTov::GetCADText() {
  std::string result;
  const Object entity = pick_entity("请选择数字");
  // An empty string marks a failed pick and a non-text pick alike. A failed read of the text also
  // yields "" through result.
  if (!entity || !is_text(entity)) return "";
  resume_next([&] { result = text_number(entity); });
  return result;
}

void clsTov::ModifyCADText(std::string& CADText) {
  const Object entity = pick_entity("请选择待修改数字");
  if (!entity || !is_text(entity)) return;
  // Writes CADText as the entity's whole text string. The argument itself is not changed, so the
  // write-back in call_member returns the same text.
  resume_next([&] { entity.set_property("TextString", Variant(CADText)); });
}

std::string clsTov::MultiAdd() { return multi_entities('+'); }

std::string clsTov::MultiMultiply() { return multi_entities('*'); }

std::string clsTov::FunAdd() { return two_entities("请选择被加数", "请选择加数", '+'); }

std::string clsTov::FunSubtract() { return two_entities("请选择被减数", "请选择减数", '-'); }

std::string clsTov::FunMultiply() { return two_entities("请选择被乘数", "请选择乘数", '*'); }

std::string clsTov::FunDivision() { return two_entities("请选择被除数", "请选择除数", '/'); }

double clsTov::EvaluateExpr(const std::string& expr) { return evaluate_expression(expr); }

Variant clsTov::call_member(size_t member, Variant* args) {
  switch (member) {
    case k_let_draw_obj:
      LetDrawObj(Object::from(args[0]));
      return {};
    case k_show_tov_form:
      ShowTovForm();
      return {};
    case k_get_cad_text:
      return GetCADText();
    case k_modify_cad_text: {
      std::string text = args[0].to_text();
      ModifyCADText(text);
      // Only a text argument is written back, emulating a by-reference string; an argument of any
      // other kind keeps its value and kind.
      if (args[0].kind() == Variant::Kind::text) args[0] = Variant(std::move(text));
      return {};
    }
    case k_multi_add:
      return MultiAdd();
    case k_multi_multiply:
      return MultiMultiply();
    case k_fun_add:
      return FunAdd();
    case k_fun_subtract:
      return FunSubtract();
    case k_fun_multiply:
      return FunMultiply();
    case k_fun_division:
      return FunDivision();
    default:
      // invoke has already limited member to below k_member_count, so only k_evaluate_expr reaches
      // this branch.
      return EvaluateExpr(args[0].to_text());
  }
}

platform::Hresult clsTov::invoke(std::string_view name, uint16_t kind, Variant* args, size_t count,
                                 Variant* result, platform::Exception_Info* error) {
  size_t member = 0;
  // A linear search over k_members that ignores case; the index found is the Member value.
  while (member < k_member_count && !platform::same_ignoring_case(name, k_members[member]))
    ++member;
  if (member == k_member_count) return platform::k_disp_e_member_not_found;
  // A call that is neither a method call nor a property get, such as a property put, is reported
  // as member not found.
  if ((kind & (platform::k_invoke_method | platform::k_invoke_get)) == 0) {
    return platform::k_disp_e_member_not_found;
  }
  if (count != argument_count(member) || (count > 0 && args == nullptr)) {
    return platform::k_disp_e_bad_param_count;
  }
  // A missing optional argument counts as no argument, so leaving out the one required argument is
  // a bad parameter count.
  if (count > 0 && args[0].is_missing()) return platform::k_disp_e_bad_param_count;
  try {
    Variant value = call_member(member, args);
    // result may be null when the caller discards the return value; the member still runs.
    if (result != nullptr) *result = std::move(value);
    return platform::k_s_ok;
  } catch (const Automation_Error& e) {
    // Automation errors keep their own number and source. bad_alloc is caught next and becomes
    // out-of-memory without a record. Other std::exceptions are reported with k_err_automation and
    // the project name.
    if (error != nullptr) *error = {e.number(), e.source(), e.description()};
    return platform::k_disp_e_exception;
  } catch (const std::bad_alloc&) {
    return platform::k_e_out_of_memory;
  } catch (const std::exception& e) {
    if (error != nullptr) {
      *error = {platform::k_err_automation, k_project_name, e.what()};
    }
    return platform::k_disp_e_exception;
  }
}

}  // namespace qz::pilko
