/*
 * Builds the Qt style sheets as string constants and puts the link colours into the application's
 * palette. The three sheet functions read no state and return the same text at each call; the
 * caller decides which widget gets it. The sheets layer: the broad one sets fonts, colours and
 * shapes by widget class, and the two narrower ones restate just what differs on the bar and on
 * one button. The palette step is separate and needs a running QApplication. The greys recur
 * across the sheets, so a change of tone in one usually has to be carried into the others.
 */
#include "mainwindow/RecorderStyle.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

// Rules run from general to particular: the star rule gives the base colours, then each widget
// class overrides what it needs. The raw string ends at the first closing parenthesis followed by
// a double quote, so the sheet text must not contain that pair.
QString applicationStyleSheet() {
    // With equal specificity the later rule wins, so the order of the button states matters: a
    // hovered button that is also pressed or checked shows the pressed or checked gradient because
    // those rules come after hover. Nested group boxes alternate by depth, #202020, #282828,
    // #202020, since each longer descendant selector outranks the shorter. The slider handle is
    // round by arithmetic: a 6px groove plus 3px of negative margin above and below gives 12px of
    // height, equal to its width, with a 6px radius. Images come from Qt resources under two
    // prefixes.
    return QStringLiteral(R"(
* { font-family: "Roboto Condensed"; font-size: 9pt; color: rgb(200, 200, 200); background: #282828;
    alternate-background-color: #242424; selection-color: white; selection-background-color: rgb(50, 50, 148); }
*:disabled { color: rgb(100, 100, 100); }
QFrame, QGroupBox { border-radius: 10px; background: #202020; }
QGroupBox { padding-top: 4ex; }
QGroupBox::title { subcontrol-origin: padding; subcontrol-position: top left; padding: 3px 5px; }
QGroupBox::title:hover { color: white; }
QGroupBox QGroupBox { background: #282828; }
QGroupBox QGroupBox QGroupBox { background: #202020; }
QMenuBar, QMenu { background: #202020; color: rgb(180, 180, 180); }
QMenu { padding: 2px; }
QMenu::item { padding: 4px 5px 4px 18px; }
QMenuBar::item:selected, QMenu::item:selected, QMenuBar::item:hover { color: white; background: #303030; }
QPushButton, QToolButton { border: 1px solid #303030; border-radius: 6px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #282828, stop:1 #181818); }
QPushButton:hover, QToolButton:hover { color: white;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #383838, stop:1 #282828); }
QPushButton:pressed, QToolButton:pressed {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #282828, stop:1 #383838); }
QPushButton:checked, QToolButton:checked { color: white;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #181818, stop:1 #282828); }
QPushButton { min-width: 50px; min-height: 32px; padding: 8px; }
QToolButton { padding: 1px; }
QDialogButtonBox QPushButton { min-height: 15px; qproperty-icon: none; }
QListView::item:selected, QTreeView::item:selected, QTableView::item:selected { background: #2222ac; }
QListView::item { border-radius: 4px; }
QListView::item:hover, QTreeView::item:hover, QTableView::item:hover { color: white; background: #282828; }
QListView::item:selected:hover, QTreeView::item:selected:hover, QTableView::item:selected:hover { background: #2828c7; }
QTreeView::branch:closed:has-children { image: url(:/dark/spin-right.png); }
QTreeView::branch:open:has-children { image: url(:/dark/spin-down.png); }
QHeaderView::section:horizontal { height: 24px; border: none; border-right: 1px solid #303030;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #282828, stop:1 #181818); }
QHeaderView::section:horizontal:hover, QHeaderView::section:horizontal:pressed {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #383838, stop:1 #282828); }
QHeaderView::section:first { border-top-left-radius: 6px; }
QHeaderView::section:last { border-top-right-radius: 6px; }
QSpinBox, QDoubleSpinBox, QLineEdit, QTextEdit, QListWidget, QTreeWidget, QTableWidget {
    border: 1px solid #303030; border-radius: 6px; background: #202020; }
QSpinBox:hover:enabled, QDoubleSpinBox:hover:enabled, QLineEdit:hover:enabled, QTextEdit:hover:enabled {
    background: #282828; color: white; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button { width: 15px; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/dark/spin-up.png); }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/dark/spin-down.png); }
QSpinBox::up-arrow:disabled, QDoubleSpinBox::up-arrow:disabled { image: url(:/Ravarid/spin-up-disabled.png); }
QSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:disabled { image: url(:/Ravarid/spin-down-disabled.png); }
QComboBox { border: 1px solid #303030; border-radius: 6px; selection-background-color: #2222ac;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #282828, stop:1 #181818); }
QComboBox::down-arrow { image: url(:/dark/spin-down.png); }
QComboBox QAbstractItemView { background: #303030; }
QToolTip { color: white; background: #303030; border: 2px solid #565656; opacity: 240; }
QProgressBar { background: #383838; border-radius: 6px; text-align: center; }
QProgressBar::chunk { border-radius: 6px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #49be48, stop:1 rgb(52, 135, 51)); }
QSlider::groove { height: 6px; background: #282828; border-radius: 3px; }
QSlider::groove:hover { background: #303030; }
QSlider::handle { width: 12px; margin: -3px 0; border-radius: 6px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #404040, stop:1 #303030); }
QSlider::handle:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #505050, stop:1 #404040); }
QScrollBar:vertical { width: 12px; } QScrollBar:horizontal { height: 12px; }
QScrollBar::handle { background: #404040; border-radius: 4px; min-height: 16px; min-width: 16px; }
QScrollBar::handle:hover { background: #505050; } QScrollBar::handle:disabled { background: #262626; }
QSplitter::handle, QMainWindow::separator { background: #343434; }
QSplitter::handle:hover, QMainWindow::separator:hover { background: #404040; }
QTabBar::tab { padding: 3px 10px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #282828, stop:1 #181818); }
QTabBar::tab:first { border-top-left-radius: 6px; } QTabBar::tab:last { border-top-right-radius: 6px; }
QTabBar::tab:hover { color: white; } QTabBar::tab:selected { color: white; font-weight: bold; }
QTabWidget::pane { border: none; }
QStatusBar, QDockWidget { background: #181818; } QStatusBar::item { border: none; }
QCheckBox { border: none; } QCheckBox:hover { color: white; font-weight: bold; }
QCheckBox::indicator:unchecked, QGroupBox::indicator:unchecked { image: url(:/dark/checkbox.png); }
QCheckBox::indicator:checked, QGroupBox::indicator:checked { image: url(:/dark/checkbox-checked.png); }
)");
}

// A widget's own sheet beats inherited ones in Qt whatever the specificity, so the star rule here
// replaces the application sheet's button gradient inside the bar. Properties not named here, such
// as the buttons' 6px radius, still come from the outer sheet.
QString navigationStyleSheet() {
    // The button border has the colour of the bar, so it takes up its 1px without being seen until
    // the background darkens. Rules with two states outrank those with one, and between equals the
    // later wins: a checked button that is pressed under the mouse takes the checked gradient, not
    // the flat #181818.
    return QStringLiteral(R"(
* { color: white; background: #282828; }
QFrame#navigation { border-radius: 0px; }
QToolButton { background: #282828; border: 1px solid #282828; padding-left: 10px; padding-right: 10px;
    color: rgb(165, 165, 165); }
QToolButton:hover { background: #202020; }
QToolButton:pressed:hover { background: #181818; }
QToolButton:checked { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #202020, stop:1 #000000); }
QToolButton:checked:hover, QToolButton:checked:pressed {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #181818, stop:1 #000000); }
)");
}

// The selectors name QToolButton, so the sheet has no effect on a widget of another class.
QString issuesButtonStyleSheet() {
    // The adjacent literals join into one string. Checked with hover needs its own rule, as the
    // line before it would otherwise give both states the same #202020.
    return QStringLiteral("QToolButton { background: #282828; color: black; border: none; padding: 2px; }\n"
                          "QToolButton:hover, QToolButton:checked { background: #202020; }\n"
                          "QToolButton:checked:hover { background: #181818; }\n");
}

// Call it after the QApplication exists; before that it returns and changes nothing.
void applyLinkColours() {
    if (!qApp) return;
    // This is a copy, so the roles not set below keep their present colours when it is written
    // back.
    QPalette palette = QApplication::palette();
    // Light enough for a contrast of about 7:1 on the sheet's #282828.
    palette.setColor(QPalette::Link, QColor(120, 175, 255));
    // Lighter in red than the unvisited blue so the two can be told apart; its contrast on #282828
    // is about 6:1.
    palette.setColor(QPalette::LinkVisited, QColor(180, 150, 255));
    // Until this call the new colours exist in the local copy alone.
    QApplication::setPalette(palette);
}
