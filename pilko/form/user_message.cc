/*
 * Shows messages through an installed callback when one is set, and otherwise through a blocking
 * warning box. The box is skipped when Qt has no application object or its platform draws
 * offscreen or to no screen.
 */
#include "pilko/form/user_message.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace qz::pilko::form {
namespace {

constexpr char k_title[] = "Pilko";

std::function<void(const std::string&)>& installed_box() {
  // A function-local static is built on first use, so the callback starts empty until
  // set_user_message_box installs one.
  static std::function<void(const std::string&)> box;
  return box;
}

void default_box(const std::string& text) {
  if (!has_visible_display()) return;
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(k_title), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace

void show_user_message(const std::string& text) {
  if (installed_box()) {
    installed_box()(text);
  } else {
    default_box(text);
  }
}

void set_user_message_box(std::function<void(const std::string&)> box) {
  installed_box() = std::move(box);
}

bool has_visible_display() {
  // Without an application object there is no platform name to ask, so no display is assumed.
  if (QGuiApplication::instance() == nullptr) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace qz::pilko::form
