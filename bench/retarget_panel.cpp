// The retargeting panel's per-frame work for one paired actor: look up the
// pairing, retarget the actor's current pose (forward kinematics only), store
// the result as the target's pose and hand it to the plug-in broadcast.
// Beside it, in the same run: the bare Retargeting::retargetPose of the same
// pose, which is the work the panel cannot avoid. Target: panel / bare <= 1.2.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QSplitter>
#include <QStatusBar>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchPairs.h"
#include "BenchScratch.h"
#include "common/framework/CWInterface.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/mesh/Character.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "opt/retargeting/Retargeting.h"
#include "retarget/CWPluginRetargeting.h"

namespace {

void BM_PanelRetargetsOneActor(benchmark::State& state) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The panel reads and writes settings: a private home keeps the user's own.
    static char home[] = "/tmp/bench_retarget_panel_XXXXXX";
    if (!::mkdtemp(home)) {
        state.SkipWithError("no temporary home");
        return;
    }
    // Registered before the settings store exists, so that it goes after the
    // store has written its file there at exit.
    benchscratch::removeAtExit(home);
    ::setenv("HOME", home, 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    static int argc = 1;
    static char name[] = "bench_retarget_panel";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    logLevel = 1;
    registerDefaultSettings(UiSettings::instance());
    UiSettings::instance().writeValue("retargeting/autoLoad", QString());

    QMainWindow window;
    auto* splitter = new QSplitter(Qt::Vertical, &window);
    auto* area = new QWidget(splitter);
    new QGridLayout(area);
    auto* data = new QWidget(splitter);
    auto* status = new QStatusBar(&window);
    CWInterface cw(area, status, splitter, data, &window);

    auto shot = std::make_shared<Shot>();
    std::shared_ptr<Skeleton> source = skeltest::makeHumanoid();
    const int actor = shot->addSkeleton(source, std::vector<float>(source->dofs.size(), 0.0f), 5);
    std::vector<float> pose(source->dofs.size(), 0.0f);
    for (size_t d = 0; d < pose.size(); ++d) pose[d] = 0.2f * float(d % 5) - 0.4f;
    for (const Joint& j : source->joints)
        if (j.type != 'r' && !j.influences.empty()) pose[size_t(j.influences[0].dof)] = 0.0f;
    shot->setPose(actor, pose, 1000);
    Shot::makeActive(shot);

    auto panel = std::make_shared<CWPluginRetargeting>(&cw);
    panel->waitForPreload();
    QCoreApplication::processEvents();
    std::shared_ptr<Skeleton> targetSkeleton = skeltest::makeHumanoid();
    panel->addTarget(std::make_shared<Character>(nullptr, targetSkeleton, "target"), "target.skel");
    const int target = CWPluginRetargeting::peekNextTargetId() - 1;
    panel->actorLinkChanged(actor, target);
    Retargeting* store = Retargeting::instance();
    if (store->getTargetActorId(actor) != target) {
        state.SkipWithError("pairing failed");
        return;
    }
    const std::vector<float> current = *shot->getCurrentPose(actor);
    std::vector<float> out;
    constexpr int inner = 50;
    benchpairs::PairStats stats;
    for (auto _ : state) {
        stats = benchpairs::timePairs(
            21,
            [&] {
                return benchpairs::cpuSeconds([&] {
                           for (int i = 0; i < inner; ++i) panel->retargetCurrentPoses();
                       }) /
                       inner;
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                           for (int i = 0; i < inner; ++i) {
                               out = store->retargetPose(actor, current, true);
                               benchmark::DoNotOptimize(out.data());
                           }
                       }) /
                       inner;
            });
    }
    benchpairs::report(state, stats, "bare");
    const double ratio = stats.speedMedian > 0 ? 1.0 / stats.speedMedian : 0.0;
    state.counters["panel_over_bare"] = ratio;
    std::printf("retargetCurrentPoses %.1f us per frame, bare retargetPose %.1f us, ratio %.2f (target <= 1.2)\n",
                stats.oursSeconds * 1e6, stats.peerSeconds * 1e6, ratio);
    panel.reset();
    Shot::makeActive(nullptr);
}
BENCHMARK(BM_PanelRetargetsOneActor)->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace
