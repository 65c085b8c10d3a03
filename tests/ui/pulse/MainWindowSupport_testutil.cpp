/*
 * Builds a main window over simple label panels, puts calibrated cameras into shots and answers
 * dialogs and menus from inside the event loop. Panel descriptions pass through slotPanelRows into
 * rows that makeWindow hands to the Recorder, and slotPanel finds a created panel again by its id.
 * The answering helpers poll with a timer, so a test arms them before it triggers whatever opens
 * the dialog, since that call may block until the dialog is answered.
 */
#include "MainWindowSupport_testutil.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Program.h"
#include "common/framework/CWInterface.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "mainwindow/MainWindowState.h"
#include "mainwindow/Recorder.h"
#include "shortcuts/ShortcutRegistry.h"
#include "ui/pulse/shotmanagement/ShotListTestSupport.h"
#include "ui/pulse/shotmanagement/ShotManagementTestSupport.h"

namespace mw_test {

SlotPanel::SlotPanel(CWInterface* cw, const std::string& id, bool toolbar, bool interactive)
    : CWPlugin(cw, id, std::string()), toolbar_(toolbar), interactive_(interactive) {
    auto* content = new QLabel(QString("content of %1").arg(QString::fromStdString(id)));
    content->setMinimumHeight(60);
    createScrollPanel(content);
}

std::vector<PanelRow> slotPanelRows(const std::vector<PanelSpec>& specs) {
    // The row's function pointer cannot carry the panel description, so the panels look
    // theirs up by position in a list kept for the process.
    static std::vector<PanelSpec> kept;
    // Replaces the list of the previous call. Earlier rows hold id pointers into the old strings,
    // and their creators would now read the new descriptions.
    kept = specs;
    // Lambdas without a capture convert to plain function pointers; they can still reach kept
    // because it is static. The macro fixes one index in each.
    static std::shared_ptr<CWPlugin> (*const creators[])(CWInterface*) = {
#define ORVANTI_SLOT_ROW(i)                                                                                    \
    [](CWInterface* cw) -> std::shared_ptr<CWPlugin> {                                                         \
        return std::make_shared<SlotPanel>(cw, kept[i].id, kept[i].toolbar, kept[i].interactive);              \
    }
        ORVANTI_SLOT_ROW(0), ORVANTI_SLOT_ROW(1), ORVANTI_SLOT_ROW(2), ORVANTI_SLOT_ROW(3),
        ORVANTI_SLOT_ROW(4), ORVANTI_SLOT_ROW(5), ORVANTI_SLOT_ROW(6), ORVANTI_SLOT_ROW(7)
#undef ORVANTI_SLOT_ROW
    };
    // Nine specs fail the test here, and the loop below still stops at eight rows, within the
    // creators table.
    EXPECT_LE(specs.size(), sizeof(creators) / sizeof(creators[0]));
    std::vector<PanelRow> rows;
    for (size_t i = 0; i < specs.size() && i < 8; ++i) rows.push_back({kept[i].id.c_str(), kept[i].load, creators[i]});
    return rows;
}

void ensureApplication() { sm_test::ensureApplication(); }

std::unique_ptr<Recorder> makeWindow(const std::vector<PanelRow>& rows) {
    ensureApplication();
    UiSettings& settings = UiSettings::instance();
    setBuiltinMainWindowState(builtinMainWindowState());
    registerDefaultSettings(settings);
    settings.setBool("warning/checkForUpdates", false);
    // Both lists outlive a window, so they are emptied before the Recorder is constructed and not
    // after.
    ShortcutRegistry::instance().clear();
    unloadedPluginNames().clear();
    return std::make_unique<Recorder>(rows);
}

// Null when the panel found is no SlotPanel. The pointer does not own the panel.
SlotPanel* slotPanel(Recorder& window, const std::string& id) {
    return dynamic_cast<SlotPanel*>(window.cwInterface->getPlugin(id).get());
}

TestCamera::TestCamera(int number, uint64_t uid, const std::string& serial, const std::string& name)
    : VideoLoaderDummy(number, 0), uid_(uid) {
    setSerial(serial);
    setName(name);
}

Camera cameraRecord(const std::string& name, float x, float y, float z) {
    Camera c(name);
    // Up is +y, so a position on the y axis would make the view direction parallel to it and leave
    // the roll undefined.
    c.lookAt(CamVec3{x, y, z}, CamVec3{0, 0, 0}, CamVec3{0, 1, 0}, 1.0f, 0.8f, 0.75f);
    return c;
}

TestCamera* addCamera(Shot& shot, int number, uint64_t uid, const std::string& serial, const std::string& name,
                      float x, float y, float z) {
    TestCamera* c = shot.adoptCamera(std::make_unique<TestCamera>(number, uid, serial, name));
    c->canvasWidth = 640;
    c->canvasHeight = 480;
    Camera record = cameraRecord(name, x, y, z);
    record.serialNumber = serial;
    c->setCalibration(record, false, true);
    return c;
}

// The timer polls until a modal appears, so an unused one stays armed and would act on a later
// dialog. Once the action has run, the returned pointer must not be used, as the timer is deleted.
QTimer* onNextModal(std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || !shot_test::activationDelivered(modal)) return;
        // Stopped before the action, which may itself run an event loop in which the timer would
        // fire again.
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start();
    return timer;
}

void answerNextMessageBox(int standardButton, QString* title, QString* text) {
    // Copies the title and text pointers, so the caller's strings must live until the box is
    // answered.
    onNextModal([=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            ADD_FAILURE() << "the modal widget is no message box";
            // Closing the widget lets a blocked caller return, so the test fails instead of
            // hanging.
            modal->close();
            return;
        }
        if (title) *title = box->windowTitle();
        if (text) *text = box->text();
        QAbstractButton* b = box->button(QMessageBox::StandardButton(standardButton));
        if (!b) {
            ADD_FAILURE() << "the message box has no such button";
            box->reject();
            return;
        }
        QTest::mouseClick(b, Qt::LeftButton);
    });
}

void answerNextFileDialog(const QString& path, std::function<void()> then, std::function<void(QFileDialog*)> look) {
    onNextModal([path, then, look](QWidget* modal) {
        // Runs before the answer, so a helper armed here is already polling if Return opens
        // another dialog.
        if (then) then();
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            ADD_FAILURE() << "the modal widget is no file dialog";
            modal->close();
            return;
        }
        if (look) look(dialog);
        if (path.isEmpty()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        // This is the object name of the field in Qt's own widget-based dialog.
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!edit) {
            ADD_FAILURE() << "the file dialog has no name field";
            dialog->reject();
            return;
        }
        // A name already filled in would otherwise mix with the typed path.
        edit->clear();
        QTest::keyClicks(edit, path);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

QTimer* onNextPopup(std::function<void(QMenu*)> action) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action]() {
        // A pop-up that is no QMenu casts to null, and polling goes on.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible() || !shot_test::activationDelivered(menu)) return;
        timer->stop();
        timer->deleteLater();
        action(menu);
    });
    timer->start();
    return timer;
}

bool clickMenuEntry(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        // The match is exact, including any mnemonic mark: "&Open" is not found by "Open".
        if (a->text() != text) continue;
        // Clicks the entry's centre in menu coordinates. True means the entry was found, even if
        // it is disabled.
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
        return true;
    }
    return false;
}

void saveScreenshot(QWidget* widget, const std::string& name) {
    const QString dir = QString::fromStdString(orvanti_test::binaryDir() + "/screenshots");
    // Saving an image does not create folders, so the path is made first.
    QDir().mkpath(dir);
    EXPECT_TRUE(widget->grab().save(dir + "/" + QString::fromStdString(name) + ".png")) << name;
}

} // namespace mw_test
