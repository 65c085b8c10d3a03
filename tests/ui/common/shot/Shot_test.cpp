/*
 * Checks the Shot class through its public members: actors and their ids, names, colours and
 * poses, cameras and devices, annotations, the live and active shots, the frame cache, the filter
 * thread and the character factory. Tests mostly build a Shot on the stack, fill it through calls
 * such as addSkeleton, adoptCamera or addAnnotation, and then compare both the return values and
 * the shot's own containers. makeSkeleton and FakeLoader supply the smallest inputs those calls
 * accept. Settings, the frame cache, the active and live shots and the character factory are
 * shared by the whole process, so a test that changes one of them puts it back before it ends.
 */
#include "common/shot/Shot.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/buffer/Buffer.h"
#include "core/buffer/DataTrack.h"
#include "core/devices/EMG.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/image/ImageBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/VideoLoader.h"
#include "ui/common/settings/settings_testutil.h"

namespace {

// The dofs are created before their flags are set, so each index in fixedDofs must be below dofs.
// The flag pair ENABLED and SHARED is what makes Shot treat a dof as fixed: its value goes into
// the actor's fixedPose and later survives setPose.
std::shared_ptr<Skeleton> makeSkeleton(const std::string& name, int dofs = 0, std::vector<int> fixedDofs = {}) {
    auto s = std::make_shared<Skeleton>();
    s->name = name;
    s->resizeDofs(static_cast<size_t>(dofs));
    for (int d : fixedDofs) s->setDofFlags(d, static_cast<uint8_t>(Dof::ENABLED | Dof::SHARED));
    return s;
}

// A video loader with settable identification that decodes nothing.
class FakeLoader : public VideoLoader {
public:
    // A null serial and an empty one are different cases: null makes getSerial return null, while
    // "" is stored and returned as an empty string. The camera number goes only to the base class.
    // The counter behind destroyed must outlive the loader, because the destructor writes to it.
    FakeLoader(uint64_t uid, int cameraNumber, const char* serial, const char* name, int* destroyed = nullptr)
        : VideoLoader(cameraNumber, 0), uid_(uid), destroyed_(destroyed), hasSerial_(serial != nullptr),
          hasName_(name != nullptr), name_(name ? name : "") {
        if (serial) setSerial(serial);
    }
    // Counting destructor runs lets a test see that the shot deletes the loaders it owns, and
    // deletes each of them once.
    ~FakeLoader() override {
        if (destroyed_) ++*destroyed_;
    }
    uint64_t getUid() override { return uid_; }
    // Null stands for a loader that reports no serial at all.
    const char* getSerial() override { return hasSerial_ ? VideoLoader::getSerial() : nullptr; }
    // The returned pointer refers to name_, which is not changed after construction, so it stays
    // valid as long as the loader does.
    const char* getName() override { return hasName_ ? name_.c_str() : nullptr; }
    // Deliberately different from the current video frame's camera, which is what lookups use.
    int32_t getCameraNumber() override { return -100; }
    bool open(const std::string&) override { return true; }
    void close() override {}
    const char* getLoaderName() override { return "Fake"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {}; }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t&, int32_t) override { return nullptr; }

private:
    uint64_t uid_;
    int* destroyed_;
    bool hasSerial_, hasName_;
    std::string name_;
};

// Compares only the three colour channels, with a small tolerance because colours pass through HSV
// conversions that round.
void expectColor(const ActorColor& c, float r, float g, float b) {
    EXPECT_NEAR(c[0], r, 1e-5f);
    EXPECT_NEAR(c[1], g, 1e-5f);
    EXPECT_NEAR(c[2], b, 1e-5f);
}

// The hue is a fraction of the full circle, not degrees: (0, 0.5, 1) lies at 210 degrees and gives
// about 0.583.
float hueOf(const ActorColor& c) { return rgb2hsv(c[0], c[1], c[2])[0]; }

} // namespace

TEST(Shot, ConstructionState) {
    Shot shot;
    EXPECT_TRUE(shot.skeletons.empty());
    EXPECT_FALSE(shot.needsSaving);
    EXPECT_FALSE(shot.floorNotSet);
    EXPECT_FALSE(shot.unscaled);
    EXPECT_TRUE(shot.cameras.empty() && shot.ownedCameras.empty() && shot.cameraUids.empty());
    EXPECT_TRUE(shot.forcePlates.empty() && shot.imus.empty() && shot.emgs.empty() && shot.adBoards.empty());
    EXPECT_TRUE(shot.annotations.empty());
    EXPECT_TRUE(shot.backgroundModelsDistorted.empty() && shot.backgroundModelsUndistorted.empty());
    EXPECT_TRUE(shot.undistortedStale);
    EXPECT_EQ(shot.currentFrame, -1);
    EXPECT_EQ(shot.inPoint, 0);
    // This is the largest 32-bit signed value, so with inPoint at 0 a new shot's range covers
    // every non-negative frame number.
    EXPECT_EQ(shot.outPoint, 2147483647);
    EXPECT_EQ(shot.nextActorIdCounter.load(), 30000);
    EXPECT_EQ(shot.framerate, (Rational{50, 1}));
    EXPECT_EQ(shot.trackingTimestamp, INT64_MIN);
    EXPECT_EQ(shot.directory, "");
    EXPECT_EQ(shot.defaultPath, ".");
    EXPECT_EQ(shot.shotId, 0u);
    EXPECT_EQ(shot.runningFilter, nullptr);
    ASSERT_NE(shot.filterThread, nullptr);
    // The thread object exists from the start but holds no thread until setFilterThread is called,
    // so code may use filterThread without a null test.
    EXPECT_FALSE(shot.filterThread->holdsThread());

    const struct {
        DataTrack* track;
        const char* name;
    } tracks[] = {{shot.getForcePlates(), "ForcePlates"},
                  {shot.getADBoards(), "ADBoards"},
                  {shot.getIMUs(), "IMUs"},
                  {shot.getEMGs(), "EMGs"},
                  {&shot.defaultTrack, "Default"}};
    for (const auto& t : tracks) {
        EXPECT_EQ(t.track->getName(), t.name);
        EXPECT_EQ(t.track->trackCount(), 0);
    }
    EXPECT_EQ(shot.getForcePlates(), &shot.forcePlateTrack);
    EXPECT_EQ(shot.getEMGs(), &shot.emgTrack);
}

TEST(Shot, NewActorRecordDefaults) {
    Shot shot;
    // The reference points into shot.skeletons itself, so changes made through it change the shot.
    // The last check of this test relies on the record keeping its address.
    ShotActor& a = shot.getActor(7);
    EXPECT_EQ(shot.skeletons.size(), 1u) << "getActor inserts a record for an unknown id";
    EXPECT_EQ(a.actorMode, ACTOR_MODE_SEARCHING);
    EXPECT_TRUE(a.visible);
    EXPECT_FALSE(a.skeletonChanged || a.replacesOriginal || a.isOriginalCopy || a.hasOriginalFile);
    EXPECT_EQ(a.currentPoseTimestamp, INT64_MIN);
    EXPECT_EQ(a.poseEndTimestamp, INT64_MAX);
    EXPECT_EQ(a.retargetingCharacterId, -1);
    // A bare record starts out orange. The colour spread over the hue circle is assigned by
    // addSkeleton, not by getActor.
    expectColor(a.color, 1.0f, 0.5f, 0.0f);
    ASSERT_NE(a.skeletonData, nullptr);
    EXPECT_EQ(a.skeletonData->getName(), "Skeleton Data");
    EXPECT_EQ(a.secondaryData, nullptr);
    EXPECT_EQ(&shot.getActor(7), &a) << "a second call finds the same record";
}

TEST(Shot, AddSkeletonBuildsTheActor) {
    Shot shot;
    // The rate differs from the default of 50/1, so the buffer checks below fail if addSkeleton
    // ignores the shot's frame rate. It has to be set before the actor is added, because the
    // buffers are created in that call.
    shot.framerate = Rational{30000, 1001};
    auto skel = makeSkeleton("Bob", 4, {1, 3});
    const std::vector<float> pose = {0.5f, 1.5f, 2.5f, 3.5f};
    const int id = shot.addSkeleton(skel, pose, ACTOR_MODE_TRACKING);
    EXPECT_EQ(id, 30000);
    EXPECT_TRUE(shot.needsSaving);

    ShotActor& a = shot.skeletons.at(id);
    EXPECT_EQ(a.skeleton, skel);
    EXPECT_EQ(a.actorMode, ACTOR_MODE_TRACKING);
    EXPECT_EQ(a.currentPose, pose);
    // With dofs 1 and 3 flagged, the pose 0.5, 1.5, 2.5, 3.5 keeps 1.5 and 3.5, and the unflagged
    // places become 0. The vector keeps its full length, so indices still match the dofs.
    EXPECT_EQ(a.fixedPose, (std::vector<float>{0.0f, 1.5f, 0.0f, 3.5f})) << "only flagged dofs keep their value";
    EXPECT_EQ(a.meta.at("Name"), "Bob");
    EXPECT_EQ(a.meta.at("Color"), "0,0.5,1");
    expectColor(a.color, 0.0f, 0.5f, 1.0f);

    const struct {
        const char* name;
        int32_t type;
    } tracks[] = {{"poses", BUFFER_TYPE_POSE}, {"consistency", BUFFER_TYPE_DOUBLE}};
    for (const auto& t : tracks) {
        // A negative index means that the track was not found. The assertion stops the test there,
        // before getBuffer is called with an invalid index.
        const int index = a.skeletonData->findTrack(t.name);
        ASSERT_GE(index, 0) << t.name;
        auto buffer = a.skeletonData->getBuffer(index);
        EXPECT_EQ(buffer->getTypeId(), t.type);
        EXPECT_EQ(buffer->getFrameRate(), (Rational{30000, 1001}));
    }

    EXPECT_EQ(shot.addSkeleton(makeSkeleton("Ann"), {}, ACTOR_MODE_TRACKING), 30001);
    // nextActorId uses up an id with every call, so 30002 is now gone although no actor was added
    // with it.
    EXPECT_EQ(shot.nextActorId(), 30002);
}

TEST(Shot, ActorIdsFollowTheShotIdAndNeverRepeat) {
    // The first id is the shot id cut to its low 31 bits, which keeps it non-negative.
    // 0x12345678ABCD loses its upper digits and gives 0x5678ABCD; the second case has the low word
    // 0x80000005, whose top bit is dropped, leaving 5.
    const struct {
        shotid_t shotId;
        int32_t first;
    } cases[] = {{0x12345678ABCDull, 0x5678ABCD}, {0xFFFFFFFF80000005ull, 5}, {42, 42}};
    for (const auto& c : cases) {
        Shot shot;
        shot.seedActorIds(c.shotId);
        EXPECT_EQ(shot.addSkeleton(makeSkeleton("X"), {}, 5), c.first);
    }

    // An id that is already taken is a broken invariant, not a silent overwrite.
    Shot shot;
    // Takes the id the counter will hand out first, so that the addSkeleton call below runs into
    // an existing record.
    shot.getActor(30000).meta["Name"] = "kept";
    try {
        shot.addSkeleton(makeSkeleton("Y"), {}, 5);
        FAIL() << "expected the duplicate-id check";
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
        // The exception text quotes the checked condition literally, so rewording that condition
        // in addSkeleton also means changing this string.
        EXPECT_NE(std::string(e.what()).find("skeletons.find(id) == skeletons.end()"), std::string::npos);
    }
    EXPECT_EQ(shot.skeletons.at(30000).meta.at("Name"), "kept");

    // Each thread writes only its own block of 50 entries: thread 2 fills 100 to 149. The threads
    // therefore compete for the shot's counter but not for array slots.
    std::atomic<int> ids[200];
    Shot concurrent;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The thread number t is captured by value because the loop goes on changing it. The
            // array and the shot are captured by reference, which holds because all threads are
            // joined before either goes out of scope.
            for (int i = 0; i < 50; ++i) ids[t * 50 + i] = concurrent.nextActorId();
        });
    for (auto& th : threads) th.join();
    std::vector<int> seen;
    for (auto& v : ids) seen.push_back(v.load());
    // std::unique compares neighbours only, so the ids must be sorted first. With 200 distinct
    // ids, a first of 30000 and a last of 30199 also prove that none was skipped.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen.front(), 30000);
    EXPECT_EQ(seen.back(), 30199);
}

TEST(Shot, DefaultActorColorsSpreadOverTheHueCircle) {
    Shot shot;
    expectColor(shot.getDefaultActorColor(), 0.0f, 0.5f, 1.0f);
    const int first = shot.addSkeleton(makeSkeleton("A"), {}, 5);
    const int second = shot.addSkeleton(makeSkeleton("B"), {}, 5);
    expectColor(shot.getSkeletonColor(first), 0.0f, 0.5f, 1.0f);
    // The opposite hue of (0, 0.5, 1).
    expectColor(shot.getSkeletonColor(second), 1.0f, 0.5f, 0.0f);
    // The hues are about 0.583 and 0.083. With one hue in use the only gap is the whole circle, so
    // its middle is the opposite colour, half a turn away.
    const float h1 = hueOf(shot.getSkeletonColor(first)), h2 = hueOf(shot.getSkeletonColor(second));
    EXPECT_NEAR(std::fabs(h1 - h2), 0.5f, 1e-5f);

    // Hues 0.25 and 0.5 in use: the widest gap runs from 0.5 round to 1.25, middle 0.875.
    Shot spread;
    spread.getActor(1).color = hsv2rgb(0.25f, 1, 1);
    spread.getActor(2).color = hsv2rgb(0.5f, 1, 1);
    // If this hue were counted, it would split the gap from 0.5 to 1.25 at 1.0. The widest gap
    // would then end at 1.0 and the result would be 0.75 instead of 0.875.
    spread.getActor(3).color = hsv2rgb(0.0f, 1, 1);
    spread.getActor(3).actorMode = ACTOR_MODE_PRELOADED; // preloaded actors do not count
    EXPECT_NEAR(hueOf(spread.getDefaultActorColor()), 0.875f, 1e-5f);

    // Two equal gaps: the later one wins (hues 0 and 0.5 -> middle of 0.5..1).
    Shot tie;
    tie.getActor(1).color = hsv2rgb(0.0f, 1, 1);
    tie.getActor(2).color = hsv2rgb(0.5f, 1, 1);
    EXPECT_NEAR(hueOf(tie.getDefaultActorColor()), 0.75f, 1e-5f);

    // An unknown actor reports the colour a new actor would get.
    expectColor(tie.getSkeletonColor(99), 0.5f, 0.0f, 1.0f);
    // Asking for the colour of an unknown id must not create a record, unlike getActor.
    EXPECT_EQ(tie.skeletons.count(99), 0u);
}

TEST(Shot, StaticSkeletonColorSetting) {
    // With the static colour on, the hues already in use are ignored. The setting holds bytes and
    // the result holds fractions: 51/255 is 0.2 and 102/255 is 0.4.
    setSettingBool("rendering/staticSkeletonColor", true);
    setSettingColor("rendering/skeletonColor", {51, 102, 255, 255});
    Shot shot;
    shot.getActor(1).color = {0.0f, 0.5f, 1.0f};
    expectColor(shot.getDefaultActorColor(), 0.2f, 0.4f, 1.0f);
    // Puts the shared settings back, since other tests expect colours to be spread by hue. The
    // check above is an EXPECT, so these lines run even when it fails.
    setSettingBool("rendering/staticSkeletonColor", false);
    setSettingColor("rendering/skeletonColor", {255, 255, 255, 255});
}

TEST(Shot, UniqueActorNames) {
    // A name that clashes gets the next free number after its last dash. Digits already there are
    // counted up, so "B-9" becomes "B-10"; a name without such digits starts at 2, except that a
    // trailing dash is completed with 1. Leading zeros are lost, and the number with twenty nines
    // does not fit into 64 bits yet still counts up correctly.
    const struct {
        std::vector<std::pair<std::string, int>> others; // name, mode
        std::string name;
        std::string expected;
    } cases[] = {
        {{{"A", 5}, {"A-2", 5}}, "A", "A-3"},
        {{{"A", 0}}, "A", "A"},               // a preloaded actor's name does not clash
        {{{"A", 1}}, "A", "A-2"},             // an inactive one does
        {{{"B-9", 5}}, "B-9", "B-10"},
        {{{"C-", 5}}, "C-", "C-1"},
        {{{"D-x", 5}}, "D-x", "D-x-2"},
        {{{"a-b-3", 5}}, "a-b-3", "a-b-4"},
        {{{"E-007", 5}}, "E-007", "E-8"},
        {{{"F-99999999999999999999", 5}}, "F-99999999999999999999", "F-100000000000000000000"},
        {{{"G", 5}}, "H", "H"},
        {{{"", 5}}, "", "-2"},
    };
    for (const auto& c : cases) {
        // A new shot for each case keeps the names of one case from clashing with those of the
        // next. Ids are handed out from 1, so the id 1000 passed below belongs to no record and
        // every listed name counts as another actor's.
        Shot shot;
        int id = 1;
        for (const auto& o : c.others) {
            ShotActor& a = shot.getActor(id++);
            a.meta["Name"] = o.first;
            a.actorMode = o.second;
        }
        std::string name = c.name;
        // The name is changed in place, and the return value is true exactly when it was changed.
        EXPECT_EQ(shot.makeUniqueActorName(name, 1000), c.expected != c.name) << c.name;
        EXPECT_EQ(name, c.expected);
    }

    // The own record never clashes with itself; a record without a name gets an empty one.
    Shot shot;
    shot.getActor(1).meta["Name"] = "Self";
    shot.getActor(2);
    std::string self = "Self";
    EXPECT_FALSE(shot.makeUniqueActorName(self, 1));
    EXPECT_EQ(shot.skeletons.at(2).meta.count("Name"), 1u);

    // addSkeleton renames the skeleton itself.
    Shot adding;
    adding.addSkeleton(makeSkeleton("Kim"), {}, 5);
    auto second = makeSkeleton("Kim");
    const int id = adding.addSkeleton(second, {}, 5);
    // The caller's own skeleton object carries the new name, so code that still holds the pointer
    // sees the rename. The meta entry gets the same text.
    EXPECT_EQ(second->name, "Kim-2");
    EXPECT_EQ(adding.getActorMeta(id)->at("Name"), "Kim-2");
}

TEST(Shot, LookupsOfAnUnknownActor) {
    Shot shot;
    const int id = shot.addSkeleton(makeSkeleton("Z", 2), {}, ACTOR_MODE_SCALING);
    const size_t count = shot.skeletons.size();
    // One actor exists, with id 30000, so 30100 is a valid-looking id that has no record.
    const int unknown = id + 100;
    EXPECT_EQ(shot.getSkeleton(unknown), nullptr);
    EXPECT_EQ(shot.getSkeletonShared(unknown), nullptr);
    EXPECT_FALSE(shot.isSkeletonChanged(unknown));
    EXPECT_EQ(shot.getSkeletonMode(unknown), ACTOR_MODE_INACTIVE);
    EXPECT_EQ(shot.getActorMeta(unknown), nullptr);
    EXPECT_EQ(shot.getCurrentPose(unknown), nullptr);
    EXPECT_EQ(shot.getCurrentPoseTimestamp(unknown), INT64_MIN);
    EXPECT_EQ(shot.getSkeletonData(unknown), nullptr);
    EXPECT_EQ(shot.findActor(unknown), shot.skeletons.end());
    EXPECT_FALSE(shot.setPose(unknown, {1}, 5));
    EXPECT_FALSE(shot.setSkeletonEnabled(unknown, 1));
    // The capture must exist before the call whose message it is meant to record.
    SettingsLogCapture log;
    shot.setRetargetingCharacter(unknown, 3);
    EXPECT_TRUE(log.contains(formatString("Shot::setRetargetingCharacter: skeletonId %d not found!", unknown)));
    EXPECT_EQ(shot.skeletons.size(), count) << "no lookup but getActor inserts";

    // The known actor: an empty current pose reads as none.
    EXPECT_EQ(shot.getSkeletonMode(id), ACTOR_MODE_SCALING);
    EXPECT_EQ(shot.getCurrentPose(id), nullptr);
    EXPECT_EQ(shot.getSkeleton(id), shot.getSkeletonShared(id).get());
    EXPECT_EQ(shot.findActor(id)->first, id);
    shot.setRetargetingCharacter(id, 3);
    EXPECT_EQ(shot.skeletons.at(id).retargetingCharacterId, 3);
    // addSkeleton has already set this flag, so it is cleared to show that changing the mode sets
    // it again.
    shot.needsSaving = false;
    // Despite its name the method takes an actor mode, not a boolean, and stores it as the actor's
    // mode.
    EXPECT_TRUE(shot.setSkeletonEnabled(id, ACTOR_MODE_INACTIVE));
    EXPECT_EQ(shot.getSkeletonMode(id), ACTOR_MODE_INACTIVE);
    EXPECT_TRUE(shot.needsSaving);
}

TEST(Shot, SetPoseKeepsFixedDofsAndBoundsTheHistory) {
    Shot shot;
    // Only dof 2 is flagged, so 3.0 is the one value that the following setPose calls must not
    // replace in the current pose.
    const int id = shot.addSkeleton(makeSkeleton("P", 3, {2}), {1.0f, 2.0f, 3.0f}, 5);
    // The 130 timestamps run from 1000 to 1129. The history keeps the newest 100 entries, so the
    // first 30 are dropped and the oldest one left is 1030.
    for (int i = 0; i < 130; ++i) ASSERT_TRUE(shot.setPose(id, {float(i), float(i), float(i)}, 1000 + i));
    ASSERT_NE(shot.getCurrentPose(id), nullptr);
    EXPECT_EQ(*shot.getCurrentPose(id), (std::vector<float>{129.0f, 129.0f, 3.0f}));
    EXPECT_EQ(shot.getCurrentPoseTimestamp(id), 1129);
    const ShotActor& a = shot.skeletons.at(id);
    ASSERT_EQ(a.poseHistory.size(), 100u);
    EXPECT_EQ(a.poseHistory.front().timestamp, 1030) << "oldest entries dropped";
    EXPECT_EQ(a.poseHistory.back().timestamp, 1129);
    // The history stores the pose as it was passed in, including 129 for the fixed dof, while the
    // current pose has 3.0 there.
    EXPECT_EQ(a.poseHistory.back().values, (std::vector<float>{129.0f, 129.0f, 129.0f}));
}

TEST(Shot, OriginalCopiesAndTheirReplacements) {
    Shot shot;
    const int bob = shot.addSkeleton(makeSkeleton("bob"), {}, 5);
    EXPECT_FALSE(shot.hasFlaggedActor()) << "no original copy, nothing replaced";
    // The pair is recognised by name: "bob_original" is "bob" plus a suffix. Adding the copy is
    // enough to flag both actors, each with its own flag and without a separate call to
    // restoreOriginalSkeletons.
    const int original = shot.addSkeleton(makeSkeleton("bob_original"), {}, 1);
    EXPECT_TRUE(shot.hasFlaggedActor());
    EXPECT_TRUE(shot.skeletons.at(bob).replacesOriginal);
    EXPECT_FALSE(shot.skeletons.at(bob).isOriginalCopy);
    EXPECT_TRUE(shot.skeletons.at(original).isOriginalCopy);
    EXPECT_FALSE(shot.skeletons.at(original).replacesOriginal);

    // The meta name decides before the skeleton's name.
    shot.skeletons.at(original).meta["Name"] = "renamed";
    // The call works the flags out again from the present names, so it clears flags that no longer
    // apply as well as setting new ones. The skeleton is still named "bob_original" here, but the
    // meta name hides that.
    shot.restoreOriginalSkeletons();
    EXPECT_FALSE(shot.hasFlaggedActor());
    // Without a meta name the skeleton's own name is used, and the pair matches again.
    shot.skeletons.at(original).meta.erase("Name");
    shot.restoreOriginalSkeletons();
    EXPECT_TRUE(shot.hasFlaggedActor());
}

TEST(Shot, CameraLookups) {
    // Declared outside the inner block so that it still exists when the shot's destructor deletes
    // the last loader and counts it.
    int destroyed = 0;
    {
        Shot shot;
        // The four loaders overlap on purpose. The first and third share the low 32 bits 0x11 of
        // their uids, the second and fourth share a number and a name, and the first and fourth
        // share a serial. Lookups must then return the earliest match, and must cope with loaders
        // whose serial or name is null.
        shot.adoptCamera(std::make_unique<FakeLoader>(0xAAAA00000011ull, 4, "S-1", nullptr, &destroyed));
        shot.adoptCamera(std::make_unique<FakeLoader>(0x0000000000000022ull, 7, "", "seqB", &destroyed));
        shot.adoptCamera(std::make_unique<FakeLoader>(0xBBBB00000011ull, 9, nullptr, "seqC", &destroyed));
        shot.adoptCamera(std::make_unique<FakeLoader>(0x0000000500000033ull, 7, "S-1", "seqB", &destroyed));
        ASSERT_EQ(shot.cameras.size(), 4u);
        VideoLoader* c0 = shot.cameras[0];
        VideoLoader* c1 = shot.cameras[1];
        VideoLoader* c2 = shot.cameras[2];
        VideoLoader* c3 = shot.cameras[3];

        // The lookups run while this table is being built, before the cameras are cleared. A uid
        // that fits into 32 bits is compared with the low half only, so 0x33 finds
        // 0x0000000500000033; a larger one must match in full, so 0xCCCC00000011 finds nothing.
        const struct {
            const char* what;
            VideoLoader* found;
            VideoLoader* expected;
        } cases[] = {
            {"index 2", shot.getVideoLoaderByIndex(2), c2},
            {"index past the end", shot.getVideoLoaderByIndex(4), nullptr},
            {"number 7, first match", shot.getVideoLoaderByNumber(7), c1},
            {"number from the current video frame", shot.getVideoLoaderByNumber(-100), nullptr},
            {"32-bit uid matches the low bits", shot.getVideoLoader(0x11), c0},
            {"full uid", shot.getVideoLoader(0xBBBB00000011ull), c2},
            {"full uid, high bits differ", shot.getVideoLoader(0xCCCC00000011ull), nullptr},
            {"32-bit uid of a 64-bit id", shot.getVideoLoader(0x33), c3},
            {"uid 0x22", shot.getVideoLoader(0x22), c1},
            {"serial", shot.getVideoLoaderBySerial("S-1"), c0},
            {"empty serials are skipped", shot.getVideoLoaderBySerial(""), nullptr},
            {"serial compared whole", shot.getVideoLoaderBySerial("S-"), nullptr},
            {"name", shot.getVideoLoaderByName("seqC"), c2},
            {"name, first match", shot.getVideoLoaderByName("seqB"), c1},
            {"unknown name", shot.getVideoLoaderByName("seqD"), nullptr},
        };
        for (const auto& c : cases) EXPECT_EQ(c.found, c.expected) << c.what;

        shot.cameraUids = {1, 2};
        shot.clearCameras();
        EXPECT_EQ(destroyed, 4);
        EXPECT_TRUE(shot.cameras.empty() && shot.cameraUids.empty());
        EXPECT_EQ(shot.getVideoLoaderByIndex(0), nullptr);

        // Added after clearing so that one loader is left for the destructor, which brings the
        // count from 4 to 5.
        shot.adoptCamera(std::make_unique<FakeLoader>(1, 0, "x", nullptr, &destroyed));
    }
    EXPECT_EQ(destroyed, 5) << "the shot deletes the cameras it owns";
}

TEST(Shot, CameraNumberFollowsTheCurrentVideoFrame) {
    Shot shot;
    VideoLoader* loader = shot.adoptCamera(std::make_unique<FakeLoader>(1, 3, nullptr, nullptr));
    EXPECT_EQ(shot.getVideoLoaderByNumber(3), loader);
    // The first value of the frame is its camera number. Once it is 8, the number 3 given at
    // construction no longer finds the loader.
    loader->setCurrentVideoFrame(videoframe_t{8, 2}, true);
    EXPECT_EQ(shot.getVideoLoaderByNumber(3), nullptr);
    EXPECT_EQ(shot.getVideoLoaderByNumber(8), loader);
}

TEST(Shot, DeviceListsHoldTheAdoptedLoaders) {
    Shot shot;
    // Each loader is built on a track that belongs to the same shot. adoptForcePlate and its
    // siblings take ownership and return the plain pointer, which is also what the public list
    // holds.
    ForcePlateLoader* plate =
        shot.adoptForcePlate(std::make_unique<ForcePlateLoader>(shot.getForcePlates(), 0, "plate", shot.framerate));
    IMULoader* imu = shot.adoptIMU(std::make_unique<IMULoader>(shot.getIMUs(), 0, "imu", shot.framerate));
    EMGLoader* emg = shot.adoptEMG(std::make_unique<EMGLoader>(shot.getEMGs(), 0, "emg", shot.framerate));
    ASSERT_EQ(shot.forcePlates.size(), 1u);
    ASSERT_EQ(shot.imus.size(), 1u);
    ASSERT_EQ(shot.emgs.size(), 1u);
    EXPECT_EQ(shot.forcePlates[0], plate);
    EXPECT_EQ(shot.imus[0], imu);
    EXPECT_EQ(shot.emgs[0], emg);
    EXPECT_EQ(shot.ownedForcePlates.size() + shot.ownedImus.size() + shot.ownedEmgs.size(), 3u);
    // Nothing recorded yet: the loaders see the shot's empty tracks.
    EXPECT_EQ(plate->getFrameCount(), -1);
    EXPECT_EQ(imu->getFrameCount(), -1);

    // Clearing one kind of device must drop both the plain pointers and their owners, and leave
    // the other kinds alone.
    shot.clearIMUs();
    EXPECT_TRUE(shot.imus.empty() && shot.ownedImus.empty());
    EXPECT_EQ(shot.forcePlates.size(), 1u);
    EXPECT_EQ(shot.emgs.size(), 1u);
    // The remaining loaders are deleted with the shot, before the tracks they read.
}

TEST(Shot, AnnotationQueries) {
    Shot shot;
    // The arguments are the start frame, the text, the length in frames and a point. Start frame
    // and text together identify an annotation, and several texts may share a frame.
    shot.addAnnotation(9, "Jump", 5, {1, 2, 3});
    shot.addAnnotation(9, "Land", 0, {0, 0, 0});
    shot.addAnnotation(3, "Start", 20, {0, 0, 0});
    shot.addAnnotation(20, "Late", 1, {0, 0, 0});
    EXPECT_TRUE(shot.needsSaving);
    shot.addAnnotation(9, "Jump", 6, {4, 5, 6}); // same start and text: updated, not added
    ASSERT_EQ(shot.annotations.size(), 4u);

    ShotAnnotation* jump = shot.findAnnotation(9, "Jump");
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->length, 6);
    EXPECT_EQ(jump->point[2], 6.0f);
    EXPECT_EQ(shot.findAnnotation(9, "")->text, "Jump") << "empty text: the first at the frame";
    EXPECT_EQ(shot.findAnnotation(9, "Nope"), nullptr);
    EXPECT_EQ(shot.findAnnotation(10, ""), nullptr);

    auto texts = [](const std::vector<ShotAnnotation>& list) {
        std::vector<std::string> t;
        for (const auto& a : list) t.push_back(a.text);
        return t;
    };
    EXPECT_EQ(texts(shot.getAnnotationsAtFrame(9, false)), (std::vector<std::string>{"Jump", "Land"}));
    EXPECT_EQ(texts(shot.getAnnotationsAtFrame(15, false)), (std::vector<std::string>{}));
    // With true as second argument an annotation counts for all frames from its start to start
    // plus length, both included. "Start" covers 3 to 23 and "Jump" 9 to 15, so frame 15 is the
    // last one that finds both. The result is ordered by start frame, not by the order of adding.
    EXPECT_EQ(texts(shot.getAnnotationsAtFrame(15, true)), (std::vector<std::string>{"Start", "Jump"}));
    EXPECT_EQ(texts(shot.getAnnotationsAtFrame(23, true)), (std::vector<std::string>{"Start"}));
    EXPECT_EQ(texts(shot.getAnnotationsAtFrame(2, true)), (std::vector<std::string>{}));

    // The second argument is added to the printed frame numbers only, not to the frame searched
    // for: "Start" runs from 3 to 23 and is shown as 4-24. When the third argument is false, only
    // annotations starting at the frame are listed, without numbers.
    EXPECT_EQ(shot.getAnnotationText(15, 1, true, "; "), "4-24 Start; 10-16 Jump");
    EXPECT_EQ(shot.getAnnotationText(9, 0, false, "\n"), "Jump\nLand");
    EXPECT_EQ(shot.getAnnotationText(30, 0, true, "; "), "");

    Shot single;
    single.addAnnotation(9, "text", 5, {0, 0, 0});
    EXPECT_EQ(single.getAnnotationText(9, 1, true, ", "), "10-15 text");
}

TEST(Shot, RemoveAnnotations) {
    auto fill = [](Shot& s) {
        s.addAnnotation(1, "Sync On", 0, {0, 0, 0});
        s.addAnnotation(5, "Sync On", 0, {0, 0, 0});
        s.addAnnotation(5, "Sync On later", 0, {0, 0, 0});
        s.addAnnotation(5, "Kick", 0, {0, 0, 0});
        s.addAnnotation(8, "Sync", 0, {0, 0, 0});
        // Adding annotations marks the shot as changed, so the flag is cleared to let each case
        // see whether the removal itself sets it.
        s.needsSaving = false;
    };
    // A frame of -1 matches all frames and an empty text matches all texts at the frame. Unless
    // substring is true the text must match as a whole, which is why "Sync On" leaves "Sync On
    // later" in place.
    const struct {
        int frame;
        const char* text;
        bool substring;
        int removed;
        std::vector<int> remainingStarts;
    } cases[] = {
        {-1, "Sync On", false, 2, {5, 5, 8}},
        {5, "", false, 3, {1, 8}},
        {5, "Sync On", false, 1, {1, 5, 5, 8}},
        {5, "later", true, 1, {1, 5, 5, 8}},
        {5, "later", false, 0, {1, 5, 5, 5, 8}},
        {6, "", false, 0, {1, 5, 5, 5, 8}},
    };
    for (const auto& c : cases) {
        Shot shot;
        fill(shot);
        EXPECT_EQ(shot.removeAnnotations(c.frame, c.text, c.substring), c.removed) << c.frame << " " << c.text;
        std::vector<int> starts;
        for (const auto& e : shot.annotations) starts.push_back(e.first);
        EXPECT_EQ(starts, c.remainingStarts) << c.frame << " " << c.text;
        // A removal that finds nothing must not mark the shot as needing to be saved.
        EXPECT_EQ(shot.needsSaving, c.removed > 0);
    }
    // The start frames alone cannot tell which of the three annotations at frame 5 was removed, so
    // this part looks at the texts.
    Shot shot;
    fill(shot);
    shot.removeAnnotations(5, "later", true);
    EXPECT_EQ(shot.findAnnotation(5, "Sync On later"), nullptr);
    EXPECT_NE(shot.findAnnotation(5, "Sync On"), nullptr);
}

TEST(Shot, LiveAndActiveShots) {
    Shot* live = Shot::getLiveShot();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(Shot::getLiveShot(), live);
    EXPECT_EQ(live->shotId, ~shotid_t(0));
    live->addSkeleton(makeSkeleton("L"), {}, 5);
    // Releasing ends the life of the shared live shot, so the pointer in live must not be used
    // afterwards. The next getLiveShot call starts again with an empty one.
    Shot::releaseLiveShot();
    Shot* fresh = Shot::getLiveShot();
    EXPECT_TRUE(fresh->skeletons.empty());
    EXPECT_EQ(fresh->shotId, ~shotid_t(0));
    Shot::releaseLiveShot();

    // Holds only if earlier tests have left no shot active, which is why the tests here that call
    // makeActive end with a null shot.
    EXPECT_EQ(Shot::getActiveShot(), nullptr);
    auto shot = std::make_shared<Shot>();
    std::weak_ptr<Shot> watch = shot;
    Shot::makeActive(shot);
    EXPECT_EQ(Shot::getActiveShot(), shot);
    // Drops the test's own reference. From here on the active-shot slot alone keeps the object
    // alive, until makeActive(nullptr) lets it go.
    shot.reset();
    EXPECT_FALSE(watch.expired()) << "the active shot is kept alive";
    Shot::makeActive(nullptr);
    EXPECT_TRUE(watch.expired());
}

TEST(Shot, ActivatingAShotWithCamerasEmptiesTheFrameCache) {
    // The last argument is the size the cache books for the entry. It is given by hand, so the
    // byte totals below can be predicted without knowing the image's real size.
    auto cacheOne = [](uint64_t frame) {
        auto image = ImageBuffer::create(4, 4, false, 0, videoframe_t{0, 0}, 0, false);
        frameCacheInsert(FrameCacheKey{0xFEED, frame}, image, 48);
    };
    // The cache is shared by all shots, so leftovers from earlier tests would spoil the counts.
    Shot::clearFrameCache();
    cacheOne(1);
    cacheOne(2);
    ASSERT_EQ(frameCacheEntryCount(), 2);

    // Without cameras the cache serves whatever else is playing.
    auto empty = std::make_shared<Shot>();
    Shot::makeActive(empty);
    EXPECT_EQ(frameCacheEntryCount(), 2);
    Shot::makeActive(nullptr);
    EXPECT_EQ(frameCacheEntryCount(), 2);

    auto withCamera = std::make_shared<Shot>();
    withCamera->adoptCamera(std::make_unique<FakeLoader>(7, 0, nullptr, nullptr));
    Shot::makeActive(withCamera);
    EXPECT_EQ(Shot::getActiveShot(), withCamera);
    // Entries and byte total must be reset together; a stale total would distort the accounting of
    // everything inserted later.
    EXPECT_EQ(frameCacheEntryCount(), 0);
    EXPECT_EQ(frameCacheByteTotal(), 0);
    EXPECT_EQ(frameCacheLookup(FrameCacheKey{0xFEED, 1}), nullptr);

    // The emptied cache works as before.
    cacheOne(3);
    EXPECT_EQ(frameCacheEntryCount(), 1);
    EXPECT_EQ(frameCacheByteTotal(), 48);
    EXPECT_NE(frameCacheLookup(FrameCacheKey{0xFEED, 3}), nullptr);
    Shot::clearFrameCache();
    EXPECT_EQ(frameCacheEntryCount(), 0);
    Shot::makeActive(nullptr);
}

namespace {
// Runs until cancelled, like a pose filter working through a long shot.
class SlowFilter : public RunningPoseFilter {
public:
    // Only raises a flag, which the filter's loop polls. The flag is atomic because the thread
    // that destroys the shot sets it while the filter thread reads it.
    void cancel() override { cancelled = true; }
    std::atomic<bool> cancelled{false};
};
} // namespace

TEST(Shot, DestructionCancelsTheRunningFilterAndWaitsForIt) {
    auto filter = std::make_shared<SlowFilter>();
    std::atomic<bool> finished{false};
    std::atomic<bool> attached{false};
    auto shot = std::make_unique<Shot>();
    // The filter thread uses this plain pointer because the unique_ptr itself is being reset on
    // the main thread meanwhile. It remains usable only because the destructor waits for the
    // thread.
    Shot* raw = shot.get();
    shot->setFilterThread(startNamedThread(
        "PoseFilter",
        [raw, filter, &finished, &attached] {
            raw->setRunningFilter(filter);
            // Set after the filter is attached, so once the main thread sees it, getRunningFilter
            // must return the filter and the destructor has something to cancel.
            attached = true;
            while (!filter->cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Still working on the shot after the cancel: the shot must wait for this.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            raw->setRunningFilter(nullptr);
            raw->directory = "touched";
            // Comes after the last access to the shot, so seeing it true after the reset proves
            // that the whole thread body ran first.
            finished = true;
        },
        1));
    while (!attached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(shot->getRunningFilter(), filter);
    // The destructor has to cancel first and then wait. Without the cancel the filter's loop would
    // not end and this line would hang.
    shot.reset();
    EXPECT_TRUE(filter->cancelled);
    EXPECT_TRUE(finished) << "the destructor returned before the filter thread ended";

    // A detached filter is not cancelled; a shot without a filter thread dies at once.
    auto idle = std::make_shared<SlowFilter>();
    {
        Shot other;
        other.setRunningFilter(idle);
        // Detaching clears the slot, so the destructor finds no filter to cancel.
        other.setRunningFilter(nullptr);
    }
    EXPECT_FALSE(idle->cancelled);
}

TEST(Shot, CharacterFactoryBuildsNewActorsCharacters) {
    setSettingText("rendering/meshFile", "meshes/robot.obj");
    // The factory below writes to these locals by reference, and it is stored in a static slot. It
    // must be replaced before this test returns, or a later addSkeleton would write to dead
    // variables.
    std::vector<std::string> calls;
    std::shared_ptr<Skeleton> seen;
    Shot::setCharacterFactory(
        [&](const std::shared_ptr<Skeleton>& s, const std::string& mesh, const std::string& name) {
            seen = s;
            calls.push_back(mesh + "|" + name);
            return std::shared_ptr<Character>();
        });
    Shot shot;
    shot.addSkeleton(makeSkeleton("Mo"), {}, 5);
    auto second = makeSkeleton("Mo");
    shot.addSkeleton(second, {}, 5);
    // The second call receives "Mo-2", so the name is made unique before the character is built.
    EXPECT_EQ(calls, (std::vector<std::string>{"meshes/robot.obj|Mo", "meshes/robot.obj|Mo-2"}));
    EXPECT_EQ(seen, second);

    // A failing factory leaves no half-built actor.
    Shot::setCharacterFactory([](const std::shared_ptr<Skeleton>&, const std::string&,
                                 const std::string&) -> std::shared_ptr<Character> {
        raiseError("mesh cannot be read");
    });
    // Two actors exist at this point. The count must be the same after the throw, so the record
    // may not stay in the map when building the character fails.
    const size_t count = shot.skeletons.size();
    EXPECT_THROW(shot.addSkeleton(makeSkeleton("Bad"), {}, 5), VellimException);
    EXPECT_EQ(shot.skeletons.size(), count);

    // A null factory brings back the built-in behaviour that the last part of this test checks,
    // and keeps the throwing one from reaching other tests.
    Shot::setCharacterFactory(nullptr);
    setSettingText("rendering/meshFile", "");
    EXPECT_THROW(shot.addSkeleton(nullptr, {}, 5), VellimException);

    // Without a factory a new actor gets a character with an empty mesh.
    auto plain = makeSkeleton("Plain");
    const int id = shot.addSkeleton(plain, {}, 5);
    // An assertion rather than an expectation, because the next lines dereference the character.
    ASSERT_TRUE(shot.skeletons.at(id).character);
    EXPECT_EQ(shot.skeletons.at(id).character->skeleton, plain);
    ASSERT_TRUE(shot.skeletons.at(id).character->baseMesh);
}
