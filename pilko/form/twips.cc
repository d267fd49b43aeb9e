/*
 * Converts between twips and pixels at one stored logical DPI, which comes from the widget's
 * screen, else the primary screen, else 96 when no screen exists.
 */
#include "pilko/form/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace qz::pilko::form {

Twips Twips::of_screen(const QWidget* widget) {
  QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return Twips(screen != nullptr ? screen->logicalDotsPerInch() : 96);
}

int Twips::to_pixels(int twips) const { return twips_to_pixels(twips, dpi_); }

int Twips::to_twips(int pixels) const { return pixels_to_twips(pixels, dpi_); }

}  // namespace qz::pilko::form
