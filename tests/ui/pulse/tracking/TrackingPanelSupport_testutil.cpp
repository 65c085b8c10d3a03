/*
 * Builds what the tracking panel tests stand on: a main window with the extra panel, a fixture
 * shot on disk, actor skeleton files, reference scripts and a log recorder. A test usually makes a
 * TrackWindow, calls openFixtureShot, which goes through fixture() and makes the new shot active,
 * and then updates the panel's list before using the row helpers. The fixture directory, the panel
 * rows and the captured log lines are shared by the whole process, while windows and shots are
 * made anew. Helpers that fail report through ADD_FAILURE and still return, so callers check what
 * they get.
 */
#include "ui/pulse/tracking/TrackingPanelSupport_testutil.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/mesh/Character.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/mesh/CharacterFiles.h"
#include "mainwindow/Recorder.h"
#include "testpaths.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

namespace track_test {

namespace {
// The log callback is a plain function without an object, so captured is global and this lock
// guards it. LogCapture objects that overlap share one buffer, and constructing a second one
// empties what the first had gathered.
std::mutex captureLock;
std::vector<std::string> captured;
void capture(int, const std::string& text) {
    std::lock_guard<std::mutex> lock(captureLock);
    captured.push_back(text);
}
} // namespace

LogCapture::LogCapture() {
    // Lifts the log's per-second budget while it captures.
    maxLogCount = 1000000;
    {
        std::lock_guard<std::mutex> lock(captureLock);
        captured.clear();
    }
    // Registered after the inner block has released captureLock: capture takes the same
    // non-recursive mutex and would block on a line logged here.
    addLogCallback(capture);
}

LogCapture::~LogCapture() { removeLogCallback(capture); }

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(captureLock);
    // Lines are searched one by one, so a text spread over two log calls is not found.
    for (const std::string& line : captured)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<PanelRow> rowsWithTrack() {
    std::vector<PanelRow> rows = builtinPanelRows();
    rows.push_back(PanelRow{"track", true, &createPanel<CWPluginTracking>});
    return rows;
}

TrackWindow::TrackWindow() {
    static std::vector<PanelRow> rows = rowsWithTrack();
    window = mw_test::makeWindow(rows);
    window->resize(1280, 1000);
    window->show();
    // The cast gives null when the panel is absent or of another type, so tests assert panel
    // before using it.
    panel = std::dynamic_pointer_cast<CWPluginTracking>(window->cwInterface->getPlugin("track"));
    if (panel) panel->setActive(true);
    QApplication::processEvents();
}

TrackWindow::~TrackWindow() {
    // No shown shot: closing asks nothing about unsaved changes.
    Shot::makeActive(nullptr);
    if (window) window->close();
    // The panel reference goes before the window, so this struct does not keep the panel alive
    // beyond it.
    panel.reset();
    window.reset();
}

const FixtureShotTruth& fixture() {
    static FixtureShotTruth truth;
    static bool made = false;
    if (!made) {
        mw_test::ensureApplication();
        static QTemporaryDir dir;
        std::string error;
        if (!makeFixtureShot(dir.path().toStdString() + "/take_007",
                             orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error))
            ADD_FAILURE() << error;
        // Set after a failed attempt too, so the error is reported once and later callers get
        // truth as the attempt left it.
        made = true;
    }
    return truth;
}

std::shared_ptr<Shot> openFixtureShot() {
    const FixtureShotTruth& truth = fixture();
    auto shot = std::make_shared<Shot>();
    if (!shot->metaData(truth.directory, ~shotid_t(0), false, false))
        ADD_FAILURE() << "the fixture shot does not read";
    Shot::makeActive(shot);
    return shot;
}

void clickRowButton(CWPluginTracking& panel, int row, int button) {
    QListWidget* list = panel.ui.characters;
    ASSERT_NE(list->item(row), nullptr);
    // Scrolling comes before measuring, because visualItemRect is in viewport coordinates and
    // moves with the scroll position. A failed ASSERT above leaves this helper but not the calling
    // test.
    list->scrollToItem(list->item(row));
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      panel.characterButtonDelegate->buttonRect(rect, button, 1).center());
}

int rowOf(CWPluginTracking& panel, int id) {
    for (int r = 0; r < panel.ui.characters->count(); ++r)
        if (panel.ui.characters->item(r)->data(CWPluginTracking::ACTOR_ID_ROLE).toInt() == id) return r;
    return -1;
}

std::vector<int> rowIds(CWPluginTracking& panel) {
    std::vector<int> ids;
    for (int r = 0; r < panel.ui.characters->count(); ++r)
        ids.push_back(panel.ui.characters->item(r)->data(CWPluginTracking::ACTOR_ID_ROLE).toInt());
    return ids;
}

std::string writeActorSkeleton(const std::string& base, bool withColorModel) {
    std::vector<float> rest;
    std::shared_ptr<Character> character =
        loadCharacter(orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultRobo.skel", rest, 1.0f);
    if (!character || !character->skeleton) {
        ADD_FAILURE() << "the default character does not read";
        return std::string();
    }
    Skeleton& skel = *character->skeleton;
    if (withColorModel) {
        // One histogram set per proxy: each gets two reddish samples of weight 1, against a single
        // dark background sample.
        auto classifiers = std::make_shared<HistogramClassifiers>(skel.proxies.size());
        for (size_t i = 0; i < skel.proxies.size(); ++i)
            classifiers->addSamples(i, {Float3{0.8f, 0.2f, 0.1f}, Float3{0.7f, 0.3f, 0.2f}}, {1.0f, 1.0f});
        classifiers->addBackgroundSamples({Float3{0.1f, 0.1f, 0.1f}}, 1.0f);
        classifiers->finalize(2.0f, 0.5f, true);
        skel.setClassifiers(classifiers);
        for (ProxyLevel& level : skel.hierarchy)
            level.classifiers = classifiers;
    }
    if (!skel.writeSkeletonFile(base + ".skel", true) || !skel.writeParametersFile(base + ".dofs", rest))
        ADD_FAILURE() << "cannot write " << base;
    return base + ".skel";
}

bool pythonWithScipyAndCv2() {
    return std::system("/usr/bin/python3 -c 'import scipy, cv2, numpy' >/dev/null 2>&1") == 0;
}

std::string runReference(const std::string& script, const std::string& input, bool& ok) {
    QTemporaryDir dir;
    const std::string in = dir.path().toStdString() + "/input.txt";
    // The temporary stream closes at the end of this statement, so the input is fully on disk
    // before the script opens it.
    std::ofstream(in) << input;
    const std::string command =
        std::string("/usr/bin/python3 ") + ORVANTI_TEST_TOOLS + "/" + script + " < '" + in + "' 2>&1";
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    ok = p != nullptr;
    if (!p) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    // The output is read to its end first; ok then needs exit status 0. Since stderr is merged in,
    // a Python traceback comes back as the returned text.
    ok = ::pclose(p) == 0;
    return out;
}

} // namespace track_test
