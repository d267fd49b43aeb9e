#include "pilko/mod_tov.h"

#include "pilko/cls_tov.h"

namespace qz::pilko {
namespace {

// Held as a counted reference; kept until release_gTov() or process exit.
clsTov* g_tov = nullptr;

}  // namespace

platform::Object modTov::gDraw;
int16_t modTov::gDecNum = 2;
modTov::Form_Opener modTov::form_opener = nullptr;

clsTov& modTov::gTov() {
  if (g_tov == nullptr) g_tov = clsTov::create();
  return *g_tov;
}

void modTov::release_gTov() {
  clsTov* tov = g_tov;
  g_tov = nullptr;
  if (tov != nullptr) tov->release();
}

}  // namespace qz::pilko
