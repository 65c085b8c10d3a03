#pragma once
// The main window's dock layout at a start: the one the last close stored,
// unless it cannot be shown as it stands, then the built-in one.
#include <QString>

class QByteArray;
class QMainWindow;

// The settings key of the layout's mark, beside "mainWindowState": what this
// build's close stores with the layout it stores (see layoutMark).
extern const char* const kMainWindowStateMarkKey;

// The mark of a layout this build stored: a digest of the state's bytes, so
// that it vouches for that state alone. A state written without it (by an
// earlier build, by hand, or over it by an earlier build run once more) does
// not match.
QByteArray layoutMark(const QByteArray& state);

// Restores the stored dock and tool-bar state (version 0) into the window,
// or the built-in layout when the stored one cannot be shown as it stands:
// the state is cut or unreadable, the toolkit refuses it, a dock it shows is
// stored below its form's minimum, or (for a state without a matching mark,
// which earlier builds stored) a dock of a shared side column over half again
// as wide as its form asks. Returns why the built-in layout came instead,
// worded to follow "the stored window layout", or an empty text when the
// stored one came back. An empty state leaves the window as it is.
QString restoreStoredLayout(QMainWindow& window, const QByteArray& state, const QByteArray& mark);
