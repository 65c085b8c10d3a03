// The window comes back as the user left it. The whole program on the demo
// project, started four times in a row with the same home, each start in a
// process of its own on an X server with a window manager (openbox), as a
// user's restarts are: the first start opens "walk", opens Chart 2.0 or not,
// chooses the view mode and maximises; every start chooses cameras for the
// shown viewports and closes with the window manager's close. Each restart
// then finds the mode, its grid, every viewport's camera and the docks' sizes
// as they were at the close, and the settings file's "mainWindowGeometry"
// (read by a reader written from the format) holds the window's real normal
// geometry after every close; the last start un-maximises to it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollArea>
#include <QScreen>
#include <QTest>
#include <QTextStream>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MainWindowSupport_testutil.h"
#include "PulseTestSupport.h"
#include "ScreenGrab.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "io/video/VideoLoader.h"
#include "mainwindow/Recorder.h"
#include "testpaths.h"

using namespace pulse_test;

namespace window_restore {

namespace {

const char* const kModeActions[] = {"actionSingle_Window", "actionMulti_Window", "actionPicture_in_Picture",
                                    "actionTiled_Window"};
const char* const kModeNames[] = {"Single", "Quad", "PiP", "Tiled"};
constexpr int kStarts = 4;

// What one start is asked to do, and what it saw: "key=value" lines.
using Record = std::map<std::string, std::string>;

Record readRecord(const std::string& path) {
    Record r;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
}

void writeRecord(const std::string& path, const Record& r) {
    std::string text;
    for (const auto& entry : r) text += entry.first + "=" + entry.second + "\n";
    writeFile(path, text);
}

std::string joined(const std::vector<int>& v) {
    std::string s;
    for (int x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
    return s;
}

std::vector<int> ints(const std::string& s) {
    std::vector<int> v;
    std::istringstream in(s);
    int x;
    while (in >> x) v.push_back(x);
    return v;
}

std::string rectText(const QRect& r) {
    return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) + " " +
           std::to_string(r.height());
}

std::vector<CentralWindow*> mains(Recorder& window) {
    std::vector<CentralWindow*> out;
    for (CentralWindow* cw : window.cwInterface->getViewports())
        if (!cw->isPreview) out.push_back(cw);
    return out;
}

// The viewports the user sees in the viewport area, in layout order: the grid
// cells row by row, then picture-in-picture's inset.
std::vector<CentralWindow*> shownViewports(Recorder& window) {
    QWidget* area = window.cwInterface->viewportArea;
    std::vector<CentralWindow*> shown;
    for (CentralWindow* cw : mains(window))
        if (cw->isVisibleTo(area)) shown.push_back(cw);
    auto inInset = [&](CentralWindow* cw) { return cw->parentWidget() == window.cwInterface->insetFrame; };
    std::stable_sort(shown.begin(), shown.end(), [&](CentralWindow* a, CentralWindow* b) {
        if (inInset(a) != inInset(b)) return inInset(b);
        const QPoint pa = a->mapTo(area, QPoint(0, 0)), pb = b->mapTo(area, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return shown;
}

// Columns and rows of the viewports in the grid (the inset not counted), and
// the smallest share of the area's width and height a cell gets.
struct Grid {
    int columns = 0, rows = 0;
    double narrowest = 0, lowest = 0;
};

Grid gridOf(Recorder& window) {
    QWidget* area = window.cwInterface->viewportArea;
    std::set<int> xs, ys;
    Grid g;
    g.narrowest = g.lowest = 1;
    for (CentralWindow* cw : shownViewports(window)) {
        if (cw->parentWidget() != area) continue;
        const QPoint p = cw->mapTo(area, QPoint(0, 0));
        xs.insert(p.x());
        ys.insert(p.y());
        g.narrowest = std::min(g.narrowest, double(cw->width()) / std::max(1, area->width()));
        g.lowest = std::min(g.lowest, double(cw->height()) / std::max(1, area->height()));
    }
    g.columns = int(xs.size());
    g.rows = int(ys.size());
    return g;
}

// The grid a mode shows of the demo's four cameras: one view for single and
// picture-in-picture, two by two for quad, and for the tiled view the columns
// and rows that fit the area's shape to the cameras' (as many columns as
// sqrt(n * v) and rows as sqrt(n / v), v the area's aspect over the images',
// the one with the larger fraction rounded up until n fit).
void expectedGrid(int mode, QSize area, QSize image, int& columns, int& rows) {
    columns = rows = mode == 0 || mode == 2 ? 1 : 2;
    if (mode != 3 || area.isEmpty() || image.isEmpty()) return;
    const int n = 4;
    const float v = (float(area.width()) / float(area.height())) / (float(image.width()) / float(image.height()));
    float gw = std::sqrt(n * v), gh = std::sqrt(n / v);
    int w = int(std::floor(gw)), h = int(std::floor(gh));
    while (w * h < n) {
        if (gh - std::floor(gh) > gw - std::floor(gw)) {
            gh = std::ceil(gh);
            ++h;
        } else {
            gw = std::ceil(gw);
            ++w;
        }
    }
    columns = std::min(w, n);
    rows = (n + w - 1) / w;
}

QSize imageSize() {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || shot->cameras.empty() || !shot->cameras[0]) return QSize();
    return QSize(shot->cameras[0]->getWidth(), shot->cameras[0]->getHeight());
}

bool gridAsExpected(Recorder& window, int mode) {
    int columns, rows;
    expectedGrid(mode, window.cwInterface->viewportArea->size(), imageSize(), columns, rows);
    const Grid g = gridOf(window);
    // Each cell at least 40 % of the area's width and height over its share.
    return g.columns == columns && g.rows == rows && g.narrowest > 0.4 / columns && g.lowest > 0.4 / rows;
}

int dockExtent(Recorder& window, const char* name, bool width) {
    auto* dock = window.findChild<QDockWidget*>(name);
    if (!dock || !dock->isVisible()) return -1;
    return width ? dock->width() : dock->height();
}

// Cameras a start chooses: the viewport shown k-th gets camera (k + 1 + start)
// mod 4 for quad and grid, and one camera for each of picture-in-picture's two
// views, so that every start changes every shown viewport's camera.
int chosenCamera(int start, int k) { return (k + 1 + start) % 4; }

// One start of the program, run by the parent test in a process of its own
// (tests/ui/pulse/WindowRestore_gltest.cpp, "OneStart" below).
void oneStart(Recorder& window, const Record& plan, Record& seen) {
    const int mode = std::stoi(plan.at("mode"));
    const bool chart = plan.at("chart") == "1";
    const int start = std::stoi(plan.at("start"));
    const bool last = start == kStarts;
    const std::vector<int> expectedCameras = ints(plan.count("cameras") ? plan.at("cameras") : "");
    auto fail = [&](const std::string& why) {
        seen["failure"] = why;
        window.close();
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    if (start > 1 && !QTest::qWaitFor([&] { return window.isMaximized(); }, 30000))
        seen["restoredMaximized"] = "0";
    const std::string opened = openListedShot(window, "walk");
    if (!opened.empty()) return fail(opened);
    QWidget* area = window.cwInterface->viewportArea;

    if (start == 1) {
        if (chart) {
            std::shared_ptr<CWPlugin> panel = window.cwInterface->getPlugin("chart 2.0");
            if (!panel || !panel->toolButton) return fail("no Chart 2.0 panel");
            QTest::mouseClick(panel->toolButton, Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return panel->dock && panel->dock->isVisible(); }, 30000))
                return fail("Chart 2.0 did not open");
        }
        QAction* choice = window.actions[kModeActions[mode]];
        if (!choice) return fail("no window mode entry");
        choice->trigger();
        const QRect normal = window.geometry();
        seen["normalBeforeMaximise"] = rectText(normal);
        window.showMaximized();
        const QRect available = window.screen()->availableGeometry();
        if (!QTest::qWaitFor([&] { return window.isMaximized() && window.width() > available.width() * 9 / 10; },
                             30000))
            return fail("the window did not maximise");
    }
    // The layout is done once the window has its maximised size and the grid
    // fills the area; on a restart also once every viewport is back on its camera.
    auto camerasNow = [&] {
        std::vector<int> v;
        for (CentralWindow* cw : mains(window)) v.push_back(cw->cameraIndex);
        return v;
    };
    auto settled = [&] {
        if (window.cwInterface->windowMode != mode || !gridAsExpected(window, mode)) return false;
        if (start == 1) return true;
        const std::vector<int> now = camerasNow();
        return now.size() >= expectedCameras.size() &&
               std::equal(expectedCameras.begin(), expectedCameras.end(), now.begin());
    };
    seen["settled"] = QTest::qWaitFor(settled, 30000) ? "1" : "0";
    const Grid g = gridOf(window);
    seen["mode"] = std::to_string(window.cwInterface->windowMode);
    seen["grid"] = std::to_string(g.columns) + "x" + std::to_string(g.rows);
    seen["cellShare"] = std::to_string(int(g.narrowest * 100)) + " " + std::to_string(int(g.lowest * 100));
    seen["openedCameras"] = joined(camerasNow());
    seen["maximized"] = window.isMaximized() ? "1" : "0";
    seen["area"] = std::to_string(area->width()) + "x" + std::to_string(area->height());
    {
        int columns, rows;
        expectedGrid(mode, area->size(), imageSize(), columns, rows);
        seen["expectedGrid"] = std::to_string(columns) + "x" + std::to_string(rows);
        seen["image"] = std::to_string(imageSize().width()) + "x" + std::to_string(imageSize().height());
    }
    seen["shotDockHeight"] = std::to_string(dockExtent(window, "ShotManagementPanel", false));
    seen["previewDockWidth"] = std::to_string(dockExtent(window, "CameraPreviewPanel", true));
    if (chart) {
        std::shared_ptr<CWPlugin> panel = window.cwInterface->getPlugin("chart 2.0");
        seen["chartDockWidth"] =
            std::to_string(panel && panel->dock && panel->dock->isVisible() ? panel->dock->width() : -1);
    }
    // The screenshot shows the viewports once each has painted in its place.
    {
        std::vector<std::pair<CentralWindow*, unsigned long long>> painted;
        for (CentralWindow* cw : shownViewports(window)) {
            painted.emplace_back(cw, cw->paintedFrames);
            cw->update();
        }
        const bool allPainted = QTest::qWaitFor(
            [&] {
                for (const auto& p : painted)
                    if (p.first->paintedFrames == p.second) return false;
                return true;
            },
            20000);
        if (!allPainted) seen["unpainted"] = "1";
    }
    const std::string shotName = std::string("window_restore_") + kModeNames[mode] + (chart ? "_chart_" : "_") +
                                 plan.at("screen") + "_" + std::to_string(start);
    saveScreen(shotName);

    if (!last) {
        // A camera for every viewport shown: a click into it, then its key.
        const std::vector<CentralWindow*> shown = shownViewports(window);
        for (size_t k = 0; k < shown.size(); ++k) {
            CentralWindow* cw = shown[k];
            const int camera = chosenCamera(start, int(k));
            if (cw->cameraIndex == camera) continue;
            QTest::mouseClick(cw, Qt::LeftButton, Qt::NoModifier, cw->rect().center());
            if (!QTest::qWaitFor([&] { return window.cwInterface->focusedViewport == cw; }, 10000))
                return fail("a click did not focus viewport " + std::to_string(k));
            QTest::keyClick(&window, Qt::Key(Qt::Key_1 + camera));
            // The camera flies there; it is the viewport's once it arrives.
            if (!QTest::qWaitFor([&] { return cw->cameraIndex == camera; }, 20000))
                return fail("viewport " + std::to_string(k) + " did not take camera " + std::to_string(camera));
        }
        seen["closedCameras"] = joined(camerasNow());
    } else {
        window.showNormal();
        const QRect available = window.screen()->availableGeometry();
        if (!QTest::qWaitFor([&] { return !window.isMaximized() && window.width() < available.width() * 9 / 10; },
                             30000))
            seen["unmaximisedLate"] = "1";
        seen["unmaximised"] = rectText(window.geometry());
        saveScreen(shotName + "_unmaximised");
    }
    seen["normalAtClose"] = rectText(window.normalGeometry());

    // The window manager's close; a save question is answered No.
    mw_test::onNextModal([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box && box->button(QMessageBox::No))
            QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
        else
            modal->close();
    });
    seen["closeSent"] = "1";
    QCoreApplication::postEvent(window.windowHandle(), new QCloseEvent());
}

// The shot list is whole when it lies inside the part of its dock the user
// sees, with room for its header and a few rows.
std::string shotListWhole(Recorder& window) {
    auto* shots = window.findChild<QDockWidget*>("ShotManagementPanel");
    if (!shots || !shots->isVisible()) return "the shot dock is not shown";
    auto* scroll = qobject_cast<QScrollArea*>(shots->widget());
    auto* list = shots->findChild<QWidget*>("shotList");
    if (!scroll || !list) return "no shot list";
    const QRect inDock(list->mapTo(scroll->viewport(), QPoint(0, 0)), list->size());
    if (!scroll->viewport()->rect().contains(inDock) || list->height() < 4 * list->fontMetrics().height())
        return "the shot list shows " + std::to_string(list->height()) + " px at " + std::to_string(inDock.y()) +
               " in a dock view of " + std::to_string(scroll->viewport()->height()) + " px";
    return "";
}

// A start of the two-screen restart (WindowLeftMaximised below): the first,
// on the large screen, maximises and leaves the docks as earlier builds
// squeezed them, the shot list a few pixels high and Chart 2.0 at the width
// "chart" left its column; the second, on the small screen, looks at what
// came back and then opens "chart", closes it and opens Chart 2.0.
void screensStart(Recorder& window, const Record& plan, Record& seen) {
    auto fail = [&](const std::string& why) {
        seen["failure"] = why;
        window.close();
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    const QRect available = window.screen()->availableGeometry();
    auto maximised = [&] {
        return window.isMaximized() && window.width() > available.width() * 9 / 10 &&
               window.height() > available.height() * 8 / 10;
    };
    std::shared_ptr<CWPlugin> chart2 = window.cwInterface->getPlugin("chart 2.0");
    std::shared_ptr<CWPlugin> chart = window.cwInterface->getPlugin("chart");
    if (!chart2 || !chart2->toolButton || !chart2->dock || !chart || !chart->toolButton || !chart->dock)
        return fail("no chart panels");
    auto* shots = window.findChild<QDockWidget*>("ShotManagementPanel");
    if (!shots) return fail("no shot dock");
    auto viewportWidth = [&] { return window.cwInterface->viewportArea->width(); };
    auto click = [&](CWPlugin& panel, bool open) {
        QTest::mouseClick(panel.toolButton, Qt::LeftButton);
        return QTest::qWaitFor([&] { return panel.dock->isVisible() == open; }, 30000);
    };

    if (plan.at("start") == "1") {
        window.showMaximized();
        if (!QTest::qWaitFor(maximised, 30000)) return fail("the window did not maximise");
        if (!click(*chart2, true)) return fail("Chart 2.0 did not open");
        window.resizeDocks({shots}, {71}, Qt::Vertical);
        window.resizeDocks({chart2->dock}, {544}, Qt::Horizontal);
        if (!QTest::qWaitFor([&] { return shots->height() <= 75 && chart2->dock->width() >= 540; }, 30000))
            return fail("the docks did not take the squeezed sizes: shot dock " + std::to_string(shots->height()) +
                        ", Chart 2.0 " + std::to_string(chart2->dock->width()));
        seen["squeezed"] = std::to_string(shots->height()) + " " + std::to_string(chart2->dock->width());
    } else {
        seen["maximized"] = QTest::qWaitFor(maximised, 30000) ? "1" : "0";
        seen["size"] = std::to_string(window.width()) + "x" + std::to_string(window.height());
        // The layout has settled once the shot list is whole (or never will be).
        if (!QTest::qWaitFor([&] { return shotListWhole(window).empty(); }, 20000)) seen["shotListLate"] = "1";
        seen["shotList"] = shotListWhole(window);
        seen["chart2Restored"] = chart2->dock->isVisible() ? std::to_string(chart2->dock->width()) : "closed";
        saveScreen("window_restore_screens_restored");
        if (chart2->dock->isVisible() && !click(*chart2, false)) return fail("Chart 2.0 did not close");
        if (!click(*chart, true)) return fail("chart did not open");
        seen["chartWidth"] = std::to_string(chart->dock->width());
        if (!click(*chart, false)) return fail("chart did not close");
        if (!click(*chart2, true)) return fail("Chart 2.0 did not open");
        // Laid out once the viewports beside it have their width.
        if (!QTest::qWaitFor([&] { return chart2->dock->width() <= 320 && viewportWidth() >= 330; }, 20000))
            seen["chart2Late"] = "1";
        seen["chart2Width"] = std::to_string(chart2->dock->width());
        seen["viewportWidth"] = std::to_string(viewportWidth());
        saveScreen("window_restore_screens_chart2_after_chart");
    }
    mw_test::onNextModal([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box && box->button(QMessageBox::No))
            QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
        else
            modal->close();
    });
    QCoreApplication::postEvent(window.windowHandle(), new QCloseEvent());
}

// A start of the widened-dock restarts (DockWidenedByTheUser below): the
// first maximises, opens the panel and widens its dock to the plan's width;
// every later one looks at the dock once the window is maximised and its
// layout has settled. Each closes with the window manager's close.
void widenedStart(Recorder& window, const Record& plan, Record& seen) {
    auto fail = [&](const std::string& why) {
        seen["failure"] = why;
        window.close();
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    const QRect available = window.screen()->availableGeometry();
    auto maximised = [&] {
        return window.isMaximized() && window.width() > available.width() * 9 / 10 &&
               window.height() > available.height() * 8 / 10;
    };
    std::shared_ptr<CWPlugin> panel = window.cwInterface->getPlugin(plan.at("panel"));
    if (!panel || !panel->toolButton || !panel->dock) return fail("no panel " + plan.at("panel"));
    const int width = std::stoi(plan.at("width"));
    if (plan.at("start") == "1") {
        window.showMaximized();
        if (!QTest::qWaitFor(maximised, 30000)) return fail("the window did not maximise");
        QTest::mouseClick(panel->toolButton, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return panel->dock->isVisible(); }, 30000)) return fail("the panel did not open");
        window.resizeDocks({panel->dock}, {width}, Qt::Horizontal);
        if (!QTest::qWaitFor([&] { return std::abs(panel->dock->width() - width) <= 2; }, 30000))
            return fail("the dock did not take the width: " + std::to_string(panel->dock->width()));
        seen["widened"] = std::to_string(panel->dock->width());
    } else {
        seen["maximized"] = QTest::qWaitFor(maximised, 30000) ? "1" : "0";
        // The layout has settled once the dock is back at about its width
        // (or never will be).
        if (!QTest::qWaitFor([&] { return panel->dock->isVisible() && std::abs(panel->dock->width() - width) <= 10; },
                             20000))
            seen["dockLate"] = "1";
        seen["open"] = panel->dock->isVisible() ? "1" : "0";
        seen["width"] = std::to_string(panel->dock->width());
        saveScreen("window_restore_widened_" + plan.at("tag") + "_" + plan.at("start"));
    }
    mw_test::onNextModal([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box && box->button(QMessageBox::No))
            QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
        else
            modal->close();
    });
    QCoreApplication::postEvent(window.windowHandle(), new QCloseEvent());
}

// A start of the scale-factor restarts (LeftMaximisedAtAnotherScale below):
// the first maximises and closes; the second, at another scale factor, looks
// at what came back.
void scaleStart(Recorder& window, const Record& plan, Record& seen) {
    auto fail = [&](const std::string& why) {
        seen["failure"] = why;
        window.close();
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    const QRect available = window.screen()->availableGeometry();
    if (plan.at("start") == "1") {
        window.showMaximized();
        if (!QTest::qWaitFor([&] { return window.isMaximized() && window.width() > available.width() * 9 / 10; },
                             30000))
            return fail("the window did not maximise");
    } else {
        // The window manager maximises the window a while after the start
        // asks it to; one that is not maximised by then stays so.
        seen["maximized"] = QTest::qWaitFor([&] { return window.isMaximized(); }, 30000) ? "1" : "0";
        // Laid out once the frame has the maximised size (or never will).
        if (!QTest::qWaitFor([&] { return window.frameGeometry().width() >= available.width() * 9 / 10; }, 20000))
            seen["frameLate"] = "1";
        seen["frame"] = rectText(window.frameGeometry());
        seen["available"] = rectText(available);
        // At a scale factor above 1 the toolkit gives the frame in whole
        // logical pixels, its borders rounded up from the device's: one
        // logical pixel more than the screen has is that rounding.
        const int rounding = window.devicePixelRatioF() > 1 ? 1 : 0;
        seen["inside"] =
            available.adjusted(-rounding, -rounding, rounding, rounding).contains(window.frameGeometry()) ? "1" : "0";
        seen["ratio"] = std::to_string(window.devicePixelRatioF());
        saveScreen("window_restore_scale_" + plan.at("tag"));
    }
    mw_test::onNextModal([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box && box->button(QMessageBox::No))
            QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
        else
            modal->close();
    });
    QCoreApplication::postEvent(window.windowHandle(), new QCloseEvent());
}

// Runs one start in a process of its own on an X server of the size given
// with openbox managing it, with extra environment; the start's record.
Record runStart(const std::string& folder, const Record& plan, const QSize& screen,
                const std::map<QString, QString>& extraEnv) {
    const std::string self = QFileInfo("/proc/self/exe").symLinkTarget().toStdString();
    const std::string planFile = plan.at("record") + ".plan";
    writeRecord(planFile, plan);
    const std::string script = folder + "/one_start.sh";
    writeFile(script, "\"$1\" --gtest_also_run_disabled_tests --gtest_filter=DISABLED_WindowRestoreStart.OneStart "
                      "> \"$2.out\" 2>&1\nopenbox --exit\n");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANTI_RESTORE_PLAN", QString::fromStdString(planFile));
    for (const auto& e : extraEnv) env.insert(e.first, e.second);
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start("/usr/bin/xvfb-run",
              {"-a", "-s", QString("-screen 0 %1x%2x24").arg(screen.width()).arg(screen.height()), "/usr/bin/openbox",
               "--sm-disable", "--startup",
               QString::fromStdString("/bin/sh " + script + " " + self + " " + plan.at("record"))});
    Record seen;
    if (!run.waitForStarted(60000)) {
        seen["failure"] = "xvfb-run did not start";
        return seen;
    }
    if (!run.waitForFinished(300000)) {
        seen["failure"] = "the start did not end";
        return seen;
    }
    seen = readRecord(plan.at("record"));
    std::printf("start %s saw:\n%s", plan.at("start").c_str(), readFile(plan.at("record")).c_str());
    if (seen.empty()) seen["failure"] = readFile(plan.at("record") + ".out") + run.readAll().toStdString();
    return seen;
}

std::string geometryReader() { return std::string(ORVANTI_TEST_TOOLS) + "/window_geometry_read.py"; }

// The stored geometry's fields as the reader prints them.
Record storedGeometry(const std::string& ini, std::string& error) {
    QProcess p;
    p.start("/usr/bin/python3", {QString::fromStdString(geometryReader()), QString::fromStdString(ini)});
    Record r;
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        error = p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
        return r;
    }
    std::istringstream in(p.readAllStandardOutput().toStdString());
    std::string line;
    while (std::getline(in, line)) {
        const size_t sp = line.find(' ');
        if (sp != std::string::npos) r[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return r;
}

bool closeTo(const std::string& a, const std::string& b, int tolerance) {
    const std::vector<int> x = ints(a), y = ints(b);
    if (x.size() != y.size() || x.empty()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i] - y[i]) > tolerance) return false;
    return true;
}

struct Case {
    int mode;
    bool chart;
    QSize screen;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << kModeNames[c.mode] << (c.chart ? " with Chart 2.0" : "") << " at " << c.screen.width() << " x "
         << c.screen.height();
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(kModeNames[info.param.mode]) + (info.param.chart ? "WithChart" : "") + "At" +
           std::to_string(info.param.screen.width()) + "x" + std::to_string(info.param.screen.height());
}

} // namespace

// One start, run only by WindowRestore below in a process of its own: the
// plan and the record are files named by the environment.
TEST(DISABLED_WindowRestoreStart, OneStart) {
    const char* planFile = std::getenv("ORVANTI_RESTORE_PLAN");
    ASSERT_TRUE(planFile) << "run by WindowRestore only";
    const Record plan = readRecord(planFile);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    Record seen;
    std::string failure;
    const std::string kind = plan.count("kind") ? plan.at("kind") : "";
    const int code = runProgramOnProject(
        plan.at("project"),
        [&](Recorder& window) {
            if (kind == "screens")
                screensStart(window, plan, seen);
            else if (kind == "widened")
                widenedStart(window, plan, seen);
            else if (kind == "scale")
                scaleStart(window, plan, seen);
            else
                oneStart(window, plan, seen);
        },
        failure);
    if (!failure.empty()) seen["failure"] = failure;
    seen["exit"] = std::to_string(code);
    writeRecord(plan.at("record"), seen);
}

class WindowRestore : public ::testing::TestWithParam<Case> {};

TEST_P(WindowRestore, ModeGridCamerasDocksAndGeometryComeBackAtEveryStart) {
    const Case c = GetParam();
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/openbox", "/usr/bin/python3"})
        if (!QFileInfo(tool).isExecutable()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "needs " << tool;
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string self = QFileInfo("/proc/self/exe").symLinkTarget().toStdString();
    const std::string ini = demo.home.settingsFile;

    Record previous;
    std::vector<std::string> storedNormals; // after each close
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Record plan;
        plan["project"] = demo.project;
        plan["mode"] = std::to_string(c.mode);
        plan["chart"] = c.chart ? "1" : "0";
        plan["start"] = std::to_string(start);
        plan["screen"] = std::to_string(c.screen.width()) + "x" + std::to_string(c.screen.height());
        plan["record"] = demo.folder + "/record_" + std::to_string(start) + ".txt";
        if (start > 1) plan["cameras"] = previous["closedCameras"];
        const std::string planFile = demo.folder + "/plan_" + std::to_string(start) + ".txt";
        writeRecord(planFile, plan);
        // A server and window manager of their own; openbox starts the program
        // once it manages the screen and leaves when the program has ended.
        const std::string script = demo.folder + "/start.sh";
        writeFile(script, "\"$1\" --gtest_also_run_disabled_tests --gtest_filter=DISABLED_WindowRestoreStart.OneStart "
                          "> \"$2.out\" 2>&1\nopenbox --exit\n");
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANTI_RESTORE_PLAN", QString::fromStdString(planFile));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        const QString screen = QString("-screen 0 %1x%2x24").arg(c.screen.width()).arg(c.screen.height());
        run.start("/usr/bin/xvfb-run",
                  {"-a", "-s", screen, "/usr/bin/openbox", "--sm-disable", "--startup",
                   QString::fromStdString("/bin/sh " + script + " " + self + " " + plan["record"])});
        ASSERT_TRUE(run.waitForStarted(60000));
        ASSERT_TRUE(run.waitForFinished(300000)) << "the start did not end";
        const Record seen = readRecord(plan["record"]);
        std::printf("start %d saw:\n%s", start, readFile(plan["record"]).c_str());
        ASSERT_FALSE(seen.empty()) << readFile(plan["record"] + ".out") << run.readAll().toStdString();
        EXPECT_EQ(seen.count("failure") ? seen.at("failure") : "", "");
        EXPECT_EQ(seen.count("exit") ? seen.at("exit") : "", "0");
        if (seen.count("failure")) break;

        EXPECT_EQ(seen.at("settled"), "1") << "the restored layout never settled";
        EXPECT_EQ(seen.at("maximized"), "1");
        EXPECT_EQ(seen.at("mode"), std::to_string(c.mode));
        EXPECT_EQ(seen.at("grid"), seen.at("expectedGrid"))
            << "cell shares of the area (%): " << seen.at("cellShare") << ", area " << seen.at("area") << ", images "
            << seen.at("image");
        if (c.mode == 3 && c.chart && c.screen == QSize(1920, 1080)) {
            EXPECT_EQ(seen.at("grid"), "2x2");
        }
        if (start > 1) {
            EXPECT_EQ(seen.at("openedCameras"), plan["cameras"]) << "every viewport's camera comes back";
            for (const char* dock : {"shotDockHeight", "previewDockWidth", "chartDockWidth"}) {
                if (!previous.count(dock)) continue;
                EXPECT_TRUE(closeTo(seen.at(dock), previous.at(dock), 2))
                    << dock << ": " << seen.at(dock) << " after " << previous.at(dock);
                EXPECT_GT(std::stoi(seen.at(dock)), 100) << dock;
            }
            EXPECT_EQ(seen.at("area"), previous.at("area"));
        }
        // What the close stored: the window's real normal geometry (its own
        // record at the close; at the last start, where it is un-maximised,
        // the geometry it then takes), flagged maximised while the window was.
        std::string error;
        const Record stored = storedGeometry(ini, error);
        ASSERT_TRUE(error.empty()) << error;
        const std::string storedNormal = stored.count("normal") ? stored.at("normal") : "";
        const std::vector<int> n = ints(storedNormal);
        ASSERT_EQ(n.size(), 4u) << storedNormal;
        EXPECT_GE(n[2], 811) << "stored normal geometry " << storedNormal;
        EXPECT_GE(n[3], 600) << "stored normal geometry " << storedNormal;
        EXPECT_EQ(stored.count("maximized") ? stored.at("maximized") : "", start == kStarts ? "0" : "1");
        if (start == 1) {
            // The maximise of the first start was the window's own.
            EXPECT_EQ(storedNormal, seen.at("normalAtClose")) << "the window's normal geometry at the close";
        } else if (start == kStarts) {
            EXPECT_EQ(storedNormal, seen.at("unmaximised")) << "the window un-maximised";
            EXPECT_FALSE(seen.count("unmaximisedLate")) << "the window did not leave its maximised size";
        }
        storedNormals.push_back(storedNormal);
        previous = seen;
    }
    // Every restart's close stored the geometry the last start un-maximised
    // to: the window's real one, each time.
    for (size_t i = 1; i < storedNormals.size(); ++i)
        EXPECT_EQ(storedNormals[i], storedNormals.back()) << "stored at close " << i + 1;
}

// A window left maximised on a full-HD screen, with the docks as earlier
// builds squeezed them, started again on a 1280 x 800 screen (a laptop's, or
// the same account on another machine): it comes back maximised, with the
// shot list whole; and there, after "chart" was opened and closed, Chart 2.0
// opens at its own width beside usable viewports.
TEST(WindowLeftMaximised, ComesBackMaximisedOnASmallerScreenWithItsShotListWhole) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/openbox"})
        if (!QFileInfo(tool).isExecutable()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "needs " << tool;
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string self = QFileInfo("/proc/self/exe").symLinkTarget().toStdString();
    const QSize screens[] = {QSize(1920, 1080), QSize(1280, 800)};
    Record seen[2];
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Record plan;
        plan["kind"] = "screens";
        plan["project"] = demo.project;
        plan["start"] = std::to_string(start);
        plan["record"] = demo.folder + "/screens_record_" + std::to_string(start) + ".txt";
        const std::string planFile = demo.folder + "/screens_plan_" + std::to_string(start) + ".txt";
        writeRecord(planFile, plan);
        const std::string script = demo.folder + "/screens_start.sh";
        writeFile(script, "\"$1\" --gtest_also_run_disabled_tests --gtest_filter=DISABLED_WindowRestoreStart.OneStart "
                          "> \"$2.out\" 2>&1\nopenbox --exit\n");
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANTI_RESTORE_PLAN", QString::fromStdString(planFile));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        const QSize screen = screens[start - 1];
        run.start("/usr/bin/xvfb-run",
                  {"-a", "-s", QString("-screen 0 %1x%2x24").arg(screen.width()).arg(screen.height()),
                   "/usr/bin/openbox", "--sm-disable", "--startup",
                   QString::fromStdString("/bin/sh " + script + " " + self + " " + plan["record"])});
        ASSERT_TRUE(run.waitForStarted(60000));
        ASSERT_TRUE(run.waitForFinished(300000)) << "the start did not end";
        seen[start - 1] = readRecord(plan["record"]);
        std::printf("start %d saw:\n%s", start, readFile(plan["record"]).c_str());
        ASSERT_FALSE(seen[start - 1].empty()) << readFile(plan["record"] + ".out") << run.readAll().toStdString();
        ASSERT_EQ(seen[start - 1].count("failure") ? seen[start - 1].at("failure") : "", "");
        EXPECT_EQ(seen[start - 1].count("exit") ? seen[start - 1].at("exit") : "", "0");
    }
    const Record& restart = seen[1];
    EXPECT_EQ(restart.at("maximized"), "1") << "the window at " << restart.at("size");
    EXPECT_EQ(restart.at("shotList"), "") << "after a close with the docks at " << seen[0].at("squeezed");
    if (restart.at("chart2Restored") != "closed") {
        EXPECT_LE(std::stoi(restart.at("chart2Restored")), 320);
    }
    EXPECT_GT(std::stoi(restart.at("chartWidth")), 320) << "the case needs a wider dock before";
    EXPECT_LE(std::stoi(restart.at("chart2Width")), 320);
    EXPECT_GE(std::stoi(restart.at("viewportWidth")), 330);
}

// A dock the user widened past half again its form's width, in a window
// maximised on a 1280 x 800 screen, comes back open at that width at every
// restart: Chart 2.0 at 577 px and "chart" at 700 px, three restarts each.
TEST(DockWidenedByTheUser, ComesBackAtItsWidthAtEveryRestart) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/openbox"})
        if (!QFileInfo(tool).isExecutable()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "needs " << tool;
    struct Case {
        const char* panel;
        const char* tag;
        int width;
    };
    for (const Case& c : {Case{"chart 2.0", "chart2", 577}, Case{"chart", "chart", 700}}) {
        SCOPED_TRACE(c.panel);
        DemoStart demo;
        if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
        ASSERT_FALSE(demo.project.empty()) << demo.error;
        for (int start = 1; start <= 4; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            Record plan;
            plan["kind"] = "widened";
            plan["project"] = demo.project;
            plan["start"] = std::to_string(start);
            plan["panel"] = c.panel;
            plan["tag"] = c.tag;
            plan["width"] = std::to_string(c.width);
            plan["record"] = demo.folder + "/widened_" + c.tag + "_" + std::to_string(start) + ".txt";
            const Record seen = runStart(demo.folder, plan, QSize(1280, 800), {});
            ASSERT_EQ(seen.count("failure") ? seen.at("failure") : "", "");
            EXPECT_EQ(seen.count("exit") ? seen.at("exit") : "", "0");
            if (start == 1) continue;
            EXPECT_EQ(seen.at("maximized"), "1");
            EXPECT_EQ(seen.at("open"), "1") << "the dock is open";
            EXPECT_NEAR(std::stoi(seen.at("width")), c.width, 10);
        }
    }
}

// A window left maximised at one scale factor and started at another, up
// and down: it comes back maximised, its frame inside the screen.
TEST(LeftMaximisedAtAnotherScale, ComesBackMaximisedInsideTheScreen) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/openbox"})
        if (!QFileInfo(tool).isExecutable()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "needs " << tool;
    struct Case {
        const char* tag;
        const char *before, *after;
    };
    for (const Case& c : {Case{"1_to_2", "1", "2"}, Case{"2_to_1", "2", "1"}}) {
        SCOPED_TRACE(c.tag);
        DemoStart demo;
        if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
        ASSERT_FALSE(demo.project.empty()) << demo.error;
        Record seen;
        for (int start = 1; start <= 2; ++start) {
            Record plan;
            plan["kind"] = "scale";
            plan["project"] = demo.project;
            plan["start"] = std::to_string(start);
            plan["tag"] = c.tag;
            plan["record"] = demo.folder + "/scale_" + std::string(c.tag) + "_" + std::to_string(start) + ".txt";
            seen = runStart(demo.folder, plan, QSize(1920, 1080),
                            {{"QT_SCALE_FACTOR", start == 1 ? c.before : c.after}});
            ASSERT_EQ(seen.count("failure") ? seen.at("failure") : "", "") << "start " << start;
            EXPECT_EQ(seen.count("exit") ? seen.at("exit") : "", "0") << "start " << start;
        }
        EXPECT_EQ(seen.at("maximized"), "1") << "frame " << seen.at("frame") << " at ratio " << seen.at("ratio");
        EXPECT_EQ(seen.at("inside"), "1") << "frame " << seen.at("frame") << " in " << seen.at("available");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, WindowRestore,
    ::testing::Values(Case{0, false, QSize(1920, 1080)}, Case{1, false, QSize(1920, 1080)},
                      Case{2, false, QSize(1920, 1080)}, Case{3, false, QSize(1920, 1080)},
                      Case{0, true, QSize(1920, 1080)}, Case{1, true, QSize(1920, 1080)},
                      Case{2, true, QSize(1920, 1080)}, Case{3, true, QSize(1920, 1080)},
                      Case{3, true, QSize(1280, 800)}, Case{1, false, QSize(1280, 800)}),
    caseName);

} // namespace window_restore
