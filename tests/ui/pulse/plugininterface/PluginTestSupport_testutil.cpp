/*
 * Builds one process-wide scene: a fixture shot is written to a temporary folder, a main window is
 * shown if asked for, then the shot is read back, posed and made active. Failures are added to the
 * running test without ending the build, so later steps work with whatever was read.
 */
#include "ui/pulse/plugininterface/PluginTestSupport_testutil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/shot/Shot.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "mainwindow/PanelRegistry.h"
#include "mainwindow/Recorder.h"
#include "opt/retargeting/Retargeting.h"
#include "testpaths.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

namespace plugin_test {

Scene& scene(bool withWindow) {
    static Scene* s = nullptr;
    // Only the first call's withWindow counts; a later call gets the scene as it was first built,
    // even if that has no window.
    if (s) return *s;
    s = new Scene;
    mw_test::ensureApplication();
    static QTemporaryDir dir;
    s->directory = dir.path().toStdString() + "/take_004";
    std::string error;
    if (!makeFixtureShot(s->directory, orvanti_test::sourceDir() + "/resources/Ravarid/data", s->truth, error))
        ADD_FAILURE() << error;
    if (withWindow) {
        static std::vector<PanelRow> rows;
        for (const PanelRow& row : builtinPanelRows())
            if (std::string(row.id) == "shotManagement") rows.push_back(row);
        rows.push_back(PanelRow{"track", true, [](CWInterface* cw) -> std::shared_ptr<CWPlugin> {
                                    return std::make_shared<CWPluginTracking>(cw);
                                }});
        s->window = mw_test::makeWindow(rows);
        s->window->show();
    }
    s->shot = std::make_shared<Shot>();
    if (!s->shot->metaData(s->directory, ~shotid_t(0), false, false)) ADD_FAILURE() << "the fixture shot does not read";
    s->actorIds = s->shot->actorIds();
    // Stops at the shorter list, so a shot that read no actors is left unposed. Timestamps differ
    // per actor: 1000, then 1001.
    for (size_t k = 0; k < s->actorIds.size() && k < s->truth.actors.size(); ++k) {
        s->shot->setSkeletonEnabled(s->actorIds[k], ACTOR_MODE_TRACKING);
        s->shot->setPose(s->actorIds[k], s->truth.actors[k].poses[5], 1000 + int64_t(k));
    }
    // A character only the retargeting store knows, driven by the first actor.
    if (!s->actorIds.empty()) {
        // A copy, so that renaming it leaves the first actor's own skeleton as it was.
        auto character = std::make_shared<Skeleton>(*s->shot->getSkeletonShared(s->actorIds[0]));
        character->name = "robo";
        auto state = std::make_shared<SkeletonState>(
            std::shared_ptr<const Skeleton>(character), std::vector<float>(size_t(character->getNumDofs()), 0.0f));
        Retargeting::instance()->updateMappingFromPanel(RETARGETED_ID, state);
        s->shot->setRetargetingCharacter(s->actorIds[0], RETARGETED_ID);
    }
    // Comes last, so the shot already has its poses and retargeting character when it becomes
    // active.
    Shot::makeActive(s->shot);
    return *s;
}

} // namespace plugin_test
