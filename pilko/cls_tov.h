// clsTov, the component's one creatable class: arithmetic on the numbers
// written in AutoCAD drawing texts.
//
// Drawing operations ask the user to pick entities through the drawing
// given to LetDrawObj (modTov::gDraw), calling AutoCAD's members by name.
// They never raise: a failing AutoCAD call (Esc, nothing picked, no
// drawing) is passed over, and the result shows it as "" (or "0" for a
// two-entity operation whose picks are not both texts). EvaluateExpr raises
// Automation_Error. All calls are synchronous, on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pilko/platform/dispatch_object.h"
#include "pilko/platform/object.h"

namespace qz::pilko {

class clsTov final : public platform::Dispatch_Object {
 public:
  // A new instance holding one reference (the caller's).
  static clsTov* create();

  // The members in their dispatch order (dispatch id = index + 1).
  static constexpr const char* k_members[] = {
      "LetDrawObj", "ShowTovForm", "GetCADText",  "ModifyCADText", "MultiAdd",    "MultiMultiply",
      "FunAdd",     "FunSubtract", "FunMultiply", "FunDivision",   "EvaluateExpr"};

  // Stores `Draw` (may be "Nothing") as the drawing of every instance.
  void LetDrawObj(const platform::Object& Draw);
  // Shows the calculator form, creating it on first use; does not block.
  void ShowTovForm();
  // The number text of a picked text's leading number; "" otherwise.
  std::string GetCADText();
  // Writes CADText unchanged into a picked text entity.
  void ModifyCADText(std::string& CADText);
  // The number texts of the texts inside a picked window, joined by "+"
  // or "*"; "" when the window holds fewer than 2 entities.
  std::string MultiAdd();
  std::string MultiMultiply();
  // Two picked texts joined by the operator.
  std::string FunAdd();
  std::string FunSubtract();
  std::string FunMultiply();
  std::string FunDivision();
  double EvaluateExpr(const std::string& expr);

  platform::Hresult invoke(std::string_view name, uint16_t kind, platform::Variant* args,
                           size_t count, platform::Variant* result,
                           platform::Exception_Info* error) override;

 protected:
  bool has_interface(const platform::Guid& iid) const override;

 private:
  clsTov();
  ~clsTov() override;

  platform::Variant call_member(size_t member, platform::Variant* args);
};

}  // namespace qz::pilko
