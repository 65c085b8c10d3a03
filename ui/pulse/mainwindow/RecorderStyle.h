#pragma once
#include <QString>

// The dark application style set on the main window (every widget and dialog
// inherits it), the panel bar's own sheet and the issues button's sheet.
QString applicationStyleSheet();
QString navigationStyleSheet();
QString issuesButtonStyleSheet();

// Rich-text links of every window, message boxes and dialogs included, in a
// blue that reads on the dark sheet; a sheet cannot colour links, the
// application's palette does.
void applyLinkColours();
