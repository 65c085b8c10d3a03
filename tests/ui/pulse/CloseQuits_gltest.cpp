// Closing the main window as the window manager asks it to: the whole program
// on the demo project, an in point changed (which the save question asks
// about), a message box and a context menu opened and closed before, then the
// close message to the window. The event loop ends once the close is accepted
// and the program returns 0.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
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
    if (const std::string active = activate(window); !active.empty()) return fail(active);
    const std::string opened = openListedShot(window, "walk");
    if (!opened.empty()) return fail(opened);

    // An in point a few frames on: the shot has unsaved changes.
    const int from = std::max(shownFrame(), 0);
    for (int i = 0; i < 5; ++i) window.actions["actionNext_Frame"]->trigger();
    if (!QTest::qWaitFor([&] { return shownFrame() == from + 5; }, 10000))
        return fail("five steps did not show frame " + std::to_string(from + 5));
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
        if (!QTest::qWaitForWindowExposed(box, 30000)) return fail("the box without parent was not shown");
    }
    if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 10000))
        return fail("the context menu stayed open");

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
    // Once the close is accepted the loop ends with the calls queued before;
    // a loop still running a minute later (however loaded the machine) runs
    // on without its window, and is ended for the test's sake, as is one
    // whose close was never accepted.
    const auto endLoop = [&o] {
        o.stillRunning = true;
        QCoreApplication::quit();
    };
    QObject::connect(&window, &Recorder::closeAccepted, &window,
                     [&window, endLoop] { QTimer::singleShot(60000, &window, endLoop); });
    QTimer::singleShot(300000, &window, endLoop);
    o.closeSent = true;
    QCoreApplication::postEvent(handle, new QCloseEvent());
}

void closeAfterAnInPointChange(Variant v) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    Observed o;
    const int code =
        runProgramOnProject(demo.project, [&o, v](Recorder& window) { scenario(window, o, v); }, o.failure);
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
