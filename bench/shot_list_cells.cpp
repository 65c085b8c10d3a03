// Scanning a generated project of 500 shots into the shown shot list as the
// panel does it now (every row's stars take clicks from the moment the row is
// listed; a row's drop-downs are made once it is shown) beside the way it was
// (the scan's end set up the cells of the ten cells merged last and no other
// row's stars took a click), in the same run, with the default columns and
// with a drop-down column. The way it was is the same panel with its set-up
// of entering rows disconnected, which leaves the scan's end as it was.
//
// Timed in two parts: the scan, from its start until the panel has adopted it
// (the scanner thread, the merge steps on the panel's 100 ms timer and the
// scan's end), and the first view after it (the paint that finds the rows in
// view waiting for their drop-downs, their making, and the paint that shows
// them), each as wall time and as processor time of the GUI thread, the part
// the change adds to. Interleaved pairs; prints the ratios now / before of the
// scan (goal: its wall time at most 1.10) and of the scan with its first view.
// With a drop-down column the GUI thread now makes the drop-downs of every row
// in view (during the scan's paints too), where the old way left all but a few
// rows without theirs: that work grows with the rows in view, not with the
// project.
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTreeWidgetItem>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchPairs.h"
#include "BenchScratch.h"
#include "GeneratedProject.h"
#include "OrvantiResources.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

namespace {

using SM = CWPluginShotManagement;

struct Project {
    std::string root;
    std::string expandedDirs; // the first day and its first session
    size_t shots = 0;
};

const Project& project() {
    static Project p;
    if (p.root.empty()) {
        static QTemporaryDir dir;
        dir.setAutoRemove(false);
        benchscratch::removeAtExit(dir.path().toStdString());
        p.root = QDir::cleanPath(dir.path()).toStdString();
        GeneratedProjectOptions options;
        options.days = 2;
        options.sessionsPerDay = 5;
        options.takesPerSession = 50;
        options.aviEvery = 0; // no scan writes a meta.txt: every scan reads the same project
        GeneratedProject generated;
        std::string error;
        if (!makeGeneratedProject(p.root, options, generated, error) || generated.folders.size() < 2) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        for (size_t i = 0; i < 2; ++i) p.expandedDirs += std::to_string(SM::shotIdFromPath(generated.folders[i])) + ";";
        p.shots = generated.shots.size();
    }
    return p;
}

struct Run {
    double wall = 0, gui = 0;         // the scan
    double viewWall = 0, viewGui = 0; // the scan and its first view
    int starCells = 0, dropDowns = 0;
};

double threadSeconds() {
    timespec t;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

Run scanOnce(const char* columns, bool asBefore) {
    const Project& p = project();
    UiSettings& settings = UiSettings::instance();
    settings.setString("recording/columns", columns);
    settings.setString("directories/projects", ""); // the panel starts without a scan of its own
    settings.setString("recording/expandedDirs", QString::fromStdString(p.expandedDirs));
    settings.setInt("recording/selected", 0);
    ShotMetaDataRegistry::instance().clear();
    auto panel = std::make_unique<CWPluginShotManagement>(nullptr);
    ShotTreeWidget* tree = panel->form->shotList;
    if (asBefore)
        QObject::disconnect(tree->model(), &QAbstractItemModel::rowsInserted, panel.get(), nullptr);
    QWidget* window = tree->window();
    window->resize(1000, 700);
    window->show();
    tree->show();
    QApplication::processEvents();

    Run run;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadSeconds();
    panel->scanProject(QString::fromStdString(p.root));
    // Sleeps until the next event (the timer's tick): the GUI thread's time is its work.
    while (panel->scanTimer.isActive()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.gui = threadSeconds() - c0;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int i = 0; i < 2; ++i) {
        tree->viewport()->repaint();
        QApplication::processEvents();
    }
    run.viewGui = threadSeconds() - c0;
    run.viewWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::vector<QTreeWidgetItem*> stack{tree->invisibleRootItem()};
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
        if (item->data(1, SM::STARS_CELL_ROLE).toInt() == SM::STARS_CELL_MARK) ++run.starCells;
        if (tree->columnCount() > 2 && tree->itemWidget(item, 2)) ++run.dropDowns;
    }
    panel.reset();
    QApplication::processEvents();
    return run;
}

struct Ratios {
    double now = 0, before = 0, median = 0, low = 0, high = 0;
};

Ratios ratios(const std::vector<double>& now, const std::vector<double>& before) {
    std::vector<double> r;
    for (size_t i = 0; i < now.size(); ++i) r.push_back(before[i] > 0 ? now[i] / before[i] : 0);
    Ratios out;
    out.now = benchpairs::median(now);
    out.before = benchpairs::median(before);
    out.median = benchpairs::median(r);
    out.low = *std::min_element(r.begin(), r.end());
    out.high = *std::max_element(r.begin(), r.end());
    return out;
}

struct Report {
    const char* name;
    Ratios wall, gui, viewWall, viewGui;
    Run now, before;
};
std::vector<Report> g_reports;

void BM_ShotListScanNowBesideBefore(benchmark::State& state) {
    const struct {
        const char* name;
        const char* columns;
    } sets[] = {{"default columns", "Name:7:0;Stars:4:0;Comment:7:0;Time:0:0;Duration:0:0;Actors:0:0;Filename:0:0"},
                {"with a drop-down column",
                 "Name:7:0;Stars:4:0;Scene:5:110:Indoor:Outdoor:Studio;Comment:7:0;Time:0:0;Duration:0:0;"
                 "Actors:0:0;Filename:0:0"}};
    const int pairs = int(state.range(0));
    for (auto _ : state) {
        g_reports.clear();
        for (const auto& set : sets) {
            scanOnce(set.columns, false); // warms the file cache and the registry
            std::vector<double> wallNow, wallBefore, guiNow, guiBefore, viewWallNow, viewWallBefore, viewGuiNow,
                viewGuiBefore;
            Report report{set.name, {}, {}, {}, {}, {}, {}};
            for (int i = 0; i < pairs; ++i) {
                // The way that goes first alternates.
                for (int k = 0; k < 2; ++k) {
                    const bool before = (i + k) % 2 == 1;
                    const Run run = scanOnce(set.columns, before);
                    (before ? wallBefore : wallNow).push_back(run.wall);
                    (before ? guiBefore : guiNow).push_back(run.gui);
                    (before ? viewWallBefore : viewWallNow).push_back(run.viewWall);
                    (before ? viewGuiBefore : viewGuiNow).push_back(run.viewGui);
                    (before ? report.before : report.now) = run;
                }
            }
            report.wall = ratios(wallNow, wallBefore);
            report.gui = ratios(guiNow, guiBefore);
            report.viewWall = ratios(viewWallNow, viewWallBefore);
            report.viewGui = ratios(viewGuiNow, viewGuiBefore);
            state.counters[std::string(set.name) + " wall ratio"] = report.wall.median;
            state.counters[std::string(set.name) + " gui ratio"] = report.gui.median;
            g_reports.push_back(report);
        }
    }
}
BENCHMARK(BM_ShotListScanNowBesideBefore)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // The settings store is a static that writes its file into this home when
    // it is destroyed, after main: the folder goes at exit, after the store.
    QTemporaryDir home;
    home.setAutoRemove(false);
    benchscratch::removeAtExit(home.path().toStdString());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initOrvantiResources();
    registerDefaultSettings(UiSettings::instance());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("project: %zu shots\n", project().shots);
    for (const Report& r : g_reports) {
        std::printf("%s: rows whose stars take a click now %d, before %d; drop-downs made now %d, before %d\n", r.name,
                    r.now.starCells, r.before.starCells, r.now.dropDowns, r.before.dropDowns);
        const auto line = [](const char* what, const Ratios& x, const char* goal) {
            std::printf("  %-28s now %.3f s, before %.3f s, now / before %.3f (pairs %.3f .. %.3f)%s\n", what, x.now,
                        x.before, x.median, x.low, x.high, goal);
        };
        line("scan:", r.wall, " (goal <= 1.10)");
        line("scan, GUI thread:", r.gui, "");
        line("scan and first view:", r.viewWall, "");
        line("same, GUI thread:", r.viewGui, "");
    }
    return 0;
}
