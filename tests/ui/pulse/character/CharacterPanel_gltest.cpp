// The character panel read back from a viewport looking at a test actor:
// alphas by actor mode over a known background, the skinned mesh and its
// hidden submeshes, a replaced character with equal counts, the retargeted
// target's freshness window and viewports that come and go.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QOpenGLContext>
#include <QPointer>
#include <QTest>

#include <climits>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "character/CWPluginCharacter.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/ViewportMath.h"
#include "core/buffer/ARTagBuffer.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/mesh/CharacterFiles.h"
#include "liveview/CWPluginLiveView.h"
#include "opt/retargeting/Retargeting.h"
#include "testpaths.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

using namespace liveview_test;

namespace {

// As in the program: every viewport's context shares with the others, so the
// mesh shader built in one window's context serves the next window's too.
const bool g_sharedContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

// Quads facing +z (the camera), counter-clockwise seen from it; one submesh per quad.
struct Quad {
    const char* name;
    float x0, y0, x1, y1;
};
std::shared_ptr<MeshBuffer> quadMesh(const std::vector<Quad>& quads, bool swapFirstForSecond = false) {
    auto m = std::make_shared<MeshBuffer>();
    for (const Quad& q : quads) {
        const int b = int(m->vertices.size());
        m->vertices.push_back({q.x0, q.y0, 0});
        m->vertices.push_back({q.x1, q.y0, 0});
        m->vertices.push_back({q.x1, q.y1, 0});
        m->vertices.push_back({q.x0, q.y1, 0});
        for (int k = 0; k < 4; ++k) m->normals.push_back({0, 0, 1});
        m->faces.push_back({b, b + 1, b + 2});
        m->faces.push_back({b, b + 2, b + 3});
        m->subMeshes.emplace_back(4, 2, 0, q.name, true);
    }
    // A light grey: lit, it never matches the black background.
    MeshMaterial grey;
    grey.ambient = {0.3f, 0.3f, 0.3f};
    grey.diffuse = {0.8f, 0.8f, 0.8f};
    m->materials.push_back(grey);
    m->faceMaterials.assign(m->faces.size(), 0);
    // Same counts, other triangles: the first quad's faces name the second's vertices.
    if (swapFirstForSecond && quads.size() > 1) {
        m->faces[0] = m->faces[2];
        m->faces[1] = m->faces[3];
    }
    return m;
}

std::shared_ptr<Character> rigidCharacter(std::shared_ptr<MeshBuffer> mesh, std::shared_ptr<Skeleton> skeleton) {
    auto c = std::make_shared<Character>(mesh, skeleton, "Tester");
    std::vector<VertexSkinning> w(mesh->vertices.size());
    for (auto& v : w) {
        v.jointIndices = {0};
        v.weights = {1.0f};
    }
    c->setSkinningWeights(w);
    return c;
}

const Quad kLeft{"Body:Left", -700, 700, -250, 1150};
const Quad kRight{"Body:Right", 250, 700, 700, 1150};
const Quad kTarget{"Target", 900, 150, 1250, 500};

// A viewport looking at the actor from the front, the scene without the live
// view's floor: the background is the clear colour.
struct ActorView {
    LiveViewWindow w;
    std::shared_ptr<CWPluginCharacter> panel;
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    CentralWindow* v = w.viewport(0);
    int actor = 0;
    std::shared_ptr<Skeleton> skeleton = skeltest::makeHumanoid();

    ActorView() {
        w.panel->setActive(false);
        UiSettings::instance().setInt("rendering/skeletonPaintingMode", 2);
        UiSettings::instance().setBool("rendering/showMarkers", false);
        UiSettings::instance().setBool("rendering/showAxes", false);
        panel = std::make_shared<CWPluginCharacter>(&w.cw());
        w.cw().addPlugin(panel);
        panel->setActive(true);
        Camera eye;
        eye.lookAt(CamVec3{0, 900, 4500}, CamVec3{0, 900, 0}, CamVec3{0, 1, 0}, 1.0f, 0.75f, 0.75f);
        v->switchCamera(eye, -1, true);
        actor = shot->nextActorId();
        ShotActor& a = shot->getActor(actor);
        a.skeleton = skeleton;
        a.character = rigidCharacter(quadMesh({kLeft, kRight}), skeleton);
        a.actorMode = ACTOR_MODE_TRACKING;
        a.color = {1, 1, 1};
        a.fixedPose.assign(size_t(skeleton->getNumDofs()), 0.0f);
        a.currentPose = a.fixedPose;
        a.currentPoseTimestamp = 5000000;
        Shot::makeActive(shot);
        w.cw().notifyShotChanged();
    }
    ~ActorView() {
        Shot::makeActive(nullptr);
        w.cw().notifyShotChanged();
    }
    // The widget's own framebuffer: no alpha channel, so blended colours read
    // back as they are shown (an offscreen copy with alpha would come back
    // divided by the blended alpha).
    QImage render() { return v->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }
    QPoint at(const CamVec3& p) {
        float x = 0, y = 0;
        EXPECT_TRUE(projectToWidget(*v, p, x, y));
        return QPoint(int(std::lround(x)), int(std::lround(y)));
    }
    // Pixels differing from the background inside the projected rectangle.
    int drawnIn(const QImage& img, const Quad& q) {
        const QPoint a = at(CamVec3{q.x0 + 40, q.y1 - 40, 0}), b = at(CamVec3{q.x1 - 40, q.y0 + 40, 0});
        const QRgb bg = img.pixel(2, 2);
        int n = 0;
        for (int y = std::min(a.y(), b.y()); y <= std::max(a.y(), b.y()); ++y)
            for (int x = std::min(a.x(), b.x()); x <= std::max(a.x(), b.x()); ++x)
                if (img.rect().contains(x, y) && img.pixel(x, y) != bg) ++n;
        return n;
    }
    int area(const Quad& q) {
        const QPoint a = at(CamVec3{q.x0 + 40, q.y1 - 40, 0}), b = at(CamVec3{q.x1 - 40, q.y0 + 40, 0});
        return (std::abs(a.x() - b.x()) + 1) * (std::abs(a.y() - b.y()) + 1);
    }
    void setMode(int mode) { UiSettings::instance().setInt("rendering/skeletonPaintingMode", mode); }
};

// The brightest grey along a short horizontal run through the point.
int brightestAround(const QImage& img, QPoint c) {
    int best = 0;
    for (int x = c.x() - 4; x <= c.x() + 4; ++x)
        if (img.rect().contains(x, c.y())) best = std::max(best, qGray(img.pixel(x, c.y())));
    return best;
}

} // namespace

TEST(CharacterPanelReadBack, LineAlphasByActorModeAndReferenceOpacity) {
    ActorView t;
    t.setMode(CWPluginCharacter::PAINT_LINES);
    // A vertical bone in the middle of the view: hips to the spine's next joint.
    SkeletonState state{std::shared_ptr<const Skeleton>(t.skeleton)};
    state.update(std::vector<float>(state.getNumParameters(), 0.0f));
    const auto& joints = state.jointPositions().jointPositions;
    int child = -1;
    for (int j = 1; j < int(t.skeleton->joints.size()); ++j) {
        const int p = t.skeleton->joints[size_t(j)].parent;
        if (p < 0) continue;
        const Float3 &a = joints[size_t(p)], &b = joints[size_t(j)];
        if (std::fabs(a[0] - b[0]) < 1 && std::fabs(a[2] - b[2]) < 1 && std::fabs(a[1] - b[1]) > 80 &&
            t.skeleton->joints[size_t(j)].name.rfind("Spine", 0) == 0) {
            child = j;
            break;
        }
    }
    ASSERT_GE(child, 0) << "the humanoid has a vertical spine bone";
    const Float3 &a = joints[size_t(t.skeleton->joints[size_t(child)].parent)], &b = joints[size_t(child)];
    const QPoint mid = t.at(CamVec3{0.5f * (a[0] + b[0]), 0.5f * (a[1] + b[1]), 0.5f * (a[2] + b[2])});

    const struct {
        int mode;
        bool original;
        float alpha;
    } cases[] = {
        {ACTOR_MODE_SEARCHING, false, 0.5f},
        {ACTOR_MODE_SCALING, false, 0.7f},
        {ACTOR_MODE_TRACKING, false, 1.0f},
        {ACTOR_MODE_INACTIVE, true, 1.0f},
        {ACTOR_MODE_INACTIVE, false, 0.5f},
    };
    const int bg = qGray(t.render().pixel(2, 2));
    for (const auto& c : cases) {
        {
            ShotActor& actor = t.shot->getActor(t.actor);
            actor.actorMode = c.mode;
            actor.isOriginalCopy = c.original;
        }
        const QImage img = t.render();
        const int expected = int(std::lround(c.alpha * 255 + (1 - c.alpha) * bg));
        EXPECT_NEAR(brightestAround(img, mid), expected, 2) << "mode " << c.mode << " original " << c.original;
        if (c.mode == ACTOR_MODE_SEARCHING) saveShot(img, "character_lines_searching");
    }

    // The same actor as the reference shot's, at "referenceShot/skeletonOpacity".
    {
        ShotActor& actor = t.shot->getActor(t.actor);
        actor.actorMode = ACTOR_MODE_TRACKING;
        actor.isOriginalCopy = false;
    }
    auto* reference = new Shot();
    {
        ShotActor& r = reference->getActor(Shot::FIRST_ACTOR_ID);
        r.skeleton = t.skeleton;
        r.character = rigidCharacter(quadMesh({kLeft}), t.skeleton);
        r.actorMode = ACTOR_MODE_TRACKING;
        r.color = {1, 1, 1};
        r.fixedPose.assign(size_t(t.skeleton->getNumDofs()), 0.0f);
        r.currentPose = r.fixedPose;
    }
    reference->setCurrentFrame(3);
    Shot::setReferenceShot(reference, 0.5f, 0.5f);
    t.shot->getActor(t.actor).visible = false;
    NamedFlags::instance().setBool("playbackShot/showReference", true);
    UiSettings::instance().setInt("referenceShot/skeletonOpacity", 40);
    EXPECT_NEAR(brightestAround(t.render(), mid), int(std::lround(0.4f * 255 + 0.6f * bg)), 2);
    reference->setCurrentFrame(-1);
    EXPECT_NEAR(brightestAround(t.render(), mid), bg, 2) << "a reference at frame -1 is not drawn";
    reference->setCurrentFrame(3);
    NamedFlags::instance().setBool("playbackShot/showReference", false);
    EXPECT_NEAR(brightestAround(t.render(), mid), bg, 2) << "nor while it is not shown";
    NamedFlags::instance().setBool("playbackShot/showReference", true);
    t.panel->setProperty("hidden", true);
    EXPECT_NEAR(brightestAround(t.render(), mid), bg, 2) << "hidden skeletons hide the reference too";
    t.panel->setProperty("hidden", false);
    NamedFlags::instance().setBool("playbackShot/showReference", false);
    UiSettings::instance().setInt("referenceShot/skeletonOpacity", 50);
    Shot::setReferenceShot(nullptr, 0.5f, 0.5f);
}

TEST(CharacterPanelReadBack, MeshSubmeshesAndAReplacedCharacter) {
    ActorView t;
    t.setMode(CWPluginCharacter::PAINT_MESH);
    QImage img = t.render();
    saveShot(img, "character_mesh");
    EXPECT_GT(t.drawnIn(img, kLeft), t.area(kLeft) * 9 / 10);
    EXPECT_GT(t.drawnIn(img, kRight), t.area(kRight) * 9 / 10);

    // A hidden submesh leaves no pixels; shown again, it is back.
    t.panel->disableSubMeshes("Body:Right");
    img = t.render();
    EXPECT_GT(t.drawnIn(img, kLeft), t.area(kLeft) * 9 / 10);
    EXPECT_LT(t.drawnIn(img, kRight), t.area(kRight) / 20) << "only bones may cross it";
    t.panel->enableSubMeshes("Body:Right");
    EXPECT_GT(t.drawnIn(t.render(), kRight), t.area(kRight) * 9 / 10);

    // Another character with equal vertex and face counts but other triangles:
    // its own mesh is drawn, not the old triangles skinned anew.
    {
        t.shot->getActor(t.actor).character = rigidCharacter(quadMesh({kLeft, kRight}, true), t.skeleton);
    }
    img = t.render();
    saveShot(img, "character_mesh_replaced");
    EXPECT_LT(t.drawnIn(img, kLeft), t.area(kLeft) / 20);
    EXPECT_GT(t.drawnIn(img, kRight), t.area(kRight) * 9 / 10);

    // Without a mesh the actor falls back to bones.
    {
        t.shot->getActor(t.actor).character = rigidCharacter(std::make_shared<MeshBuffer>(), t.skeleton);
    }
    img = t.render();
    EXPECT_LT(t.drawnIn(img, kLeft), t.area(kLeft) / 20);
    EXPECT_GT(t.drawnIn(img, Quad{"", -150, 800, 150, 1100}), 20) << "shaded bones instead";
}

TEST(CharacterPanelReadBack, RetargetedTargetOnlyWithinOneSecondOfThePose) {
    ActorView t;
    t.setMode(CWPluginCharacter::PAINT_BONES);
    t.panel->showRetargetingMesh(true);
    t.panel->showRetargetingSkeleton(false);
    Retargeting* store = Retargeting::instance();
    ASSERT_TRUE(store);
    const int targetId = 7101;
    auto targetSkeleton = skeltest::makeHumanoid();
    auto targetCharacter = rigidCharacter(quadMesh({kTarget}), targetSkeleton);
    auto state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(targetSkeleton));
    store->updateMappingFromPanel(targetId, state, targetCharacter);
    const std::vector<float> pose(size_t(targetSkeleton->getNumDofs()), 0.0f);
    t.shot->getActor(t.actor).retargetingCharacterId = targetId;

    const int64_t actorTime = t.shot->getActor(t.actor).currentPoseTimestamp;
    EXPECT_LT(t.drawnIn(t.render(), kTarget), t.area(kTarget) / 20) << "not yet retargeted (INT64_MIN)";
    const struct {
        int64_t offset;
        bool drawn;
    } cases[] = {{999999, true}, {-999999, true}, {0, true}, {1000000, false}, {-1000000, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(store->setPose(targetId, pose, actorTime + c.offset));
        const QImage img = t.render();
        if (c.offset == 999999) saveShot(img, "character_target");
        if (c.drawn)
            EXPECT_GT(t.drawnIn(img, kTarget), t.area(kTarget) * 9 / 10) << c.offset;
        else
            EXPECT_LT(t.drawnIn(img, kTarget), t.area(kTarget) / 20) << c.offset;
    }
    ASSERT_TRUE(store->setPose(targetId, pose, actorTime));
    t.shot->getActor(t.actor).retargetingCharacterId = targetId + 1; // an id the store does not hold
    EXPECT_LT(t.drawnIn(t.render(), kTarget), t.area(kTarget) / 20);
    t.shot->getActor(t.actor).retargetingCharacterId = targetId;
    t.panel->showRetargetingMesh(false);
    EXPECT_LT(t.drawnIn(t.render(), kTarget), t.area(kTarget) / 20) << "the mesh only on request";
    {
        std::unique_lock<VellimMutex> lock(store->lock);
        store->targets.erase(targetId);
    }
}

// The bundled robot as the retargeting target of the test actor: its skeleton
// baked with a bind pose that scales its bones (the rebake drops the scale and
// bone-length joints), then drawn with "Show Retargeting Mesh" at two frames.
// Every vertex drawn must lie where numpy's linear blend skinning puts the
// robot's own weights on its unbaked skeleton at the same pose
// (tests/tools/skinned_mesh_check.py); a picture of each frame is kept.
TEST(CharacterPanelReadBack, BakedRetargetTargetSkinsAsItsUnbakedSkeleton) {
    ORVANTI_REQUIRE_PYTHON("numpy, scipy");
    ActorView t;
    t.setMode(CWPluginCharacter::PAINT_BONES);
    t.panel->showRetargetingMesh(true);
    t.panel->showRetargetingSkeleton(false);
    Retargeting* store = Retargeting::instance();
    ASSERT_TRUE(store);
    std::vector<float> robotDofs;
    const std::shared_ptr<Character> robot =
        loadCharacter(orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultRobo.skel", robotDofs, 1.0f);
    ASSERT_TRUE(robot && robot->baseMesh && robot->skeleton);
    const std::shared_ptr<Skeleton> unbaked = robot->skeleton;
    const std::vector<VertexSkinning> weights = robot->skinningWeights;
    const std::vector<Float3> rest = robot->baseMesh->vertices;
    const int targetId = 7102;
    store->updateMappingFromPanel(targetId, std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(unbaked)),
                                  robot);
    t.shot->getActor(t.actor).retargetingCharacterId = targetId;
    store->createMapping(t.actor, targetId, t.skeleton, std::vector<float>(size_t(t.skeleton->getNumDofs()), 0.0f),
                         unbaked, false, false);

    // Bone scales in the bind pose, as the constraint builder leaves them;
    // translations move in metres (the joints scale them to millimetres).
    std::vector<float> bindPose(size_t(unbaked->getNumDofs()), 0.0f);
    std::mt19937 rng(8402);
    std::uniform_real_distribution<float> scale(-0.3f, 0.3f), angle(-0.6f, 0.6f), shift(-0.15f, 0.15f);
    for (int d = 0; d < unbaked->getNumDofs(); ++d)
        if (unbaked->isDofShared(d)) bindPose[size_t(d)] = scale(rng);
    store->setBindPose(targetId, bindPose);
    RetargetingMapping* mapping = store->findMapping(t.actor);
    ASSERT_TRUE(mapping);
    store->rebakeActor(*mapping);
    RetargetingTarget target;
    ASSERT_TRUE(store->getTarget(targetId, target));
    ASSERT_TRUE(target.character && target.character->skeleton);
    const std::shared_ptr<Skeleton> baked = target.character->skeleton;
    ASSERT_EQ(baked, mapping->bakedTargetSkel);
    EXPECT_LT(baked->getNumJoints(), unbaked->getNumJoints()) << "the bake removes joints";
    ASSERT_EQ(baked->getNumDofs(), unbaked->getNumDofs());
    for (int d = 0; d < unbaked->getNumDofs(); ++d) ASSERT_EQ(mapping->targetBakeRecord.dofMap[size_t(d)], d);

    // The baked skeleton moves the dofs its joints still name; the others were
    // folded into it at their bind-pose values, which the unbaked skeleton
    // takes instead.
    std::vector<char> moving(size_t(baked->getNumDofs()), 0);
    std::vector<char> translating(moving.size(), 0);
    for (const Joint& j : baked->joints)
        for (const Influence& inf : j.influences) {
            moving[size_t(inf.dof)] = 1;
            if (j.type == 't') translating[size_t(inf.dof)] = 1;
        }
    const QString folder = QString::fromStdString(orvanti_test::binaryDir()) + "/character_baked_target";
    QDir().mkpath(folder);
    const std::string drawnPath = (folder + "/drawn.txt").toStdString();
    std::ofstream drawn(drawnPath);
    drawn.precision(10);
    std::vector<std::vector<float>> unbakedPoses;
    const int64_t actorTime = t.shot->getActor(t.actor).currentPoseTimestamp;
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<float> pose(moving.size(), 0.0f), unbakedPose(bindPose);
        for (size_t d = 0; d < pose.size(); ++d) {
            if (!moving[d]) continue;
            pose[d] = translating[d] ? (frame == 0 ? 0.0f : shift(rng)) : angle(rng);
            unbakedPose[d] = pose[d];
        }
        unbakedPoses.push_back(unbakedPose);
        ASSERT_TRUE(store->setPose(targetId, pose, actorTime));
        const QImage img = t.render();
        saveShot(img, "character_baked_target_" + std::to_string(frame));
        ASSERT_TRUE(img.save(folder + QString("/frame%1.png").arg(frame)));
        const std::shared_ptr<const MeshBuffer> mesh =
            t.panel->drawnMesh(t.v->context(), t.shot.get(), t.actor + CWPluginCharacter::RETARGET_KEY_OFFSET);
        ASSERT_TRUE(mesh) << "the target was not drawn";
        ASSERT_EQ(mesh->vertices.size(), rest.size());
        for (const Float3& p : mesh->vertices) drawn << p[0] << " " << p[1] << " " << p[2] << "\n";
    }
    drawn.close();

    // The unbaked skeleton with both frames' poses and the robot's own weights,
    // as the check reads them.
    const std::string skeletonPath = (folder + "/skeleton.txt").toStdString();
    const std::string meshPath = (folder + "/mesh.txt").toStdString();
    {
        std::ofstream f(skeletonPath);
        f.precision(10);
        f << "joints " << unbaked->getNumJoints() << "\n";
        for (const Joint& jt : unbaked->joints) {
            f << jt.parent << " " << char(jt.type) << " " << jt.axis[0] << " " << jt.axis[1] << " " << jt.axis[2] << " "
              << jt.offset[0] << " " << jt.offset[1] << " " << jt.offset[2] << " " << jt.mapConstant << " "
              << jt.influences.size();
            for (const Influence& inf : jt.influences) f << " " << inf.dof << " " << inf.weight;
            f << "\n";
        }
        f << "markers 0\nposes " << unbakedPoses.size() << " " << bindPose.size() << "\n";
        for (const std::vector<float>& p : unbakedPoses) {
            for (float v : p) f << v << " ";
            f << "\n";
        }
        std::ofstream m(meshPath);
        m.precision(10);
        m << "vertices " << rest.size() << "\n";
        for (size_t v = 0; v < rest.size(); ++v) {
            m << rest[v][0] << " " << rest[v][1] << " " << rest[v][2] << " " << weights[v].jointIndices.size();
            for (size_t k = 0; k < weights[v].jointIndices.size(); ++k)
                m << " " << weights[v].jointIndices[k] << " " << weights[v].weights[k];
            m << "\n";
        }
    }
    const std::string command = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/skinned_mesh_check.py' '" +
                                skeletonPath + "' '" + meshPath + "' '" + drawnPath + "' 1.0";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    t.shot->getActor(t.actor).retargetingCharacterId = -1;
    store->removeMapping(t.actor);
    {
        std::unique_lock<VellimMutex> lock(store->lock);
        store->targets.erase(targetId);
    }
}

TEST(CharacterPanelReadBack, ViewportsThatComeAndGoReleaseTheirMeshes) {
    ActorView t;
    t.setMode(CWPluginCharacter::PAINT_MESH);
    t.render();
    const size_t base = t.panel->renderMeshEntries();
    ASSERT_GE(base, 1u);
    for (int round = 0; round < 3; ++round) {
        // A viewport in a window of its own, listed as a preview window's is.
        auto* extra = new CentralWindow(nullptr);
        extra->isPreview = 1;
        t.w.cw().addViewport(extra);
        extra->addPlugin(t.panel);
        extra->resize(320, 240);
        extra->setActive(true);
        extra->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(extra));
        ASSERT_TRUE(QTest::qWaitFor([extra] { return extra->context() && extra->context()->isValid(); }, 60000));
        extra->switchCamera(t.v->camera, -1, true);
        const QImage img = extra->renderToFramebuffer(320, 240);
        EXPECT_FALSE(img.isNull());
        QOpenGLContext* ctx = extra->context();
        EXPECT_GE(t.panel->renderMeshEntries(ctx), 1u) << "a mesh of its own";
        delete extra;
        EXPECT_EQ(t.panel->renderMeshEntries(), base) << "released with the context, round " << round;
        // The remaining viewport still draws its mesh.
        EXPECT_GT(t.drawnIn(t.render(), kLeft), t.area(kLeft) * 9 / 10);
    }
    // A shot change drops the entries of shots neither active nor reference.
    Shot::makeActive(nullptr);
    t.w.cw().notifyShotChanged();
    EXPECT_EQ(t.panel->renderMeshEntries(), 0u);
    EXPECT_EQ(t.panel->posedStateEntries(), 0u);
}

TEST(CharacterPanelReadBack, HistogramViewColoursProxiesAndShowsTheCloudInTheFreeViewOnly) {
    ActorView t;
    // Three proxies beside the body, histograms of 4 x 4 x 4 bins: the
    // background holds everything in bin 0, each part puts its overlap there.
    const float overlaps[3] = {0.0f, 0.05f, 0.1f};
    std::vector<Proxy> proxies(3);
    for (int i = 0; i < 3; ++i) {
        proxies[size_t(i)].jointIndex = 0;
        proxies[size_t(i)].position = {-1300.0f + 400.0f * float(i), 200.0f, 0.0f}; // left of the cloud
        proxies[size_t(i)].size = 60;
    }
    auto skeleton = std::make_shared<Skeleton>(*t.skeleton);
    skeleton->setProxies(proxies, true);
    auto model = std::make_shared<HistogramClassifiers>(3, Int3{4, 4, 4});
    model->background.setHistSize(Int3{4, 4, 4});
    model->background.binsNormalized.assign(64, 0.0f);
    model->background.binsNormalized[0] = 1.0f;
    for (int i = 0; i < 3; ++i) {
        HistogramClassifier& h = model->histograms[size_t(i)];
        h.setHistSize(Int3{4, 4, 4});
        h.binsNormalized.assign(64, 0.0f);
        h.binsNormalized[0] = overlaps[i];
        h.binsNormalized[63] = 1.0f - overlaps[i];
    }
    skeleton->setClassifiers(model);
    {
        ShotActor& a = t.shot->getActor(t.actor);
        a.skeleton = skeleton;
        a.character = rigidCharacter(std::make_shared<MeshBuffer>(), skeleton);
        a.fixedPose.assign(size_t(skeleton->getNumDofs()), 0.0f);
        a.currentPose = a.fixedPose;
    }
    t.setMode(CWPluginCharacter::PAINT_HISTOGRAMS);
    SkeletonState state{std::shared_ptr<const Skeleton>(skeleton)};
    state.update(std::vector<float>(state.getNumParameters(), 0.0f));
    const auto& centres = state.getProxyState().position;
    ASSERT_EQ(centres.size(), 3u);

    const QImage free = t.render();
    saveShot(free, "character_histograms_free");
    const int expected[3][3] = {{0, 255, 0}, {128, 128, 0}, {255, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        const QRgb p = free.pixel(t.at(CamVec3{centres[size_t(i)][0], centres[size_t(i)][1], centres[size_t(i)][2]}));
        EXPECT_NEAR(qRed(p), expected[i][0], 3) << "proxy " << i;
        EXPECT_NEAR(qGreen(p), expected[i][1], 3) << "proxy " << i;
        EXPECT_NEAR(qBlue(p), expected[i][2], 3) << "proxy " << i;
    }
    // From further back, where the cloud's layouts lie in view: the free view
    // shows its points, the same view looking through a camera does not.
    Camera back;
    back.lookAt(CamVec3{2500, -800, 16000}, CamVec3{2500, -800, 0}, CamVec3{0, 1, 0}, 1.0f, 0.75f, 0.75f);
    t.v->switchCamera(back, -1, true);
    const QImage cloud = t.render();
    saveShot(cloud, "character_histograms_cloud");
    t.v->switchCamera(back, 0, true);
    const QImage camera = t.render();
    int differing = 0;
    for (int y = 0; y < camera.height(); ++y)
        for (int x = 0; x < camera.width(); ++x) differing += camera.pixel(x, y) != cloud.pixel(x, y);
    EXPECT_GT(differing, 200) << "the free view shows the histogram points";
    t.v->switchCamera(back, -1, true);
}

TEST(CharacterPanelReadBack, ARTagCornersAndAxes) {
    ActorView t;
    t.shot->getActor(t.actor).visible = false;
    ARTag tag;
    tag.id = 4;
    const float corners[4][3] = {{-900, 1500, 0}, {-500, 1500, 0}, {-500, 1100, 0}, {-900, 1100, 0}};
    std::memcpy(tag.extra, corners, sizeof(corners));
    tag.position[0] = 600;
    tag.position[1] = 300;
    tag.position[2] = 0;
    ARTagBuffer::TagMap tags{{tag.id, tag}};
    t.shot->setCurrentARTags(std::make_shared<ARTagBuffer>(0, tags, std::vector<ARTagDetection>{}));
    const QImage img = t.render();
    saveShot(img, "character_artag");
    const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(191, 191, 0)};
    // The discs (radius 10 mm) cover a few pixels around each corner.
    for (int i = 0; i < 4; ++i) {
        const QPoint c = t.at(CamVec3{corners[i][0], corners[i][1], corners[i][2]});
        int found = 0;
        for (int y = c.y() - 3; y <= c.y() + 3; ++y)
            for (int x = c.x() - 3; x <= c.x() + 3; ++x) {
                const QRgb p = img.pixel(x, y);
                found += std::abs(qRed(p) - qRed(colours[i])) <= 3 && std::abs(qGreen(p) - qGreen(colours[i])) <= 3 &&
                         std::abs(qBlue(p) - qBlue(colours[i])) <= 3;
            }
        EXPECT_GE(found, 1) << "corner " << i;
    }
    // No rotation: the axes run along x (red) and y (green) from the position,
    // 0.7 of the first edge (400) long.
    // The strongest channel over a short run across the line.
    auto strongest = [&](const CamVec3& p, bool vertical, int channel) {
        const QPoint c = t.at(p);
        int best = 0;
        for (int k = -3; k <= 3; ++k) {
            const QPoint q = vertical ? QPoint(c.x(), c.y() + k) : QPoint(c.x() + k, c.y());
            if (!img.rect().contains(q)) continue;
            const QRgb v = img.pixel(q);
            best = std::max(best, channel == 0 ? qRed(v) : qGreen(v));
        }
        return best;
    };
    EXPECT_GT(strongest(CamVec3{800, 300, 0}, true, 0), 200) << "x axis in red";
    EXPECT_GT(strongest(CamVec3{600, 500, 0}, false, 1), 200) << "y axis in green";
    EXPECT_LT(strongest(CamVec3{600 + 330, 300, 0}, true, 0), 120) << "the axis ends at 280";
    t.shot->setCurrentARTags(nullptr);
}

TEST(CharacterPanelReadBack, NameLabelOnlyForJointsInFrontOfTheCamera) {
    ActorView t;
    t.setMode(CWPluginCharacter::PAINT_TRACKING_CONSISTENCY); // no body: only the label
    UiSettings::instance().setBool("rendering/displaySkeletonName", true);
    // Pixels other than the background, away from the viewport's frame.
    auto marks = [&](const QImage& img) {
        const QRgb bg = img.pixel(img.width() / 2, img.height() - 10);
        int n = 0;
        for (int y = 8; y < img.height() - 8; ++y)
            for (int x = 8; x < img.width() - 8; ++x) n += img.pixel(x, y) != bg;
        return n;
    };
    EXPECT_GT(marks(t.render()), 50) << "the label above the actor's head";
    // Turned round: the actor is behind the camera, where its label would land mirrored.
    Camera away;
    away.lookAt(CamVec3{0, 900, 4500}, CamVec3{0, 900, 9000}, CamVec3{0, 1, 0}, 1.0f, 0.75f, 0.75f);
    t.v->switchCamera(away, -1, true);
    const QImage img = t.render();
    saveShot(img, "character_label_behind");
    EXPECT_EQ(marks(img), 0);
}

namespace {

// A calibrated camera of the shot, off to the side and a little above the
// actor, its principal point off the image centre.
Camera sideCamera() {
    const float eye[3] = {700, 1250, 2900}, target[3] = {0, 950, 0};
    float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    auto normalise = [](float* a) {
        const float n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        for (int i = 0; i < 3; ++i) a[i] /= n;
    };
    normalise(f);
    float x[3] = {-f[2], 0, f[0]};
    normalise(x);
    const float y[3] = {f[1] * x[2] - f[2] * x[1], f[2] * x[0] - f[0] * x[2], f[0] * x[1] - f[1] * x[0]};
    CamMat3 R, K;
    for (int c = 0; c < 3; ++c) {
        R(0, c) = x[c];
        R(1, c) = y[c];
        R(2, c) = f[c];
    }
    CamVec3 t;
    t.x = -(x[0] * eye[0] + x[1] * eye[1] + x[2] * eye[2]);
    t.y = -(y[0] * eye[0] + y[1] * eye[1] + y[2] * eye[2]);
    t.z = -(f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2]);
    K(0, 0) = 0.93f;
    K(1, 1) = 0.95f;
    K(0, 2) = 0.47f;
    K(1, 2) = 0.38f;
    Camera c("side");
    c.setSensorSize(36, 27);
    c.setParameters(K, R, t);
    return c;
}

std::string jsonList(const std::vector<double>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
    return out + "]";
}

} // namespace

// What the panel draws of a posed actor, seen through a camera of the shot,
// against forward kinematics in numpy projected by OpenCV: a marker on every
// joint (drawn alone), the bones (drawn as lines) and an AR tag's corners.
// The picture is measured by tests/tools/drawn_joints_check.py.
TEST(CharacterPanelReadBack, JointsBonesAndTagCornersWhereOpenCvProjectsNumpyKinematics) {
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy, cv2' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy, scipy and OpenCV missing";
    ActorView t;
    UiSettings::instance().setBool("rendering/displaySkeletonName", false);
    // One marker on each joint's first record (later records of a joint share its place).
    auto skeleton = std::make_shared<Skeleton>(*t.skeleton);
    skeleton->markers.clear();
    std::vector<double> marked, bones;
    for (int j = 0; j < skeleton->getNumJoints(); ++j) {
        const Joint& joint = skeleton->joints[size_t(j)];
        if (joint.complexJointIndex != j) continue;
        SkeletonMarker m;
        m.name = "J" + std::to_string(j);
        m.parentJoint = j;
        skeleton->markers.push_back(m);
        marked.push_back(j);
        // Finger bones are hidden by default.
        if (joint.parent >= 0 && joint.name.rfind("LeftHand", 0) != 0 && joint.name.rfind("RightHand", 0) != 0)
            bones.insert(bones.end(), {double(joint.parent), double(j)});
    }
    std::mt19937 rng(5602);
    std::uniform_real_distribution<float> angle(-0.5f, 0.5f), shift(-150.0f, 150.0f);
    std::vector<float> pose(size_t(skeleton->getNumDofs()), 0.0f);
    for (const Joint& j : skeleton->joints)
        for (const Influence& inf : j.influences) pose[size_t(inf.dof)] = j.type == 't' ? shift(rng) : angle(rng);
    {
        ShotActor& a = t.shot->getActor(t.actor);
        a.skeleton = skeleton;
        a.character = rigidCharacter(std::make_shared<MeshBuffer>(), skeleton);
        a.fixedPose = pose;
        a.currentPose = pose;
    }
    ARTag tag;
    tag.id = 9;
    const float corners[4][3] = {{-1250, 1650, 250}, {-950, 1700, 200}, {-900, 1400, 150}, {-1200, 1350, 200}};
    std::memcpy(tag.extra, corners, sizeof(corners));
    tag.position[0] = -2000; // its axes out of the way
    tag.position[1] = 3000;
    tag.position[2] = 0;
    ARTagBuffer::TagMap tags{{tag.id, tag}};
    t.shot->setCurrentARTags(std::make_shared<ARTagBuffer>(0, tags, std::vector<ARTagDetection>{}));

    RecordingCamera* camera = t.shot->adoptCamera(std::make_unique<RecordingCamera>(0));
    camera->setCalibration(sideCamera(), false, true);
    t.v->switchCamera(*camera->getCamera(-1), 0, true);

    const QString folder = QString::fromStdString(orvanti_test::binaryDir()) + "/character_fk";
    QDir().mkpath(folder);
    t.setMode(CWPluginCharacter::PAINT_TRACKING_CONSISTENCY); // markers and tags only
    UiSettings::instance().setBool("rendering/showMarkers", true);
    const QImage markers = t.render();
    UiSettings::instance().setBool("rendering/showMarkers", false);
    t.setMode(CWPluginCharacter::PAINT_LINES);
    const QImage lines = t.render();
    t.shot->setCurrentARTags(nullptr);
    saveShot(markers, "character_fk_markers");
    saveShot(lines, "character_fk_lines");
    ASSERT_TRUE(markers.save(folder + "/markers.png"));
    ASSERT_TRUE(lines.save(folder + "/lines.png"));

    // The skeleton and pose as fk_reference.py reads them.
    const std::string fk = (folder + "/skeleton.txt").toStdString();
    {
        std::ofstream f(fk);
        f.precision(10);
        f << "joints " << skeleton->getNumJoints() << "\n";
        for (const Joint& jt : skeleton->joints) {
            f << jt.parent << " " << char(jt.type) << " " << jt.axis[0] << " " << jt.axis[1] << " " << jt.axis[2] << " "
              << jt.offset[0] << " " << jt.offset[1] << " " << jt.offset[2] << " " << jt.mapConstant << " "
              << jt.influences.size();
            for (const Influence& inf : jt.influences) f << " " << inf.dof << " " << inf.weight;
            f << "\n";
        }
        f << "markers 0\nposes 1 " << pose.size() << "\n";
        for (float v : pose) f << v << " ";
        f << "\n";
    }
    CamMat3 K, R;
    CamVec3 tr;
    t.v->camera.getParameters(K, R, tr);
    std::vector<double> k9, r9, cornerList;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            k9.push_back(K(r, c));
            r9.push_back(R(r, c));
        }
    for (const auto& c : corners) cornerList.insert(cornerList.end(), {c[0], c[1], c[2]});
    const ViewMapping m = t.v->mapping();
    const QString casePath = folder + "/case.json";
    {
        std::ofstream f(casePath.toStdString());
        f << "{\"fk\": \"" << fk << "\", \"markers\": \"" << (folder + "/markers.png").toStdString()
          << "\", \"lines\": \"" << (folder + "/lines.png").toStdString() << "\", \"K\": " << jsonList(k9)
          << ", \"R\": " << jsonList(r9) << ", \"t\": " << jsonList({tr.x, tr.y, tr.z})
          << ", \"size\": " << jsonList({m.width, m.height}) << ", \"scale\": " << m.pixelsPerUnit()
          << ", \"zoomCentre\": " << jsonList({m.zoomCentre[0], m.zoomCentre[1]})
          << ", \"O\": " << jsonList({m.orientation[0], m.orientation[1], m.orientation[2], m.orientation[3]})
          << ", \"marked\": " << jsonList(marked) << ", \"bones\": " << jsonList(bones)
          << ", \"corners\": " << jsonList(cornerList) << "}\n";
    }
    const std::string command = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/drawn_joints_check.py' '" +
                                casePath.toStdString() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    t.v->switchCamera(sideCamera(), -1, true);
}
