#include "pilko/form/form_opener.h"

#include <QApplication>
#include <QPointer>
#include <cstdlib>

#include "pilko/form/tov_form.h"
#include "pilko/ltov_ids.h"
#include "pilko/mod_tov.h"
#include "pilko/platform/automation_error.h"

namespace qz::pilko::form {
namespace {

QPointer<TovForm>& the_form() {
  static QPointer<TovForm> form;
  return form;
}

bool has_display() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

[[noreturn]] void raise(const char* description) {
  throw platform::Automation_Error(platform::k_err_invalid_call, k_project_name, description);
}

void ensure_application() {
  if (QCoreApplication::instance() != nullptr) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      raise("The process's Qt application cannot show windows");
    }
    return;
  }
  // Qt ends the process when it finds no display; say so instead.
  if (!has_display()) raise("No display to show the calculator on");
  // Lives as long as the process: the host may show the form again later.
  static int argc = 1;
  static char name[] = "pilko";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

}  // namespace

void show_tov_form() {
  ensure_application();
  QPointer<TovForm>& form = the_form();
  if (form.isNull()) {
    auto* created = new TovForm();
    try {
      created->load();
    } catch (...) {
      delete created;
      throw;
    }
    created->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the window saves its settings, also when the application
    // quits with the window still open.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, created,
                     [created] { created->close(); });
    form = created;
  }
  form->show();
  // Windows drawn off screen (pictures of the form) have nothing to raise.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    form->raise();
    form->activateWindow();
  }
}

TovForm* current_form() { return the_form().data(); }

void install() { modTov::form_opener = &show_tov_form; }

}  // namespace qz::pilko::form
