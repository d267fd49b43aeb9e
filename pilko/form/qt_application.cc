#include "pilko/form/qt_application.h"

#include <QApplication>
#include <cstdlib>

#include "pilko/ltov_ids.h"
#include "pilko/platform/automation_error.h"

namespace qz::pilko::form {
namespace {

bool has_display() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

[[noreturn]] void raise(const std::string& description) {
  throw platform::Automation_Error(platform::k_err_invalid_call, k_project_name, description);
}

}  // namespace

void ensure_application(const std::string& what) {
  if (QCoreApplication::instance() != nullptr) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      raise("The process's Qt application cannot show windows");
    }
    return;
  }
  // Qt ends the process when it finds no display; say so instead.
  if (!has_display()) raise("No display to show " + what + " on");
  // Lives as long as the process: the host may show windows again later.
  static int argc = 1;
  static char name[] = "pilko";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

}  // namespace qz::pilko::form
