// Chart 2.0 opened from the panel bar of a fresh main window at the sizes
// users meet: its dock opens narrow enough to leave the viewports usable, and
// every label and field of its form stays readable there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "mainwindow/MainWindowState.h"
#include "mainwindow/PanelRegistry.h"
#include "mainwindow/Recorder.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

namespace chart_panel_width {
namespace {

// Runs the event loop until the layout reports nothing pending: the queued
// restore of the window's layout, then the layout requests it starts.
void settle(QWidget& window) {
    for (int i = 0; i < 20; ++i) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
    window.layout()->activate();
    QApplication::processEvents();
}

std::string describe(QWidget* w) {
    std::string text = w->metaObject()->className();
    if (!w->objectName().isEmpty()) text += " \"" + w->objectName().toStdString() + "\"";
    return text;
}

} // namespace

TEST(ChartPanelWidth, TheDockOpensNarrowAndItsFormStaysReadable) {
    struct Size {
        int width, height;
        int minimumViewport; // the 3-D viewports' width left beside the dock at least
        bool afterChart;     // "chart", a wider form in the same dock column, opened and closed first
    };
    // The first start's window, a 1280 x 800 screen and a full-HD one, each
    // maximised as a window manager does (the window takes the screen).
    for (const Size s : {Size{811, 613, 150, false}, Size{1280, 800, 330, false}, Size{1920, 1080, 700, false},
                         Size{811, 613, 150, true}, Size{1280, 800, 330, true}}) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + (s.afterChart ? " after chart" : ""));
        mw_test::ensureApplication();
        UiSettings& settings = UiSettings::instance();
        settings.writeValue("mainWindowGeometry", QByteArray());
        settings.writeValue("mainWindowState", builtinMainWindowState());
        std::unique_ptr<Recorder> window = mw_test::makeWindow(builtinPanelRows());
        window->resize(s.width, s.height);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle(*window);
        if (s.afterChart) {
            std::shared_ptr<CWPlugin> wide = window->cwInterface->getPlugin("chart");
            ASSERT_TRUE(wide && wide->dock && wide->toolButton);
            QTest::mouseClick(wide->toolButton, Qt::LeftButton);
            settle(*window);
            ASSERT_TRUE(wide->dock->isVisible());
            ASSERT_GT(wide->dock->width(), 400) << "the case needs a wider dock before";
            QTest::mouseClick(wide->toolButton, Qt::LeftButton);
            settle(*window);
            ASSERT_FALSE(wide->dock->isVisible());
        }
        std::shared_ptr<CWPlugin> chart = window->cwInterface->getPlugin("chart 2.0");
        ASSERT_TRUE(chart && chart->dock && chart->toolButton);
        QTest::mouseClick(chart->toolButton, Qt::LeftButton);
        settle(*window);
        ASSERT_TRUE(chart->dock->isVisible());

        EXPECT_LE(chart->dock->width(), 320);
        const int viewports = window->cwInterface->mainSplitter->widget(0)->width();
        EXPECT_GE(viewports, s.minimumViewport) << "dock " << chart->dock->width();

        // Readable: no label cut short of its text, no field narrower than
        // its own minimum, and every choice box wide enough for a short word.
        auto* area = qobject_cast<QScrollArea*>(chart->dock->widget());
        ASSERT_NE(area, nullptr);
        QWidget* viewport = area->viewport();
        std::function<void(QWidget*)> walk = [&](QWidget* w) {
            if (w->isWindow() || !w->isVisibleTo(viewport)) return;
            const int right = w->mapTo(viewport, QPoint(w->width(), 0)).x();
            EXPECT_LE(right, viewport->width()) << describe(w) << " runs beyond the dock";
            if (auto* label = qobject_cast<QLabel*>(w)) {
                EXPECT_GE(label->width(), label->minimumSizeHint().width()) << describe(w) << " is cut";
            }
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                const int word = combo->fontMetrics().horizontalAdvance("Distal");
                EXPECT_GE(combo->width(), word + 20) << describe(w) << " shows too little of its text";
            }
            for (QObject* child : w->children())
                if (auto* cw = qobject_cast<QWidget*>(child)) walk(cw);
        };
        walk(area->widget());
        mw_test::saveScreenshot(window.get(), "chart2_dock_" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                                                   (s.afterChart ? "_after_chart" : ""));
        chart->dock->close();
        window->close();
    }
}

} // namespace chart_panel_width
