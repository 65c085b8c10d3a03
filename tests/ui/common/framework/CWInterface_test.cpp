#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QMainWindow>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <thread>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimMutex.h"
#include "ui/common/framework/panel_testutil.h"
#include "ui/common/framework/ui_testutil.h"

using uitest::RecordingPanel;

using uitest::ActiveShotGuard;

TEST(StatusBar, ABurstFromAWorkerShowsTheFirstAtOnceAndTheLastAfterTheTimer) {
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    QSignalSpy shown(f.statusBar, &QStatusBar::messageChanged);

    // The worker posts all fifty before the GUI thread looks at any of them.
    std::thread worker([&cw] {
        for (int i = 0; i < 50; ++i) cw.setStatusMessage(QString("message %1").arg(i));
    });
    worker.join();
    QElapsedTimer clock;
    clock.start();

    ASSERT_TRUE(shown.count() >= 1 || shown.wait(5000));
    EXPECT_EQ(shown.at(0).at(0).toString(), "message 0");
    ASSERT_TRUE(shown.count() >= 2 || shown.wait(5000));
    EXPECT_GE(clock.elapsed(), 240) << "the last message waits for the 250 ms timer";
    EXPECT_EQ(shown.at(1).at(0).toString(), "message 49");
    EXPECT_EQ(f.statusBar->currentMessage(), "message 49");
    // Nothing after the last one.
    EXPECT_FALSE(shown.wait(400));
    EXPECT_EQ(shown.count(), 2);
}

TEST(StatusBar, ButtonsAreMadeOnceAndTheirColourOnlyThen) {
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    StatusBarWidget* tasks = cw.addStatusButton("tasks", "idle", QColor("#bea948"), QIcon());
    EXPECT_EQ(tasks->objectName(), "tasks");
    EXPECT_TRUE(tasks->styleSheet().contains("#bea948"));
    EXPECT_EQ(cw.addStatusButton("tasks", "exporting", QColor("#ff0000"), QIcon()), tasks);
    EXPECT_EQ(tasks->text(), "exporting");
    EXPECT_TRUE(tasks->styleSheet().contains("#bea948"));

    cw.hideStatusButton("tasks");
    EXPECT_TRUE(tasks->isHidden());
    cw.setStatusButtonText("missing", "ignored");
    cw.hideStatusButton("missing");
    EXPECT_EQ(cw.getStatusButton("missing"), nullptr);

    cw.addStatusButton("frame", "", QColor(Qt::transparent), QIcon());
    cw.updateFrameDisplay(0);
    EXPECT_EQ(cw.getStatusButton("frame")->text(), "Frame: 1");
    EXPECT_EQ(NamedFlags::instance().getInt("playbackShot/currentFrame"), 0);

    cw.setStatusBarColor(QColor(Qt::transparent));
    EXPECT_EQ(f.statusBar->styleSheet(), "background: #404040;");
    cw.setStatusBarColor(QColor("#aa0000"));
    EXPECT_EQ(f.statusBar->styleSheet(), "background: #aa0000; ");
}

// Counts the events that reach a widget, and keeps the region its paints covered.
struct EventCounter : QObject {
    std::map<QEvent::Type, int> seen;
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override {
        ++seen[e->type()];
        if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
    void clear() {
        seen.clear();
        painted = QRegion();
    }
    int operator[](QEvent::Type t) { return seen[t]; }
};

// Playback changes the frame number in the status bar at every shown frame.
// A new number of the same width must repaint the button alone: a button that
// may change its size makes the status bar and then the whole window lay out
// again and repaint the dock separators, which puts most of the window into
// every composition. A number that needs more room still gets it, and a
// shorter text gives the room back.
TEST(StatusBar, ANewTextOfTheSameWidthRepaintsTheButtonWithoutALayout) {
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    StatusBarWidget* frame = cw.addStatusButton("frame", "Frame: 1", QColor(Qt::transparent), QIcon());
    StatusBarWidget* tasks = cw.addStatusButton("tasks", "idle", QColor(Qt::transparent), QIcon());
    f.window.resize(800, 600);
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    auto settle = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    settle();
    EventCounter window, bar, button;
    f.window.installEventFilter(&window);
    f.statusBar->installEventFilter(&bar);
    frame->installEventFilter(&button);
    auto textFits = [](StatusBarWidget* b) {
        return b->width() >= b->sizeHint().width() && b->height() >= b->sizeHint().height();
    };

    // Frame numbers that need more room (10, 100) and numbers of the width
    // before them: the digits of the font are as wide as each other.
    const QFontMetrics metrics(frame->font());
    for (int number : {10, 11, 12, 99, 100, 101}) {
        SCOPED_TRACE(number);
        const bool sameWidth = metrics.horizontalAdvance(QString("Frame: %1").arg(number)) ==
                               metrics.horizontalAdvance(frame->text());
        window.clear();
        bar.clear();
        button.clear();
        cw.updateFrameDisplay(number - 1);
        settle();
        EXPECT_EQ(frame->text(), QString("Frame: %1").arg(number));
        EXPECT_TRUE(textFits(frame));
        EXPECT_GE(button[QEvent::Paint], 1) << "the new number is shown";
        if (sameWidth) {
            EXPECT_EQ(window[QEvent::LayoutRequest], 0) << "the window laid out again";
            EXPECT_EQ(bar[QEvent::LayoutRequest], 0) << "the status bar laid out again";
            // The button's background is transparent: the bar is painted under it, but only there.
            EXPECT_TRUE(frame->geometry().contains(bar.painted.boundingRect()))
                << "the status bar repainted beyond the button";
        }
    }

    // Another button's text that is longer, then shorter again.
    const int idleWidth = tasks->width();
    cw.setStatusButtonText("tasks", "exporting 12 takes of the session");
    settle();
    EXPECT_TRUE(textFits(tasks));
    EXPECT_GT(tasks->width(), idleWidth);
    cw.setStatusButtonText("tasks", "idle");
    settle();
    EXPECT_EQ(tasks->width(), idleWidth);

    // A larger font, and the status bar's colour (a style sheet), size the buttons anew.
    QFont large = frame->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    frame->setFont(large);
    settle();
    EXPECT_TRUE(textFits(frame));
    cw.setStatusBarColor(QColor("#aa0000"));
    settle();
    EXPECT_TRUE(textFits(frame));
    EXPECT_TRUE(textFits(tasks));
}

TEST(Notifications, ReachEveryPanelInNameOrderAndLateHooksAfterAll) {
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    std::vector<std::string> order;
    for (const char* name : {"chart", "ShotInfo", "chart 2.0"}) {
        auto p = std::make_shared<RecordingPanel>(&cw, name, "", false);
        p->order = &order;
        cw.addPlugin(p);
    }
    uitest::LogCapture log;
    cw.notifyDetectedStreams();
    EXPECT_EQ(order, (std::vector<std::string>{"ShotInfo:streamsDetected", "chart:streamsDetected",
                                               "chart 2.0:streamsDetected", "ShotInfo:streamsDetectedLate",
                                               "chart:streamsDetectedLate", "chart 2.0:streamsDetectedLate"}));
    EXPECT_TRUE(log.contains("CWInterface: detected 0 cameras"));
}

// An exported shot is told to every panel, then to the plug-ins (the hook
// their layer installs) with the shot's directory, or "." for a shot without one.
TEST(Notifications, AnExportedShotReachesThePanelsThenThePlugInsWithItsDirectory) {
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    std::vector<std::string> order;
    for (const char* name : {"chart", "ShotInfo"}) {
        auto p = std::make_shared<RecordingPanel>(&cw, name, "", false);
        p->order = &order;
        cw.addPlugin(p);
    }
    cw.shotExportedHook = [&order](const std::string& directory) { order.push_back("plug-ins:" + directory); };
    auto shot = std::make_shared<Shot>();
    cw.notifyExportedShot(shot);
    shot->directory = "/data/take";
    cw.notifyExportedShot(shot);
    EXPECT_EQ(order, (std::vector<std::string>{"ShotInfo:shotExported:", "chart:shotExported:", "plug-ins:.",
                                               "ShotInfo:shotExported:/data/take", "chart:shotExported:/data/take",
                                               "plug-ins:/data/take"}));
}

TEST(WindowTitle, CarriesTheUnsavedMark) {
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    const QString title = UiSettings::instance().getText("display/windowTitle");
    EXPECT_TRUE(f.window.windowTitle().startsWith(title + " "));
    EXPECT_FALSE(f.window.windowTitle().endsWith(" - unsaved"));
    cw.setNeedsSaving(true);
    EXPECT_TRUE(f.window.windowTitle().endsWith(" - unsaved"));
}

TEST(SaveQuestion, TheLiveShotAsksNothing) {
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    auto p = std::make_shared<RecordingPanel>(&cw, "listener", "", false);
    cw.addPlugin(p);
    Shot::getLiveShot()->needsSaving = true;
    for (Shot* live : {static_cast<Shot*>(nullptr), Shot::getLiveShot()}) {
        // No active shot at all, then the live shot made active through an
        // owner that never deletes it.
        ActiveShotGuard guard(live ? std::shared_ptr<Shot>(live, [](Shot*) {}) : nullptr);
        p->calls.clear();
        EXPECT_TRUE(cw.askSaveUnsavedChanges());
        EXPECT_EQ(p->calls, (std::vector<std::string>{"shotClosing"}));
    }
    Shot::getLiveShot()->needsSaving = false;
}

TEST(SaveQuestion, YesNoAndCancel) {
    struct Case {
        const char* what;
        QMessageBox::StandardButton answer;
        bool writable;
        bool result;
        bool closing;
        bool stillUnsaved;
    };
    // Yes that cannot write (the directory would lie below a plain file, which
    // no user can change) keeps the shot open with its edits, as Cancel does,
    // and a warning names the directory.
    const Case cases[] = {
        {"no", QMessageBox::No, true, true, true, true},
        {"cancel", QMessageBox::Cancel, true, false, false, true},
        {"yes, unwritable", QMessageBox::Yes, false, false, false, true},
        {"yes", QMessageBox::Yes, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uitest::MainWindowFixture f;
        CWInterface& cw = f.make();
        auto p = std::make_shared<RecordingPanel>(&cw, "listener", "", false);
        cw.addPlugin(p);
        QTemporaryDir dir;
        QFile blocker(dir.path() + "/blocker");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString shotDir = c.writable ? dir.path() + "/shot" : blocker.fileName() + "/shot";
        auto shot = std::make_shared<Shot>();
        shot->directory = shotDir.toStdString();
        shot->needsSaving = true;
        ActiveShotGuard guard(shot);

        QString question, warning;
        uitest::onNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            question = box->text();
            if (c.answer == QMessageBox::Yes && !c.writable)
                uitest::onNextModal([&](QWidget* second) {
                    auto* w = qobject_cast<QMessageBox*>(second);
                    ASSERT_NE(w, nullptr);
                    warning = w->text();
                    w->button(QMessageBox::Ok)->click();
                });
            box->button(c.answer)->click();
        });
        uitest::LogCapture log;
        EXPECT_EQ(cw.askSaveUnsavedChanges(), c.result);
        EXPECT_EQ(question, "There are unsaved changes in the shot.\nWould you like to save them before closing?");
        EXPECT_EQ(p->count("shotClosing"), c.closing ? 1 : 0);
        EXPECT_EQ(shot->needsSaving, c.stillUnsaved);
        if (c.answer == QMessageBox::Yes && !c.writable) {
            EXPECT_TRUE(warning.contains(shotDir)) << warning.toStdString();
            EXPECT_TRUE(log.contains("showing warning: "));
        }
        if (c.answer == QMessageBox::Yes && c.writable) {
            EXPECT_TRUE(QFile::exists(shotDir + "/camera.calib"));
        }
    }
}

TEST(Refresh, RequestsFromOtherThreadsAreDropped) {
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    const double before = cw.lastRefreshRequest;
    std::thread worker([&cw] { cw.requestRefresh(); });
    worker.join();
    EXPECT_FALSE(cw.refreshTimer.isActive());
    EXPECT_EQ(cw.lastRefreshRequest, before);

    double t = 100;
    cw.clock = [&t] { return t; };
    cw.requestRefresh();
    EXPECT_TRUE(cw.refreshTimer.isActive());
    EXPECT_EQ(cw.lastRefreshRequest, 100);
    // Requests while one is pending merge into it.
    t = 100.004;
    for (int i = 0; i < 9; ++i) cw.requestRefresh();
    EXPECT_EQ(cw.lastRefreshRequest, 100);
}

TEST(Splitter, FreezeCollapsesTheDataPane) {
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    f.window.show();
    cw.freezeSplitter();
    EXPECT_EQ(f.splitter->handleWidth(), 0);
    EXPECT_EQ(f.splitter->sizes().at(1), 0);
    EXPECT_FALSE(f.splitter->handle(1)->isEnabled());
    cw.restoreSplitter();
    EXPECT_EQ(f.splitter->handleWidth(), 6);
    EXPECT_GT(f.splitter->sizes().at(1), 0);
    EXPECT_TRUE(f.splitter->handle(1)->isEnabled());
}
