// Module-level state shared by every clsTov instance and by the calculator
// form. Everything here is used on the caller's thread only.
#pragma once

#include <cstdint>

#include "pilko/platform/object.h"

namespace qz::pilko {

class clsTov;

struct modTov {
  // The AutoCAD drawing given to LetDrawObj; every AutoCAD call goes
  // through it. Empty until set.
  static platform::Object gDraw;
  // Decimal places of displayed results, 0 to 8.
  static int16_t gDecNum;

  // gTov: the instance the form uses for its calls, created on first use.
  static clsTov& gTov();
  // Drops gTov (the form's instance), if any.
  static void release_gTov();

  // Shows the calculator form without blocking, creating it on first use.
  // Set by the library that carries the form; null in builds without it.
  // May raise Automation_Error (a setting that does not convert).
  using Form_Opener = void (*)();
  static Form_Opener form_opener;
};

}  // namespace qz::pilko
