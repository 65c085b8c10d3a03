// The context menus of the panels as a user opens them in the main window:
// each is drawn with the window's dark style sheet, not with the light system
// style a menu outside the window's widget tree falls back to.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>

#include "camerapreview/CWPluginCameraPreview.h"
#include "camerapreview/CameraPreviewView.h"
#include "chart2/CWPluginChart.h"
#include "common/framework/CWInterface.h"
#include "mainwindow/Recorder.h"
#include "retarget/CWPluginRetargeting.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/ToolPanelSupport_testutil.h"

using tool_test::ToolWindow;

namespace {

// Mean brightness (0 .. 255) of the menu as drawn.
double meanBrightness(QMenu* menu) {
    const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.width() == 0 || image.height() == 0) return -1;
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    return sum / (double(image.width()) * double(image.height()));
}

} // namespace

TEST(ContextMenuStyle, EveryPanelMenuHasTheWindowsDarkBackground) {
    ToolWindow w;
    w.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
    auto preview = w.panel<CWPluginCameraPreview>("cameraPreview");
    auto chart = w.panel<CWPluginChart>("chart 2.0");
    auto retarget = w.panel<CWPluginRetargeting>("retarget");
    ASSERT_TRUE(preview && chart && retarget);
    // A row to open the retargeting menu on.
    auto* row = new QTreeWidgetItem(retarget->form.sourceTarget, QStringList{"source", "target"});
    row->setData(1, CWPluginRetargeting::ID_ROLE, 1);

    const struct {
        const char* menu;
        std::function<void()> open;
        const char* screenshot;
    } menus[] = {
        {"camera preview: device list", [&] { preview->openContextMenu(QPoint(2, 2)); }, "context_menu_preview_list"},
        {"camera preview: view",
         [&] {
             CameraPreviewView* view = preview->ui.graphicsView;
             QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), view->mapToGlobal(QPoint(2, 2)));
             // A mouse's context menu reaches a scroll area through its viewport.
             QApplication::sendEvent(view->viewport(), &event);
         },
         "context_menu_preview_view"},
        {"chart 2.0: chart list", [&] { chart->showChartsPopupMenu(QPoint(-100, -100)); }, "context_menu_chart2"},
        {"retargeting: source and target",
         [&] { retarget->showContextMenu(retarget->form.sourceTarget->visualItemRect(row).center()); },
         "context_menu_retargeting"},
    };
    for (const auto& m : menus) {
        double brightness = -2;
        QPointer<QTimer> watch = mw_test::onNextPopup([&](QMenu* menu) {
            brightness = meanBrightness(menu);
            mw_test::saveScreenshot(menu, m.screenshot);
            menu->close();
        });
        m.open();
        if (watch) {
            watch->stop();
            watch->deleteLater();
        }
        if (brightness == -2) {
            ADD_FAILURE() << m.menu << ": no menu opened";
            continue;
        }
        EXPECT_LT(brightness, 100) << m.menu << ": drawn light (mean brightness " << brightness << ")";
    }
}
