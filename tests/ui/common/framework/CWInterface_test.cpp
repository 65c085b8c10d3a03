#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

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
