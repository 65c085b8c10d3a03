#pragma once
#include <QByteArray>

// The dock and tool-bar state (version 0) of a main window in its built-in
// layout: the panel bar docked at the top and nothing else. The settings
// registry stores it as "mainWindowState" when the user has none yet.
QByteArray builtinMainWindowState();
