#pragma once
#include <QByteArray>
#include <QString>

// The dock and tool-bar state (version 0) of the main window's built-in
// layout, in the stream format of QMainWindow::saveState: the camera preview
// on the left, a hidden column of tool panels on the right, the panel bar at
// the top and the shot list at the bottom. The settings registry stores it as
// "mainWindowState" when the user has none yet.
QByteArray builtinMainWindowState();

#include <QSize>
#include <QString>

#include <vector>

class QMargins;
class QRect;

// Why a stored window geometry record cannot be restored as it stands, or an
// empty text when it is whole: not a record of QWidget::saveGeometry (its
// magic or version), or cut before the last field its version has. The
// toolkit reads what is missing as zeros and accepts the record.
QString geometryRecordDamage(const QByteArray& geometry);

// The normal (un-maximised) rectangle of a window geometry record of
// QWidget::saveGeometry; an invalid rectangle when the record is not one.
QRect savedNormalGeometry(const QByteArray& geometry);
// The record with its normal rectangle replaced; the record unchanged when it
// is not one of that form.
QByteArray withNormalGeometry(const QByteArray& geometry, const QRect& normal);

// The record with the width of the screen it was saved on replaced. The
// toolkit refuses a record saved on a screen of another width (it takes that
// for a change of display scaling), so a window left maximised on a large
// screen would start at its constructed size on a smaller one. The record
// unchanged when it is not one of that form.
QByteArray withSavedScreenWidth(const QByteArray& geometry, int screenWidth);
// The record with its window (frame and normal rectangle together) made to
// fit into the available area of a screen: no larger than the area, then
// moved inside it, with the larger of the frame borders the record has and
// those given (the window's own now). The toolkit moves a restored window
// onto its screen but keeps its size, so a window left large on a large
// screen would reach past a smaller one. The record unchanged when it is not
// one of that form or the area is empty.
QByteArray fittedToScreen(const QByteArray& geometry, const QRect& available, const QMargins& frameNow);
// The screen number a geometry record names; -1 when it is not one.
int savedScreenNumber(const QByteArray& geometry);

// A docked (not floating) dock widget that a stored main-window state shows,
// with the size its dock area is stored at.
struct StoredDock {
    QString name;
    int area = 0; // 0 left, 1 right, 2 top, 3 bottom
    QSize areaSize;
};
// The docks a state of QMainWindow::saveState (version 0) shows docked.
// False when the state is not one of that form (the toolkit refuses those
// itself); counts, nesting and name lengths are bounded before use.
bool storedShownDocks(const QByteArray& state, std::vector<StoredDock>& docks);
