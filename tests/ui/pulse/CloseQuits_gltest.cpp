// Closing the main window as the window manager asks it to: the whole program
// on the demo project, an in point changed (which the save question asks
// about), a message box and a context menu opened and closed before, then the
// close message to the window. The event loop ends and the program returns 0
// within ten seconds.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <string>

#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"
#include "camerapreview/CWPluginCameraPreview.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "mainwindow/Recorder.h"

using namespace pulse_test;

namespace {

struct Observed {
    bool unsaved = false, menuShown = false, boxShown = false, questionAsked = false;
    bool closeSent = false, stillRunning = false;
    QString question;
    QElapsedTimer sinceClose;
    QPointer<QWidget> leftOpen;
    std::string failure;
};

// How the user answers the save question, and whether a window without
// parent (a modeless box of a panel, say) is still open at the close.
struct Variant {
    int answer;
    bool parentlessWindowLeftOpen = false;
};

void scenario(Recorder& window, Observed& o, Variant v) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    const std::string opened = openListedShot(window, "walk");
    if (!opened.empty()) return fail(opened);

    // An in point a few frames on: the shot has unsaved changes.
    for (int i = 0; i < 5; ++i) window.actions["actionNext_Frame"]->trigger();
    QTest::qWait(50);
    QAction* setIn = nullptr;
    for (QAction* a : window.findChildren<QAction*>())
        if (a->text() == "Set In Point") setIn = a;
    if (!setIn) return fail("no \"Set In Point\" action");
    setIn->trigger();
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    o.unsaved = shot && shot->needsSaving;
    if (!o.unsaved) return fail("the in point left no unsaved change");

    // A message box without parent, answered.
    mw_test::answerNextMessageBox(QMessageBox::Ok);
    QMessageBox::warning(nullptr, "Loading of actor failed!", "No character could be loaded.");
    o.boxShown = true;
    // The camera preview's context menu, opened and closed.
    auto preview = std::dynamic_pointer_cast<CWPluginCameraPreview>(window.cwInterface->getPlugin("cameraPreview"));
    if (!preview) return fail("no camera preview panel");
    QPointer<QTimer> watch = mw_test::onNextPopup([&](QMenu* menu) {
        o.menuShown = true;
        menu->close();
    });
    preview->openContextMenu(QPoint(2, 2));
    if (watch) watch->deleteLater();
    if (v.parentlessWindowLeftOpen) {
        auto* box = new QMessageBox(QMessageBox::Information, "Note", "A box nobody closed.");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
        box->lower();
        o.leftOpen = box;
    }
    QTest::qWait(50);

    // The window manager's close: a close event to the window's native window,
    // as the platform delivers WM_DELETE_WINDOW, then the save question answered.
    QWindow* handle = window.windowHandle();
    if (!handle) return fail("the window has no native window");
    mw_test::onNextModal([&o, v](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        o.questionAsked = box != nullptr;
        if (box) o.question = box->text();
        if (box && box->button(QMessageBox::StandardButton(v.answer)))
            QTest::mouseClick(box->button(QMessageBox::StandardButton(v.answer)), Qt::LeftButton);
        else
            modal->close();
    });
    // Ten seconds for the loop to end; then it is ended for the test's sake.
    QTimer::singleShot(10000, &window, [&o] {
        o.stillRunning = true;
        QCoreApplication::quit();
    });
    o.closeSent = true;
    o.sinceClose.start();
    QCoreApplication::postEvent(handle, new QCloseEvent());
}

void closeAfterAnInPointChange(Variant v) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    Observed o;
    const int code =
        runProgramOnProject(demo.project, [&o, v](Recorder& window) { scenario(window, o, v); }, o.failure);
    const qint64 elapsed = o.sinceClose.isValid() ? o.sinceClose.elapsed() : -1;
    delete o.leftOpen.data();
    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.unsaved);
    EXPECT_TRUE(o.boxShown);
    EXPECT_TRUE(o.menuShown);
    ASSERT_TRUE(o.closeSent);
    EXPECT_TRUE(o.questionAsked);
    EXPECT_TRUE(o.question.contains("unsaved changes")) << o.question.toStdString();
    EXPECT_FALSE(o.stillRunning) << "the event loop ran on without a window";
    EXPECT_EQ(code, 0);
    EXPECT_LT(elapsed, 10000);
}

} // namespace

TEST(CloseQuits, TheWindowManagersCloseEndsTheProgramWhenTheChangesAreNotSaved) {
    closeAfterAnInPointChange({QMessageBox::No});
}

TEST(CloseQuits, TheWindowManagersCloseEndsTheProgramWhenTheChangesAreSaved) {
    closeAfterAnInPointChange({QMessageBox::Yes});
}

TEST(CloseQuits, TheWindowManagersCloseEndsTheProgramThoughAWindowWithoutParentIsOpen) {
    closeAfterAnInPointChange({QMessageBox::No, true});
}
