// The character panel's rules without drawing: start-up modes, the toggles,
// the marked-actor filter, alphas by mode, the label joint, stale retargeted
// poses and the "hidden" property the main window writes.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QMainWindow>
#include <QSplitter>
#include <QStatusBar>

#include <array>
#include <climits>
#include <memory>
#include <vector>

#include "character/CWPluginCharacter.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/renderSkeleton.h"
#include "core/mesh/MeshBuffer.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

namespace {

struct CharacterWindow : liveview_test::ApplicationFirst {
    QMainWindow window;
    std::unique_ptr<CWInterface> cw;
    CharacterWindow() {
        auto* splitter = new QSplitter(Qt::Vertical, &window);
        auto* area = new QWidget(splitter);
        new QGridLayout(area);
        auto* data = new QWidget(splitter);
        window.setCentralWidget(splitter);
        auto* status = new QStatusBar(&window);
        window.setStatusBar(status);
        cw = std::make_unique<CWInterface>(area, status, splitter, data, &window);
    }
    std::shared_ptr<CWPluginCharacter> panel() {
        auto p = std::make_shared<CWPluginCharacter>(cw.get());
        return p;
    }
};

} // namespace

TEST(CharacterPanel, StoredPaintingModesAndTheVisualizationCycle) {
    CharacterWindow w;
    UiSettings& s = UiSettings::instance();
    const struct {
        int stored, start;
        std::vector<int> cycle; // the modes toggleVisualization walks through
    } cases[] = {
        {7, 2, {5, 0, 1, 2}},  // out of range starts as bones
        {0, 0, {1, 2, 5, 0}},  // 0, 1, 2, 5, 0
        {3, 3, {0, 1}},        // tracking consistency goes to proxies, never to lines
        {4, 4, {0}},           // the histogram view too
        {-1, -1, {-1, -1}},    // a negative mode is kept and written back unchanged
    };
    for (const auto& c : cases) {
        s.setInt("rendering/skeletonPaintingMode", c.stored);
        auto p = w.panel();
        EXPECT_EQ(p->getPaintingMode(), c.start) << "stored " << c.stored;
        for (int expected : c.cycle) {
            p->toggleVisualization();
            EXPECT_EQ(p->getPaintingMode(), expected) << "stored " << c.stored;
            EXPECT_EQ(s.getInt("rendering/skeletonPaintingMode"), expected) << "written back";
        }
    }
    s.setInt("rendering/skeletonPaintingMode", 2);
}

TEST(CharacterPanel, SettingsReachThePanelAndHandsCycle) {
    CharacterWindow w;
    UiSettings& s = UiSettings::instance();
    s.setInt("rendering/skeletonPaintingMode", 2);
    auto p = w.panel();
    s.setInt("rendering/skeletonPaintingMode", 1);
    EXPECT_EQ(p->getPaintingMode(), 1) << "the store's change reaches the panel";
    s.setInt("rendering/skeletonPaintingMode", 2);
    EXPECT_EQ(p->getPaintingMode(), 2);

    EXPECT_EQ(p->getHandDisplay(), 3);
    for (int expected : {1, 2, 3, 1}) {
        p->toggleHideHands();
        EXPECT_EQ(p->getHandDisplay(), expected);
    }

    // The main window writes the property by name; the toggles answer the state.
    EXPECT_FALSE(p->isHidden());
    EXPECT_TRUE(p->setProperty("hidden", true)) << "a declared property, not a dynamic one";
    EXPECT_TRUE(p->isHidden());
    EXPECT_FALSE(p->toggleHideSkeletons());
    EXPECT_TRUE(p->hideSkeletons());

    // Retargeting flags arrive through the signatures the main window connects.
    EXPECT_TRUE(QMetaObject::invokeMethod(p.get(), "showRetargetingMesh", Q_ARG(bool, true)));
    EXPECT_TRUE(QMetaObject::invokeMethod(p.get(), "showRetargetingSkeleton", Q_ARG(bool, false)));
    EXPECT_TRUE(p->getShowRetargetingMesh());
    EXPECT_FALSE(p->getShowRetargetingSkeleton());
    EXPECT_GE(p->metaObject()->indexOfSlot("toggleVisualization()"), 0);
    EXPECT_GE(p->metaObject()->indexOfSlot("toggleHideHands()"), 0);
    EXPECT_FALSE(p->isInteractive());
}

TEST(CharacterPanel, MarkedFilterAndAlphaByMode) {
    const struct {
        bool live, display, hasMarked;
        bool marked, unmarked;
    } filters[] = {
        {true, false, true, true, true},    // the live shot shows everything
        {false, true, true, true, false},   // retracking results only
        {false, true, false, true, true},   // none marked: the rest shows
        {false, false, true, false, true},  // only the originals
        {false, false, false, false, true},
    };
    for (const auto& f : filters) {
        const auto s = CWPluginCharacter::shownActors(f.live, f.display, f.hasMarked);
        EXPECT_EQ(s.marked, f.marked) << f.live << f.display << f.hasMarked;
        EXPECT_EQ(s.unmarked, f.unmarked) << f.live << f.display << f.hasMarked;
    }

    const struct {
        int mode;
        bool original, showUnmarked;
        float opacity, alpha;
    } alphas[] = {
        {ACTOR_MODE_SEARCHING, false, true, 1.0f, 0.5f},
        {ACTOR_MODE_SCALING, false, true, 1.0f, 0.7f},
        {ACTOR_MODE_TRACKING, false, true, 1.0f, 1.0f},
        {ACTOR_MODE_INACTIVE, true, true, 1.0f, 1.0f},   // an original copy while originals show
        {ACTOR_MODE_INACTIVE, true, false, 1.0f, 0.5f},
        {ACTOR_MODE_INACTIVE, false, true, 1.0f, 0.5f},
        {ACTOR_MODE_PLAYBACK, false, true, 1.0f, 0.5f},
        {ACTOR_MODE_TRACKING, false, true, 0.5f, 0.5f},  // reference opacity 50 %
        {ACTOR_MODE_SCALING, false, true, 0.5f, 0.35f},
    };
    for (const auto& a : alphas)
        EXPECT_FLOAT_EQ(CWPluginCharacter::actorAlpha(a.mode, a.original, a.showUnmarked, a.opacity), a.alpha)
            << "mode " << a.mode << " original " << a.original;
}

TEST(CharacterPanel, LabelJointAndStaleTargetPoses) {
    using P = std::array<float, 3>;
    const struct {
        std::vector<P> joints;
        int label;
    } labels[] = {
        {{{0, 100, 0}, {0, 1700, 0}, {0, 900, 0}}, 1},
        {{{0, 1700, 0}, {0, 100, 0}, {5, 1700, 0}}, 2}, // equal heights: the higher index
        {{{0, -5, 0}}, 0},
        {{}, 0},
    };
    for (const auto& l : labels) EXPECT_EQ(CWPluginCharacter::highestJoint(l.joints), l.label);

    const int64_t t = 5000000;
    const struct {
        int64_t target, actor;
        bool drawn;
    } poses[] = {
        {t + 999999, t, true},
        {t - 999999, t, true},
        {t + 1000000, t, false},
        {t - 1000000, t, false},
        {INT64_MIN, t, false},           // not yet retargeted
        {t, INT64_MIN, false},           // the actor has no pose time
        {INT64_MIN, INT64_MIN, false},
        {INT64_MAX, INT64_MIN + 1, false}, // no overflow on extremes
        {INT64_MIN + 1, INT64_MAX, false},
    };
    for (const auto& p : poses)
        EXPECT_EQ(CWPluginCharacter::targetPoseMatches(p.target, p.actor), p.drawn) << p.target << " " << p.actor;
}

TEST(CharacterPanel, SubmeshNamesAreKeptExactly) {
    CharacterWindow w;
    auto p = w.panel();
    p->disableSubMeshes("Body:Arm");
    p->disableSubMeshes("");
    p->enableSubMeshes("Body:Leg", false);
    EXPECT_EQ(p->getDisabledSubmeshes(), (std::unordered_set<std::string>{"Body:Arm", "", "Body:Leg"}));
    p->enableSubMeshes("Body:Arm");
    p->enableSubMeshes("body:leg"); // case matters: nothing changes
    EXPECT_EQ(p->getDisabledSubmeshes(), (std::unordered_set<std::string>{"", "Body:Leg"}));
    // Called by name as the meshes panel calls it.
    EXPECT_TRUE(QMetaObject::invokeMethod(p.get(), "disableSubMeshes", Qt::DirectConnection,
                                          Q_ARG(std::string, std::string("Head:Hair"))));
    EXPECT_TRUE(p->getDisabledSubmeshes().count("Head:Hair"));

    // A name several submeshes share hides the first of them only.
    MeshBuffer mesh;
    mesh.subMeshes = {SubMesh(3, 1, 0, "Body:Arm"), SubMesh(3, 1, 0, "Body:Arm"), SubMesh(3, 1, 0, "Body:Leg")};
    setDisabledSubmeshes(mesh, {"Body:Arm"});
    EXPECT_FALSE(mesh.subMeshes[0].visible);
    EXPECT_TRUE(mesh.subMeshes[1].visible);
    EXPECT_TRUE(mesh.subMeshes[2].visible);
}
