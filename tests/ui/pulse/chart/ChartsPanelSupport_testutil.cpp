/*
 * Builds a real main window with four viewports and a chart panel on top of a temporary data
 * folder, and offers the steps a test takes around it. The application comes first, then the data
 * folder setting, then the interface and last the panel. paintAll() stands in for painting,
 * ShotOfActors supplies an active shot, and the remaining functions answer modal boxes through the
 * event loop and read saved presets through a Python script.
 */
#include "ui/pulse/chart/ChartsPanelSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QSplitter>
#include <QStatusBar>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "chart/CWPluginCurves.h"
#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"
#include "testpaths.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimMutex.h"

namespace charts_test {

// As a base class this is constructed before the members of PanelWindow. Qt aborts when a widget
// such as its QMainWindow is made without an application.
ApplicationBeforeWidgets::ApplicationBeforeWidgets() { liveview_test::ApplicationFirst(); }

PanelWindow::PanelWindow() {
    setSettingText("dataDirectory", data.path().toStdString());
    resetDefaultChartsForTesting();
    // The widgets belong to their Qt parents and are deleted with the window.
    auto* splitter = new QSplitter(Qt::Vertical, &window);
    splitter->setObjectName("mainSplitter");
    auto* area = new QWidget(splitter);
    area->setObjectName("centralWidget");
    new QGridLayout(area);
    auto* dataArea = new QWidget(splitter);
    window.setCentralWidget(splitter);
    auto* status = new QStatusBar(&window);
    window.setStatusBar(status);
    cw = std::make_unique<CWInterface>(area, status, splitter, dataArea, &window);
    cw->setWindowMode(WINDOW_MODE_QUAD);
    panel = std::make_shared<CWPluginCurves>(cw.get());
    cw->addPlugin(panel);
    cw->focusedViewport = cw->getViewports().empty() ? nullptr : cw->getViewports()[0];
    panel->scrollPanel->resize(520, 900);
    panel->scrollPanel->show();
    // ASSERT macros return from the function and cannot be used in a constructor, hence
    // ADD_FAILURE.
    if (!QTest::qWaitForWindowExposed(panel->scrollPanel)) ADD_FAILURE() << "the panel did not show";
}

// The panel was built with a plain pointer to the interface, so its reference is dropped first.
// The temporary folder is a member and still exists while this body runs.
PanelWindow::~PanelWindow() {
    if (panel && panel->scrollPanel) panel->scrollPanel->hide();
    panel.reset();
    cw.reset();
    resetDefaultChartsForTesting();
}

void PanelWindow::paintAll() {
    for (CentralWindow* v : cw->getViewports()) {
        // The lock is taken anew for each viewport, and covers both choosing its chart and
        // updating the controls.
        VellimMutexLocker locker(panel->panelMutex);
        if (!panel->selectViewportChart(v)) continue;
        if (panel->followFocusedViewport(v)) {
            panel->updateShotsList();
            panel->updateControls();
        }
    }
}

std::string PanelWindow::presetsFile() const { return data.path().toStdString() + "/charts.settings"; }
std::string PanelWindow::referenceFile() const { return data.path().toStdString() + "/charts.reference"; }

// modes needs at least as many entries as names, since both are read with the same index.
ShotOfActors::ShotOfActors(const std::vector<std::string>& names, const std::vector<int>& modes,
                           const std::string& name, const std::string& fileName) {
    // Metadata is registered by shot id, so each shot in the process gets a new one.
    static uint64_t next = 0x7ab00000;
    shot = std::make_shared<Shot>();
    shot->shotId = ++next;
    shot->framerate = Rational{100, 1};
    for (size_t i = 0; i < names.size(); ++i) {
        // The ids go up in steps of two, so they never equal an actor's index; tests take them
        // from ids.
        const int id = Shot::FIRST_ACTOR_ID + 3 + int(i) * 2;
        ShotActor& actor = shot->getActor(id);
        actor.actorMode = modes[i];
        actor.meta["Name"] = names[i];
        actor.skeleton = std::make_shared<Skeleton>();
        ids.push_back(id);
    }
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    registry.setValue(shot->shotId, "Name", name);
    registry.setValue(shot->shotId, "Filename", fileName);
    Shot::makeActive(shot);
}

ShotOfActors::~ShotOfActors() { Shot::makeActive(nullptr); }

// Call it before the box opens, because the box's modal loop blocks the caller. text has to live
// until then.
void answerNextMessageBox(QMessageBox::StandardButton button, std::string* text) {
    // Looks again at every pass of the event loop until the box is up: the
    // box's own modal loop runs these timers.
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (text) *text = box->text().toStdString();
        timer->stop();
        timer->deleteLater();
        // A box without the wanted button is rejected, so its modal loop ends and the test does
        // not hang.
        if (QAbstractButton* b = box->button(button)) b->click();
        else box->reject();
    });
    timer->start();
}

bool havePython() { return ::access("/usr/bin/python3", X_OK) == 0; }

std::map<std::string, std::string> readPresetsFile(const std::string& path) {
    std::map<std::string, std::string> out;
    const std::string cmd = "/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) + "/chart_text.py '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // Output of a script that failed is thrown away, so the caller gets an empty map.
    if (pclose(p) != 0) return out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // Splits at the first equals sign: "a=b=c" gives key "a" and value "b=c".
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

} // namespace charts_test
