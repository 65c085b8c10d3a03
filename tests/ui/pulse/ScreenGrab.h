#pragma once
#include <string>

#include <QImage>

class QWidget;

namespace pulse_test {

// Saves what the X server shows as <test binary folder>/screenshots/<name>.png.
void saveScreen(const std::string& name);

// The screen's own pixels under the widget (not a fresh render), as RGB32.
QImage screenPixels(QWidget* w);

} // namespace pulse_test
