/*
 * Checks the edits a Shot makes to its actors: swapping a skeleton while carrying the recorded
 * poses over by dof name, setting poses, names, metadata and colours, removing actors, measuring
 * the body, and holding the static reference shot. Most tests build tiny skeletons that have only
 * named dofs, fill the "poses" track through addPoses and read single frames back with poseAt.
 * Tests that replace a skeleton use DirShot, because replaceActor writes files into the shot's
 * directory and cut frames live in a registry keyed by shot id.
 */
#include "common/shot/Shot.h"

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>

#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/shot/FileSystemDatabase.h"

namespace {

// Each pair is a dof name and whether the dof is shared, meaning one value for the whole shot
// instead of one per frame. The list order is the dof order that pose vectors must follow.
std::shared_ptr<Skeleton> dofSkeleton(const std::vector<std::pair<std::string, bool>>& dofs) {
    auto s = std::make_shared<Skeleton>();
    s->name = "S";
    s->resizeDofs(dofs.size());
    for (size_t i = 0; i < dofs.size(); ++i) {
        s->setDofName(static_cast<int>(i), dofs[i].first);
        s->setDofFlags(static_cast<int>(i), static_cast<uint8_t>(Dof::ENABLED | (dofs[i].second ? Dof::SHARED : 0)));
    }
    return s;
}

// Frames are 20000 microseconds long (50 per second), so pose f starts at f * 20000. The track is
// consolidated once, after the last buffer is in.
void addPoses(Shot& shot, int id, const std::vector<std::vector<float>>& poses) {
    DataTrack* track = shot.getSkeletonData(id);
    const int index = track->findTrack("poses");
    for (size_t f = 0; f < poses.size(); ++f) {
        std::unique_ptr<Buffer> b(new PoseBuffer(poses[f], int64_t(f) * 20000, 20000));
        track->addBuffer(index, b);
    }
    track->consolidate(index);
}

std::vector<float> poseAt(Shot& shot, int id, int frame) {
    // A missing frame gives an empty vector, so a comparison fails with a readable message instead
    // of dereferencing null.
    auto p = std::dynamic_pointer_cast<const PoseBuffer>(shot.getSkeletonData(id)->getFrameBuffer("poses", frame));
    return p ? p->pose : std::vector<float>();
}

// Members are destroyed in reverse order, so the shot goes before the temporary directory it
// points to.
struct DirShot {
    QTemporaryDir tmp;
    Shot shot;
    DirShot() {
        shot.directory = tmp.path().toStdString();
        // The counter is shared by all instances, so each shot gets a fresh id and metadata set by
        // one test cannot reach another.
        static shotid_t id = 0x7100;
        shot.shotId = ++id;
    }
    ~DirShot() { ShotMetaDataRegistry::instance().erase(shot.shotId); }
};

} // namespace

TEST(ShotEditing, ReplaceActorMapsDofsByName) {
    DirShot d;
    Shot& shot = d.shot;
    const int id = shot.addSkeleton(dofSkeleton({{"a", false}, {"len", true}, {"b", false}}), {0, 1.5f, 0}, 6);
    addPoses(shot, id, {{1, 1.5f, 2}, {3, 1.5f, 4}});

    // New dofs: b, a renamed order, a new non-shared c, a new shared width, the old shared len.
    auto target = dofSkeleton({{"b", false}, {"c", false}, {"width", true}, {"len", true}, {"a", false}});
    auto character = Shot::makeCharacter(target, std::make_shared<MeshBuffer>(), "S");
    // Given in the old dof order (a, len, b) and rewritten by the call into the new one (b, c,
    // width, len, a). Dofs without a namesake in the old skeleton become 0.
    std::vector<float> parameters{7, 1.75f, 9};
    ASSERT_TRUE(shot.replaceActor(character, parameters, id));
    EXPECT_EQ(parameters, (std::vector<float>{9, 0, 0, 1.75f, 7}));
    // Old frame 0 was a = 1, len = 1.5, b = 2. The values of a and b move to their new places,
    // while len takes 1.75 from the parameters in every frame.
    EXPECT_EQ(poseAt(shot, id, 0), (std::vector<float>{2, 0, 0, 1.75f, 1})) << "shared dofs take the parameter";
    EXPECT_EQ(poseAt(shot, id, 1), (std::vector<float>{4, 0, 0, 1.75f, 3}));
    EXPECT_EQ(shot.getSkeletonShared(id), target);
    ASSERT_TRUE(shot.getCurrentPose(id));
    EXPECT_EQ(*shot.getCurrentPose(id), poseAt(shot, id, 0));
    // The replaced actor went to disk at once.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(shot.directory + "/S.skel")));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(shot.directory + "/S.motion")));
}

TEST(ShotEditing, ReplaceActorChoosesTheActor) {
    DirShot d;
    Shot& shot = d.shot;
    auto character = Shot::makeCharacter(dofSkeleton({{"a", false}}), std::make_shared<MeshBuffer>(), "N");
    std::vector<float> p{0};
    // An id of -1 leaves the choice to the shot. Having no actors throws, whereas an unknown id or
    // an ambiguous choice only returns false.
    EXPECT_THROW(shot.replaceActor(character, p, -1), VellimException) << "no actor at all";
    EXPECT_FALSE(shot.replaceActor(character, p, 12345)) << "unknown id";
    const int first = shot.addSkeleton(dofSkeleton({{"a", false}}), {0}, 6);
    const int second = shot.addSkeleton(dofSkeleton({{"a", false}}), {0}, 6);
    EXPECT_FALSE(shot.replaceActor(character, p, -1)) << "two actors and none flagged";
    EXPECT_NE(shot.getSkeletonShared(first), character->skeleton);
    shot.getActor(first).replacesOriginal = true;
    shot.getActor(second).replacesOriginal = true;
    EXPECT_TRUE(shot.replaceActor(character, p, -1));
    EXPECT_EQ(shot.getSkeletonShared(second), character->skeleton) << "the highest flagged id";
}

TEST(ShotEditing, ReplaceActorTakesTheCutOffTheFrameOffset) {
    DirShot d;
    Shot& shot = d.shot;
    shot.framerate = Rational{50, 1};
    ShotMetaDataRegistry::instance().setValue(shot.shotId, "CutFrames", "100:199");
    const int id = shot.addSkeleton(dofSkeleton({{"a", false}}), {0}, 6);
    DataTrack* track = shot.getSkeletonData(id);
    // The start time of 2400000 microseconds is frame 120 at 50 frames per second. With the cut
    // beginning at frame 100, the replaced track must start at 120 - 100 = 20.
    std::unique_ptr<Buffer> b(new PoseBuffer({1}, 120 * 20000, 20000)); // frame 120
    track->addBuffer(track->findTrack("poses"), b);
    track->consolidate(track->findTrack("poses"));
    std::vector<float> p{0};
    ASSERT_TRUE(shot.replaceActor(Shot::makeCharacter(dofSkeleton({{"a", false}}), std::make_shared<MeshBuffer>(), "x"), p, id));
    EXPECT_EQ(track->getBuffer(track->findTrack("poses"))->getFrameOffset(), 20);
}

TEST(ShotEditing, ReplaceSkeletonConvertsPosesAndChecksFirst) {
    DirShot d;
    Shot& shot = d.shot;
    const int id = shot.addSkeleton(dofSkeleton({{"a", false}, {"b", false}}), {0, 0}, 6);
    addPoses(shot, id, {{1, 2}, {3, 4}});
    auto wider = dofSkeleton({{"b", false}, {"scale", true}, {"a", false}});
    const auto before = shot.getSkeletonShared(id);
    // The new skeleton has three dofs but only two values are passed. The length must be checked
    // before the skeleton or the poses are touched, as the next two checks require.
    EXPECT_THROW(shot.replaceSkeleton(id, wider, {1, 2}), VellimException) << "scaling pose of the wrong length";
    EXPECT_EQ(shot.getSkeletonShared(id), before) << "nothing changed by a refused call";
    EXPECT_EQ(poseAt(shot, id, 1), (std::vector<float>{3, 4}));

    shot.needsSaving = false;
    ASSERT_TRUE(shot.replaceSkeleton(id, wider, {0, 1.25f, 0}));
    // Old frame 1 was a = 3, b = 4. The new shared dof reads 0 in the converted poses; its 1.25 is
    // kept in the actor's fixedPose.
    EXPECT_EQ(poseAt(shot, id, 1), (std::vector<float>{4, 0, 3}));
    EXPECT_EQ(shot.getActor(id).fixedPose[1], 1.25f);
    EXPECT_TRUE(shot.needsSaving);
}

TEST(ShotEditing, SetPoseKeepsSharedDofsAtTheReference) {
    Shot shot;
    const int id = shot.addSkeleton(dofSkeleton({{"a", false}, {"len", true}}), {0, 1.8f}, 6);
    // One call more than the 100 poses the history holds, so the pose of time 0 drops out and the
    // oldest left is time 1. The 9.0 given for the shared dof must not replace the reference 1.8
    // in the current pose.
    for (int i = 0; i < 101; ++i) shot.setPose(id, {float(i), 9.0f}, i);
    EXPECT_EQ(*shot.getCurrentPose(id), (std::vector<float>{100, 1.8f}));
    ShotActor& a = shot.getActor(id);
    ASSERT_EQ(a.poseHistory.size(), 100u);
    EXPECT_EQ(a.poseHistory.front().timestamp, 1);
    EXPECT_EQ(a.poseHistory.back().values, (std::vector<float>{100, 9.0f})) << "the history keeps the pose as given";
}

TEST(ShotEditing, NamesMetaColorAndOriginals) {
    Shot shot;
    const int a = shot.addSkeleton(dofSkeleton({}), {}, 6);
    const int b = shot.addSkeleton(dofSkeleton({}), {}, 6);
    shot.setSkeletonName(a, "Walker");
    shot.needsSaving = false;
    EXPECT_TRUE(shot.setSkeletonName(a, "Walker"));
    EXPECT_FALSE(shot.needsSaving) << "the present name changes nothing";
    // A name already taken is not refused: it gets a number, and both the metadata and the
    // skeleton receive the changed name.
    EXPECT_TRUE(shot.setActorMeta(b, "Name", "Walker"));
    EXPECT_EQ((*shot.getActorMeta(b))["Name"], "Walker-2");
    EXPECT_EQ(shot.getSkeleton(b)->name, "Walker-2");
    shot.needsSaving = false;
    EXPECT_FALSE(shot.setActorMeta(999, "Height", "1"));
    EXPECT_TRUE(shot.needsSaving) << "set first, also for a missing actor";
    EXPECT_TRUE(shot.setSkeletonColor(a, {0.25f, 0.5f, 1.0f}));
    EXPECT_EQ((*shot.getActorMeta(a))["Color"], "0.25,0.5,1");

    // The "_original" suffix links the two actors: restoreOriginalSkeletons flags this one as the
    // copy and the actor with the bare name as its replacement.
    shot.setSkeletonName(b, "Walker_original");
    shot.restoreOriginalSkeletons();
    EXPECT_TRUE(shot.getActor(a).replacesOriginal);
    EXPECT_TRUE(shot.getActor(b).isOriginalCopy);
    EXPECT_FALSE(shot.getActor(b).replacesOriginal);
}

TEST(ShotEditing, RemoveActorRemembersItsFile) {
    Shot shot;
    const int a = shot.addSkeleton(dofSkeleton({}), {}, 6);
    (*shot.getActorMeta(a))["Filename"] = "/x/A.skel";
    shot.needsSaving = false;
    shot.removeActor(a);
    // Removing the same id again finds no actor and must not list the file a second time.
    shot.removeActor(a);
    EXPECT_EQ(shot.removedActorFiles, std::vector<std::string>{"/x/A.skel"});
    EXPECT_TRUE(shot.needsSaving);
    EXPECT_FALSE(shot.getSkeleton(a));
}

// Body dimensions against distances computed apart from the shot code: the
// joint positions of the humanoid's reference pose, combined in double.
TEST(ShotEditing, UpdateAnthropometryMeasuresTheHumanoid) {
    Shot shot;
    auto human = skeltest::makeHumanoid();
    std::vector<float> rest(static_cast<size_t>(human->getNumDofs()), 0.0f);
    const int id = shot.addSkeleton(human, rest, 6);
    shot.updateAnthropometry(id);
    const auto& meta = *shot.getActorMeta(id);

    SkeletonState state(human.get(), rest);
    const auto& p = state.jointPositions().jointPositions;
    // The lookup is bounds-checked, so a joint name that yields an invalid index throws instead of
    // measuring from stray memory.
    auto at = [&](const char* n) { return p.at(static_cast<size_t>(human->getJointIndex(n))); };
    auto dist = [](Float3 a, Float3 b) {
        return std::sqrt(std::pow(double(a[0]) - b[0], 2) + std::pow(double(a[1]) - b[1], 2) +
                         std::pow(double(a[2]) - b[2], 2));
    };
    const double upperArm = dist(at("LeftArm_ry"), at("LeftForeArm_rx"));
    const double lowerLeg = dist(at("LeftFoot_rx"), at("LeftLeg_rx"));
    const double hips = dist(at("LeftUpLeg_ry"), at("RightUpLeg_ry"));
    ASSERT_TRUE(meta.count("Height") && meta.count("UpperArmLength") && meta.count("HipWidth"));
    // The dimensions are stored as text, so they are compared within a thousandth of the length.
    EXPECT_NEAR(std::stod(meta.at("UpperArmLength")), upperArm, 1e-3 * upperArm);
    EXPECT_NEAR(std::stod(meta.at("LowerLegLength")), lowerLeg, 1e-3 * lowerLeg);
    EXPECT_NEAR(std::stod(meta.at("HipWidth")), hips, 1e-3 * hips);
    EXPECT_NEAR(std::stod(meta.at("ArmLength")),
                std::stod(meta.at("UpperArmLength")) + std::stod(meta.at("LowerArmLength")), 1e-3);
    EXPECT_GT(std::stod(meta.at("Height")), 0.0);
}

TEST(ShotEditing, ReferenceShotIsOwnedAndReplaced) {
    Shot* first = new Shot();
    Shot::setReferenceShot(first, 0.5f, 0.25f);
    // The weak pointer watches the shot without keeping it alive. setReferenceShot takes ownership
    // of the raw pointer, so the test never deletes it, and passing null releases the current one.
    std::weak_ptr<Shot> held = Shot::getReferenceShot();
    EXPECT_EQ(held.lock().get(), first);
    EXPECT_EQ(Shot::referenceVideoOpacity(), 0.5f);
    Shot::setReferenceShot(new Shot(), 1.0f, 1.0f);
    EXPECT_TRUE(held.expired()) << "the previous reference shot is deleted";
    Shot::setReferenceShot(nullptr, 1.0f, 1.0f);
    EXPECT_FALSE(Shot::getReferenceShot());
}
