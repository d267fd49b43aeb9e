#include "pilko/form/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace qz::pilko::form {

namespace {
constexpr double k_twips_per_inch = 1440;
}  // namespace

Twips Twips::of_screen(const QWidget* widget) {
  QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return Twips(screen != nullptr ? screen->logicalDotsPerInch() : 96);
}

int Twips::to_pixels(int twips) const {
  return static_cast<int>(std::lround(twips * dpi_ / k_twips_per_inch));
}

int Twips::to_twips(int pixels) const {
  return static_cast<int>(std::lround(pixels * k_twips_per_inch / dpi_));
}

}  // namespace qz::pilko::form
