/*
 * Checks what reaches the disk when a shot's actor is replaced. One test replaces a skeleton by
 * one with fewer dofs, writes the shot, reopens it under another id and compares the tracks with
 * the new skeleton. The other calls the writers without a directory and looks for stray files in
 * the file-system root. Shot metadata sits in a process-wide registry keyed by shot id, so the
 * tests use ids of their own and erase them afterwards.
 */
#include "common/shot/Shot.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "core/buffer/Buffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"

namespace {

// Makes a skeleton of named dofs only, without joints. Every dof is enabled; the bool of a pair
// adds the SHARED flag.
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

// The actor must already have a "poses" track, as addSkeleton gives it. Pose f is stamped f *
// 20000, so poses follow each other without a gap, and the track is consolidated once all are in.
void addPoses(Shot& shot, int id, const std::vector<std::vector<float>>& poses) {
    DataTrack* track = shot.getSkeletonData(id);
    const int index = track->findTrack("poses");
    for (size_t f = 0; f < poses.size(); ++f) {
        std::unique_ptr<Buffer> b(new PoseBuffer(poses[f], int64_t(f) * 20000, 20000));
        track->addBuffer(index, b);
    }
    track->consolidate(index);
}

// A shot with a temporary directory and an id not used by an earlier DirShot: the first gets
// 0x7201, the next 0x7202. tmp is declared before shot, so the folder outlives the shot that
// points to it.
struct DirShot {
    QTemporaryDir tmp;
    Shot shot;
    DirShot() {
        shot.directory = tmp.path().toStdString();
        static shotid_t id = 0x7200;
        shot.shotId = ++id;
    }
    ~DirShot() { ShotMetaDataRegistry::instance().erase(shot.shotId); }
};

} // namespace

namespace {

// A small skeleton that writes and reads back as a file: 3 translations and two
// ball joints, 9 dofs.
std::shared_ptr<Skeleton> smallChain() {
    auto s = std::make_shared<Skeleton>();
    // Each call returns the new joint's index, which becomes the parent of the next; -1 marks the
    // root.
    int j = skeltest::addJoint(*s, "Hips_tx", -1, 't', 'x', {0, 1000, 0});
    j = skeltest::addJoint(*s, "Hips_ty", j, 't', 'y');
    j = skeltest::addJoint(*s, "Hips_tz", j, 't', 'z');
    const int hips = skeltest::addBallJoint(*s, "Hips", j, {0, 0, 0});
    skeltest::addBallJoint(*s, "Spine", hips, {0, 100, 0});
    s->finalize();
    return s;
}

// Gives the dof count of the first pose in the named track. A missing track, a missing buffer and
// a buffer without poses all give -1, so a caller can test for dropped poses with one comparison.
int firstDofs(DataTrack* track, const char* name) {
    const int index = track ? track->findTrack(name) : -1;
    std::shared_ptr<DataBuffer> buffer = index >= 0 ? track->getBuffer(index) : nullptr;
    if (!buffer) return -1;
    for (const auto& slot : buffer->data)
        if (auto pose = std::dynamic_pointer_cast<const PoseBuffer>(slot)) return int(pose->pose.size());
    return -1;
}

} // namespace

// After a skeleton with another dof count, a saved and reopened actor has every
// track at the new count: its poses are converted (also a single pose), its
// filtered poses, made for the old skeleton, are dropped for the filter to make
// again.
TEST(ShotEditing, ReplaceSkeletonSavesTracksThatMatchTheSkeleton) {
    // One frame covers the single pose, four an ordinary take.
    for (int frames : {1, 4}) {
        SCOPED_TRACE(frames);
        DirShot d;
        Shot& shot = d.shot;
        shot.framerate = Rational{50, 1};
        ShotMetaDataRegistry::instance().set(shot.shotId, ShotMetaData{{"Name", "Take"}, {"DurationInFrames", "4"}});
        auto humanoid = skeltest::makeHumanoid();
        humanoid->name = "A";
        const int dofs = humanoid->getNumDofs();
        const int id = shot.addSkeleton(humanoid, std::vector<float>(size_t(dofs), 0.0f), 6);
        DataTrack* track = shot.getSkeletonData(id);
        const int filtered = track->addBufferTrack(BUFFER_TYPE_POSE, "filteredPoses", shot.framerate, 0, true);
        // Both tracks get the same poses at the old dof count, so what differs after the
        // replacement comes from how each track is treated.
        for (int f = 0; f < frames; ++f)
            for (int t : {track->findTrack("poses"), filtered}) {
                std::unique_ptr<Buffer> b(new PoseBuffer(std::vector<float>(size_t(dofs), 0.01f * float(f)),
                                                         int64_t(f) * 20000, 20000));
                track->addBuffer(t, b);
            }
        track->consolidateAll();

        auto chain = smallChain();
        const int newDofs = chain->getNumDofs();
        // With equal counts the poses would need no conversion and the test would prove nothing.
        ASSERT_NE(newDofs, dofs);
        ASSERT_TRUE(shot.replaceSkeleton(id, chain, std::vector<float>(size_t(newDofs), 0.0f)));
        // The track pointer fetched before the replacement is still used here, so the poses must
        // be converted within the same DataTrack.
        EXPECT_EQ(firstDofs(track, "poses"), newDofs);
        ASSERT_TRUE(shot.write(""));

        // The shot is reopened under the id ~0. Metadata left under that id must go first, or the
        // reopened shot could be mixed up with an earlier one.
        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        Shot reopened;
        LogCapture log;
        ASSERT_TRUE(reopened.metaData(shot.directory, ~shotid_t(0), false, false));
        // The capture starts just before the read, so it holds only what reopening logged; a track
        // at the old dof count would be reported here.
        EXPECT_EQ(log.count("does not match"), 0) << log.text();
        ASSERT_EQ(reopened.skeletons.size(), 1u);
        ShotActor& actor = reopened.skeletons.begin()->second;
        EXPECT_EQ(actor.skeleton->getNumDofs(), newDofs);
        EXPECT_EQ(firstDofs(actor.skeletonData.get(), "poses"), newDofs);
        // -1 shows that no filtered pose came back.
        EXPECT_EQ(firstDofs(actor.skeletonData.get(), "filteredPoses"), -1);
        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    }
}

// Writing an actor needs a directory: "" would put "/<name>.skel" into the
// file-system root. The writers refuse it, and replacing the actor of a shot
// that has no directory yet keeps it in memory, unsaved.
TEST(ShotEditing, ActorWritersRefuseAnEmptyDirectory) {
    Shot shot;
    static shotid_t shotId = 0x7180;
    shot.shotId = ++shotId;
    auto skeleton = dofSkeleton({{"a", false}});
    skeleton->name = "RootProbeActor";
    const int id = shot.addSkeleton(skeleton, {0}, 6);
    addPoses(shot, id, {{1}, {2}});
    {
        LogCapture log;
        // Starts non-empty so that the check below proves the refused write cleared it.
        std::string written = "x";
        EXPECT_FALSE(shot.writeActor(id, "", &written));
        EXPECT_TRUE(written.empty());
        EXPECT_FALSE(shot.writeMotion(id, "", 0, -1));
        EXPECT_FALSE(shot.writeActorWithMotion(id, "", 0, -1, nullptr));
        // One line for each of the three calls; writeActorWithMotion must not log its refusal once
        // per part.
        EXPECT_EQ(log.count("no directory given"), 3) << log.text();
    }
    ASSERT_TRUE(shot.directory.empty());
    // Cleared because the setup may have set it; afterwards only replaceActor can turn it on.
    shot.needsSaving = false;
    // Two dofs instead of one, under the actor's own name, so a stray file would have the name
    // looked for below.
    auto character = Shot::makeCharacter(dofSkeleton({{"a", false}, {"b", false}}), std::make_shared<MeshBuffer>(),
                                         "RootProbeActor");
    std::vector<float> p{0};
    EXPECT_TRUE(shot.replaceActor(character, p, id));
    EXPECT_TRUE(shot.needsSaving) << "the actor waits to be saved with the shot";
    for (const char* ext : {".skel", ".meta", ".motion"})
        EXPECT_FALSE(QFile::exists(QString("/RootProbeActor") + ext)) << ext;
    // This shot is not a DirShot, so the test erases its registry entry itself.
    ShotMetaDataRegistry::instance().erase(shot.shotId);
}
