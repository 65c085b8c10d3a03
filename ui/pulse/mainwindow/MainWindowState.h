#pragma once
#include <QByteArray>

// The dock and tool-bar state (version 0) of the main window's built-in
// layout, in the stream format of QMainWindow::saveState: the camera preview
// on the left, a hidden column of tool panels on the right, the panel bar at
// the top and the shot list at the bottom. The settings registry stores it as
// "mainWindowState" when the user has none yet.
QByteArray builtinMainWindowState();

class QRect;

// The normal (un-maximised) rectangle of a window geometry record of
// QWidget::saveGeometry; an invalid rectangle when the record is not one.
QRect savedNormalGeometry(const QByteArray& geometry);
// The record with its normal rectangle replaced; the record unchanged when it
// is not one of that form.
QByteArray withNormalGeometry(const QByteArray& geometry, const QRect& normal);
