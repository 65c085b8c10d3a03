#pragma once
#include <QString>

// The dark application style set on the main window (every widget and dialog
// inherits it), the panel bar's own sheet and the issues button's sheet.
QString applicationStyleSheet();
QString navigationStyleSheet();
QString issuesButtonStyleSheet();
