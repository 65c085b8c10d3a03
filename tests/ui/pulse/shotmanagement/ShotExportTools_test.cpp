// The tools the shot-management panel launches on a shot: the video export
// and the skeleton replacement through the dialogs other panels install (test
// doubles here), the reset of replaced skeletons to their kept originals, and
// the directory handed to plug-ins.
#include <QMetaObject>
#include <QWidget>

#include <cmath>
#include <sys/stat.h>

#include "ShotListTestSupport.h"
#include "common/shot/Shot.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotToolHooks.h"

using namespace shot_test;
using SM = CWPluginShotManagement;

namespace {

// Stat follows symbolic links, so a link to a regular file counts as one. A missing path and a
// directory both give false.
bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The pose is filled by the loader through the reference. Its length sets how many values addActor
// puts in each pose, and the dialog double below passes its result's dofs here to be filled the
// same way.
std::shared_ptr<Character> robot(const std::string& name, std::vector<float>& pose) {
    std::shared_ptr<Character> character;
    Shot::loadResourceSkeleton(character, pose, "defaultRobo");
    character->setName(name);
    return character;
}

// An actor with a character of its own named name and `frames` poses whose
// every value is base + frame.
void addActor(Shot& shot, int id, const std::string& name, float base, int frames, bool backup) {
    std::vector<float> pose;
    std::shared_ptr<Character> character = robot(name, pose);
    // The shots in these tests start without actors, so asking for the id is what brings its entry
    // into the shot. The reference is then filled in place.
    ShotActor& actor = shot.getActor(id);
    actor.character = character;
    actor.skeleton = character->skeleton;
    actor.meta["Name"] = name;
    actor.fixedPose = pose;
    // The whole current pose holds base, which lets the replacement test tell from a request's
    // dofs which actor it was made for.
    actor.currentPose.assign(pose.size(), base);
    // A backup is marked by this flag as well as by the "_original" ending the tests give its
    // name.
    actor.isOriginalCopy = backup;
    actor.actorMode = ACTOR_MODE_TRACKING;
    DataTrack& track = *actor.skeletonData;
    const int index = track.addBufferTrack(BUFFER_TYPE_POSE, "poses", shot.framerate, 0);
    for (int f = 0; f < frames; ++f) {
        // The time comes from the track's own buffer, so frame f is stored at the stamp the buffer
        // itself gives that frame.
        const int64_t t = track.getBuffer(index)->timestampOf(f);
        // With base 100, frame 0 is filled with 100 and frame 7 with 107, so a single value
        // identifies both the actor and the frame.
        std::unique_ptr<Buffer> b(new PoseBuffer(std::vector<float>(pose.size(), base + float(f)), t, 0));
        track.addFrameBuffer(index, b);
    }
}

// The first value of every stored pose of an actor's "poses", frame by frame.
std::vector<float> poseValues(ShotActor& actor) {
    std::vector<float> out;
    // Without a buffer the result is empty, so a comparison with an expected ramp fails instead of
    // the test crashing.
    const std::shared_ptr<DataBuffer> poses = actor.skeletonData->getBuffer(actor.skeletonData->findTrack("poses"));
    if (!poses) return out;
    // A buffer need not start at frame 0: with offset 3 and size 4 the frames read are 3 to 6. A
    // frame that is no PoseBuffer is left out and shortens the result. An empty pose gives NAN,
    // which equals nothing, so it cannot pass for a stored value.
    for (int f = poses->getFrameOffset(); f < poses->getFrameOffset() + poses->size(); ++f)
        if (auto p = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(f)))
            out.push_back(p->pose.empty() ? NAN : p->pose[0]);
    return out;
}

// The counterpart of poseValues for an actor made by addActor: ramp(2, 4) is 2, 3, 4, 5. Such
// small whole numbers are exact in a float, so the tests compare without a tolerance.
std::vector<float> ramp(float base, int frames) {
    std::vector<float> out;
    for (int f = 0; f < frames; ++f) out.push_back(base + float(f));
    return out;
}

class ShotExportToolsTest : public ShotManagementTest {
protected:
    // The hooks and the playback shot outlive a single test. The hooks installed here capture
    // locals of the test body by reference, so they must be gone before another test could call
    // them. TearDown also runs after a failed ASSERT.
    void TearDown() override {
        shotToolHooks() = ShotToolHooks();
        Shot::setPlaybackShot(nullptr);
        ShotManagementTest::TearDown();
    }
    // A shot in memory, shown as the recorded shot, whose directory exists.
    std::shared_ptr<Shot> memoryShot(const std::string& name) {
        // Needs makePanel first, since the panel is written to. The directory comes before the id,
        // which is derived from it, and the panel knows the path under that id before the shot
        // becomes active.
        auto shot = std::make_shared<Shot>();
        shot->directory = mkdir(name);
        shot->shotId = SM::shotIdFromPath(shot->directory);
        panel->shotPaths[shot->shotId] = shot->directory;
        Shot::makeActive(shot);
        return shot;
    }
};

TEST_F(ShotExportToolsTest, VideoExportHandsTheDialogValuesToTheTaskInOrder) {
    makeShot("Take", {{"Name", "Take"}, {"Time", "2024-05-01 10:00:00"}, {"DurationInFrames", "20"}});
    makePanel(root);
    const shotid_t id = SM::shotIdFromPath(root + "/Take");
    ASSERT_TRUE(panel->loadShot(id));
    const std::shared_ptr<Shot> active = Shot::getActiveShot();
    ASSERT_TRUE(active);

    // The dialog double reads these by reference at each call, so changing them between exports
    // changes what the next dialog answers.
    VideoExportChoice offered;
    bool accept = true;
    int dialogs = 0;
    std::vector<VideoExportTaskArguments> tasks;
    shotToolHooks().runVideoExportDialog = [&](CWInterface* interface, QWidget* parent, VideoExportChoice& choice) {
        ++dialogs;
        EXPECT_EQ(interface, nullptr);
        EXPECT_EQ(parent, nullptr);
        choice = offered;
        return accept;
    };
    shotToolHooks().runVideoExportTask = [&](const VideoExportTaskArguments& arguments,
                                             const std::function<void(int)>& followFrame, QWidget*) {
        // The arguments are kept before the frame callback runs, so they show what the panel
        // passed at the start of the task.
        tasks.push_back(arguments);
        // The task moves to a frame; the panel follows it.
        followFrame(7);
    };

    // The last four columns are expected results. Range 1 means in to out, 2 the camera's range
    // and 0 neither; rate 1 means the camera's rate. The lower-case .avi is the one pattern here
    // that is no image sequence: .AVI in capitals counts as one.
    const struct {
        const char* pattern;
        int range, rate;
        bool distort;
        double crop;
        std::vector<bool> cameras;
        bool imageSequence, inToOut, cameraRange, cameraRate;
    } cases[] = {
        {"/out/take_%02d.avi", 0, 0, false, 1.0, {true}, false, false, false, false},
        {"/out/cam%d_%%05d.png", 1, 1, true, 2.0, {true, false, true}, true, true, false, true},
        {"/out/clip.AVI", 2, 0, false, 0.3, {false, true}, true, false, true, false},
        {"/out/f%%04d.jpg", 2, 1, true, 10.0, {}, true, false, true, true},
    };
    for (const auto& c : cases) {
        offered = VideoExportChoice();
        offered.pattern = c.pattern;
        // The size varies with the row, so values left over from another case or swapped are
        // noticed: the second row asks for 641 by 361.
        offered.width = 640 + c.range;
        offered.height = 360 + c.rate;
        offered.cameras = c.cameras;
        offered.exportRange = c.range;
        offered.frameRate = c.rate;
        offered.distort = c.distort;
        offered.cropFactor = c.crop;
        // Cleared for each row, so that exactly one task must come from this export and tasks[0]
        // belongs to it.
        tasks.clear();
        panel->exportVideo(nullptr);
        ASSERT_EQ(tasks.size(), 1u) << c.pattern;
        const VideoExportTaskArguments& a = tasks[0];
        EXPECT_EQ(a.pattern, c.pattern);
        EXPECT_EQ(a.width, 640 + c.range);
        EXPECT_EQ(a.height, 360 + c.rate);
        EXPECT_EQ(a.shot, active.get()) << c.pattern;
        EXPECT_EQ(a.interface, nullptr);
        EXPECT_EQ(a.imageSequence, c.imageSequence) << c.pattern;
        EXPECT_EQ(a.cameras, c.cameras) << c.pattern;
        EXPECT_EQ(a.inToOut, c.inToOut) << c.pattern;
        EXPECT_EQ(a.cameraFrameRange, c.cameraRange) << c.pattern;
        EXPECT_EQ(a.cameraFrameRate, c.cameraRate) << c.pattern;
        EXPECT_EQ(a.distort, c.distort) << c.pattern;
        // The scale is the inverse of the crop factor: 2.0 gives 0.5 and 10.0 gives 0.1. The
        // comparison is exact, so the division has to be done in double and narrowed afterwards;
        // for 0.3, dividing in float could round differently.
        EXPECT_EQ(a.scale, static_cast<float>(1.0 / c.crop)) << c.pattern;
        // Both the shot and its metadata entry must have followed the 7 that the task double
        // reported.
        EXPECT_EQ(active->currentFrame, 7);
        EXPECT_EQ(ShotMetaDataRegistry::instance().value(id, "CurrentFrame"), "7");
    }

    // A shot handed in (the tree entry's) goes to the task instead of the active one.
    auto entry = std::make_shared<Shot>();
    tasks.clear();
    panel->exportVideo(entry);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].shot, entry.get());

    // Cancelled, or with a crop factor that gives no zoom, nothing is rendered.
    tasks.clear();
    accept = false;
    panel->exportVideo(nullptr);
    // The dialog accepts again, so the next export gets past it and is stopped by the crop factor
    // alone.
    accept = true;
    offered.cropFactor = 0.0;
    LogLines log;
    panel->exportVideo(nullptr);
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(log.contains("crop factor 0 cannot be used"));

    // Without the video export panel's dialog and task the tool says so and shows nothing.
    const int shown = dialogs;
    // Only the task is taken away. The dialog is still installed, so an unchanged dialog count
    // proves that both hooks are checked before anything is shown.
    shotToolHooks().runVideoExportTask = nullptr;
    LogLines missing;
    panel->exportVideo(nullptr);
    EXPECT_TRUE(missing.contains("ShotManagement: video export is not available"));
    EXPECT_EQ(dialogs, shown);
    EXPECT_TRUE(tasks.empty());
}

TEST_F(ShotExportToolsTest, ReplaceSkeletonAsksForEveryActorButTheBackups) {
    makePanel(root);
    const std::shared_ptr<Shot> shot = memoryShot("Mem");
    // Added out of id order: the dialogs still come in ascending id order.
    addActor(*shot, 30002, "C", 3.0f, 4, false);
    addActor(*shot, 30000, "A", 1.0f, 4, false);
    addActor(*shot, 30003, "A_original", 9.0f, 4, true);
    addActor(*shot, 30001, "B", 2.0f, 4, false);
    std::map<int, std::shared_ptr<Character>> before;
    for (auto& e : shot->skeletons) before[e.first] = e.second.character;

    // Without the character panels' dialog: a warning, nothing changes.
    {
        LogLines log;
        // Called by name through the meta-object, so the method has to stay a slot or invokable
        // under this name. On the same thread the call is direct, and its effects are complete
        // when it returns.
        QMetaObject::invokeMethod(panel.get(), "replaceSkeleton");
        EXPECT_TRUE(log.contains("ShotManagement: skeleton replacement is not available"));
        for (auto& e : shot->skeletons) EXPECT_EQ(e.second.character, before[e.first]);
    }

    std::vector<ReplaceActorRequest> requests;
    std::vector<std::shared_ptr<Character>> replacements;
    shotToolHooks().runReplaceActorDialog = [&](const ReplaceActorRequest& request, ReplaceActorResult& result) {
        requests.push_back(request);
        // The request is already in the list, so the size is the number of this dialog: 1 and 3
        // are accepted, giving "New1" and "New3", and 2 leaves its result unfilled.
        const bool accepted = requests.size() != 2; // the second is cancelled
        if (accepted) {
            result.character = robot("New" + std::to_string(requests.size()), result.dofs);
            replacements.push_back(result.character);
        }
        return accepted;
    };
    QMetaObject::invokeMethod(panel.get(), "replaceSkeleton");

    // Four actors but three dialogs: 30003 is the backup. It must stop here on another count, as
    // the loop indexes the requests.
    ASSERT_EQ(requests.size(), 3u);
    const int order[] = {30000, 30001, 30002};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(requests[k].character, before[order[k]]) << k;
        EXPECT_EQ(requests[k].skeleton, before[order[k]]->skeleton) << k;
        // The bases were 1, 2 and 3 in id order, so request k carries k + 1 in every degree of
        // freedom.
        EXPECT_EQ(requests[k].dofs, std::vector<float>(before[order[k]]->skeleton->getNumDofs(), float(k + 1))) << k;
        EXPECT_EQ(requests[k].skeletonName, "defaultLive");
        EXPECT_TRUE(requests[k].skeletonFile.isEmpty());
    }
    ASSERT_EQ(replacements.size(), 2u);
    EXPECT_EQ(shot->skeletons.at(30000).character, replacements[0]);
    EXPECT_EQ(shot->skeletons.at(30000).skeleton, replacements[0]->skeleton);
    EXPECT_EQ(shot->skeletons.at(30001).character, before[30001]);
    EXPECT_EQ(poseValues(shot->skeletons.at(30001)), ramp(2.0f, 4));
    // The cancelled dialog added no replacement, so index 1 holds the character from the third
    // dialog.
    EXPECT_EQ(shot->skeletons.at(30002).character, replacements[1]);
    EXPECT_EQ(shot->skeletons.at(30003).character, before[30003]);

    // With the live shot shown there is no shot to work on.
    requests.clear();
    // The dialog double stays installed, so any dialog opened now would show up in the requests.
    Shot::makeActive(nullptr);
    QMetaObject::invokeMethod(panel.get(), "replaceSkeleton");
    EXPECT_TRUE(requests.empty());
}

TEST_F(ShotExportToolsTest, ResetGivesBackTheOriginalSkeletonWithItsPosesAndRewritesTheFiles) {
    makePanel(root);
    const std::shared_ptr<Shot> shot = memoryShot("Reset");
    // The actor and its backup differ in both base and length, 5 frames from 1 against 8 from 100.
    // The poses afterwards therefore show whether the whole recording was taken over, not just its
    // first 5 frames.
    addActor(*shot, 30000, "S", 1.0f, 5, false);
    addActor(*shot, 30001, "S_original", 100.0f, 8, true);
    addActor(*shot, 30002, "T", 50.0f, 3, false); // no original kept
    const std::shared_ptr<Character> original = shot->skeletons.at(30001).character;
    const std::shared_ptr<Character> untouched = shot->skeletons.at(30002).character;

    QMetaObject::invokeMethod(panel.get(), "resetSkeletonToOriginal");

    ShotActor& restored = shot->skeletons.at(30000);
    EXPECT_EQ(restored.character, original);
    EXPECT_EQ(restored.skeleton, original->skeleton);
    EXPECT_EQ(poseValues(restored), ramp(100.0f, 8));
    // The backup still has its own poses, so a reset can be repeated.
    EXPECT_EQ(poseValues(shot->skeletons.at(30001)), ramp(100.0f, 8));
    EXPECT_EQ(shot->skeletons.at(30002).character, untouched);
    EXPECT_EQ(poseValues(shot->skeletons.at(30002)), ramp(50.0f, 3));

    // The files of the actor hold the original's skeleton and poses: read back
    // into a shot of their own.
    const std::string dir = root + "/Reset";
    for (const char* ext : {".skel", ".meta", ".motion"}) EXPECT_TRUE(isFile(dir + "/S" + ext)) << ext;
    Shot reread;
    // The skeleton is loaded first, so that the actor exists under this id when its motion is
    // read.
    ASSERT_TRUE(reread.loadActor(30000, dir + "/S.skel", ACTOR_MODE_TRACKING));
    ASSERT_TRUE(reread.loadActorMotion(30000, dir + "/S.motion"));
    EXPECT_EQ(poseValues(reread.skeletons.at(30000)), ramp(100.0f, 8));
    EXPECT_EQ(reread.skeletons.at(30000).skeleton->getNumDofs(), original->skeleton->getNumDofs());
}

TEST_F(ShotExportToolsTest, CurrentShotDirectoryIsTheShownShotsOrDot) {
    makePanel(root);
    EXPECT_EQ(panel->currentShotDirectory(), ".");
    const std::shared_ptr<Shot> shot = memoryShot("Shown");
    EXPECT_EQ(panel->currentShotDirectory(), root + "/Shown");
    // The shot is still active, only without a directory, which must give the same answer as no
    // shot at all.
    shot->directory.clear();
    EXPECT_EQ(panel->currentShotDirectory(), ".");
    Shot::makeActive(nullptr);
    EXPECT_EQ(panel->currentShotDirectory(), ".");
}

} // namespace
