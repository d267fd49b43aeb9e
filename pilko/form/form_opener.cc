#include "pilko/form/form_opener.h"

#include <QApplication>
#include <QPointer>

#include "pilko/form/qt_application.h"
#include "pilko/form/tov_form.h"
#include "pilko/form/user_message.h"
#include "pilko/form_rules.h"
#include "pilko/mod_tov.h"
#include "pilko/platform/automation_error.h"

namespace qz::pilko::form {
namespace {

QPointer<TovForm>& the_form() {
  static QPointer<TovForm> form;
  return form;
}

}  // namespace

void show_tov_form() {
  ensure_application("the calculator");
  QPointer<TovForm>& form = the_form();
  if (form.isNull()) {
    auto* created = new TovForm();
    try {
      created->load();
    } catch (const platform::Automation_Error& e) {
      delete created;
      // A stored setting that does not convert: the caller gets the error,
      // and the user, who may never see the caller's output, is told too.
      show_user_message(k_text_settings_unreadable + e.description());
      throw;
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
