// The built-in main-window layout: read back by Qt's own restore into a shown
// window, whose dock areas, visibility and corners the tests query.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDataStream>
#include <QDockWidget>
#include <QMainWindow>
#include <QTest>

#include <map>
#include <string>

#include "mainwindow/MainWindowState.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "orvanti_pulse_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
    return *static_cast<QApplication*>(QApplication::instance());
}

struct Expected {
    const char* name;
    Qt::DockWidgetArea area;
    bool visible;
};

// Every dock the layout names, where it must end up.
const Expected kLayout[] = {
    {"CameraPreviewPanel", Qt::LeftDockWidgetArea, true},   {"ShotInfoPanel", Qt::RightDockWidgetArea, false},
    {"OccluderPanel", Qt::RightDockWidgetArea, false},      {"TrackPanel", Qt::RightDockWidgetArea, false},
    {"RetrackPanel", Qt::RightDockWidgetArea, false},       {"CalibratePanel", Qt::RightDockWidgetArea, false},
    {"StreamingPanel", Qt::RightDockWidgetArea, false},     {"RetargetPanel", Qt::RightDockWidgetArea, false},
    {"ChartPanel", Qt::RightDockWidgetArea, false},         {"DofsPanel", Qt::RightDockWidgetArea, false},
    {"statusDock", Qt::TopDockWidgetArea, true},            {"ShotManagementPanel", Qt::BottomDockWidgetArea, true},
    {"StatusPanel", Qt::BottomDockWidgetArea, false},
};

// A shown window of the main window's size with the named docks, each first
// put where the layout does not want it (a floating, hidden or wrong place).
struct Window {
    QMainWindow window;
    std::map<std::string, QDockWidget*> docks;
    explicit Window(const std::vector<std::string>& names) {
        window.resize(811, 613);
        window.setCentralWidget(new QWidget(&window));
        for (const std::string& name : names) {
            auto* dock = new QDockWidget(QString::fromStdString(name), &window);
            dock->setObjectName(QString::fromStdString(name));
            dock->setWidget(new QWidget(dock));
            window.addDockWidget(Qt::LeftDockWidgetArea, dock);
            docks[name] = dock;
        }
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
};

} // namespace

TEST(BuiltinLayout, IsTheMainWindowStateStreamOfItsSize) {
    const QByteArray state = builtinMainWindowState();
    EXPECT_EQ(state.size(), 732);
    QDataStream in(state);
    in.setVersion(QDataStream::Qt_5_0);
    qint32 marker = 0, version = -1;
    in >> marker >> version;
    EXPECT_EQ(marker, 0xff);
    EXPECT_EQ(version, 0);
}

TEST(BuiltinLayout, EveryDockGoesToItsAreaAndMissingDocksDoNotBreakTheRestore) {
    app();
    // All docks of the layout; then only those that exist today, plus one
    // the layout does not know; then none but the panel bar.
    std::vector<std::string> all;
    for (const Expected& e : kLayout) all.push_back(e.name);
    const std::vector<std::vector<std::string>> sets = {
        all, {"statusDock", "ShotManagementPanel", "FollowPersonPanel"}, {"statusDock"}};
    for (const auto& names : sets) {
        SCOPED_TRACE(names.size());
        Window w(names);
        ASSERT_TRUE(w.window.restoreState(builtinMainWindowState(), 0));
        QApplication::processEvents();
        for (const Expected& e : kLayout) {
            auto it = w.docks.find(e.name);
            if (it == w.docks.end()) continue;
            SCOPED_TRACE(e.name);
            EXPECT_FALSE(it->second->isFloating());
            EXPECT_EQ(w.window.dockWidgetArea(it->second), e.area);
            EXPECT_EQ(it->second->isVisible(), e.visible);
        }
        // A dock the layout does not name stays where the window put it.
        auto unknown = w.docks.find("FollowPersonPanel");
        if (unknown != w.docks.end()) { EXPECT_EQ(w.window.dockWidgetArea(unknown->second), Qt::LeftDockWidgetArea); }
        EXPECT_EQ(w.window.corner(Qt::TopLeftCorner), Qt::TopDockWidgetArea);
        EXPECT_EQ(w.window.corner(Qt::TopRightCorner), Qt::TopDockWidgetArea);
        EXPECT_EQ(w.window.corner(Qt::BottomLeftCorner), Qt::BottomDockWidgetArea);
        EXPECT_EQ(w.window.corner(Qt::BottomRightCorner), Qt::RightDockWidgetArea);
    }
}

TEST(BuiltinLayout, TheShotListSpansTheWindowBelowTheViewports) {
    app();
    Window w({"statusDock", "ShotManagementPanel", "CameraPreviewPanel"});
    ASSERT_TRUE(w.window.restoreState(builtinMainWindowState(), 0));
    QApplication::processEvents();
    QDockWidget* shots = w.docks["ShotManagementPanel"];
    QDockWidget* preview = w.docks["CameraPreviewPanel"];
    QWidget* central = w.window.centralWidget();
    // The bottom area owns the bottom-left corner: the shot list starts at the
    // window's left edge, under the camera preview.
    EXPECT_LE(shots->geometry().left(), 2);
    EXPECT_GE(shots->geometry().top(), central->geometry().bottom());
    EXPECT_GE(shots->geometry().top(), preview->geometry().bottom());
    EXPECT_LT(preview->geometry().right(), central->geometry().left());
    EXPECT_GT(shots->height(), 100);
}
