// Snapping and scaling from the tracking panel: the snap jobs it hands to the
// live initialiser (new actors, the periodic search, instruments), what a
// snap result does to the shot, and the scaling and recolouring jobs it
// queues at the graph's scaling node, which must never stop a run that is
// going on nor leave an actor "Scaling" with nothing to scale it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "TrackingShot.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/tracking/ActorInitializationLive.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/shot/FileSystemDatabase.h"
#include "opt/retargeting/Retargeting.h"
#include "testpaths.h"
#include "ui/common/tracking/TrackingGraph.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/tracking/TrackingSnapping_testutil.h"
#include "ui/pulse/tracking/TrackingPanelSupport_testutil.h"

using namespace snap_test;
using Snap = ActorInitializationLive::SnapParameters;
using track_test::LogCapture;

namespace {

const int NEW_ACTOR = ActorInitializationLive::NEW_ACTOR;

// The panel's private slots, called by name as the live initialiser's
// signal and the search timer reach them.
void callTryToSnap(CWPluginTracking& panel) {
    // DirectConnection runs the slot inside this call, so its effects can be checked as soon as
    // the helper returns. A slot name or signature that is not found makes invokeMethod return
    // false. ASSERT_TRUE then leaves only this helper, not the test that called it, which runs on
    // with the failure recorded.
    ASSERT_TRUE(QMetaObject::invokeMethod(&panel, "tryToSnap", Qt::DirectConnection));
}

void callSnapped(CWPluginTracking& panel, int id, shotid_t shotId, Skeleton_p skel, multiposeData_t data) {
    // The types given to Q_ARG must match the parameters the slot was declared with. Changing the
    // slot's signature still compiles here and shows up only at run time, as a failed assertion.
    ASSERT_TRUE(QMetaObject::invokeMethod(&panel, "snappedSkeleton", Qt::DirectConnection, Q_ARG(int, id),
                                          Q_ARG(shotid_t, shotId), Q_ARG(Skeleton_p, skel),
                                          Q_ARG(multiposeData_t, data)));
}

// Keeps the order of the jobs, so comparing the result with a list of ids checks their sequence as
// well as their presence.
std::vector<int> idsOf(const std::vector<Snap>& jobs) {
    std::vector<int> out;
    for (const Snap& s : jobs) out.push_back(s.actorId);
    return out;
}

// Appends to a copy, so the skeleton passed in keeps its own markers and every call gives a
// distinct skeleton. The float becomes the marker's x offset on joint 0: {"GuitarTailLeft", -30}
// gives the offset (-30, 0, 0), and its sign is what tells the left-handed guitar row from the
// right-handed one.
std::shared_ptr<Skeleton> withMarkers(const Skeleton& skel, std::vector<std::pair<std::string, float>> markers) {
    auto copy = std::make_shared<Skeleton>(skel);
    for (const auto& m : markers) {
        SkeletonMarker marker;
        marker.name = m.first;
        marker.offset = {m.second, 0, 0};
        marker.parentJoint = 0;
        copy->markers.push_back(marker);
    }
    return copy;
}

} // namespace

// ---- the jobs of a snap

TEST_F(SnapPanel, SnapSkeletonSendsOneNewActorJob) {
    // The id given here is the actor the worker is held on, whose job the initialiser would drop.
    // No actor snapped in this test has the id -5, so the job stays pending and can be read back.
    HeldInitializer held(-5);
    UiSettings::instance().setBool("actorInitialization/estimateTorsoColor", true);
    // The height boxes count in centimetres and the job in millimetres: 150 and 200 arrive below
    // as 1500 and 2000.
    panel().ui.minPersonHeight->setValue(150);
    panel().ui.maxPersonHeight->setValue(200);
    panel().ui.defaultSkeletons->setCurrentIndex(0);
    LogCapture log;
    // The empty name selects the default character, here entry 0 of the combo box. The first two
    // numbers are floor coordinates, x and z, followed by the radius and the heading.
    panel().snapSkeleton(1200, -800, 900, 1.5f, QString(), true);
    std::vector<Snap> jobs = held.live.pendingRequests();
    ASSERT_EQ(jobs.size(), 1u);
    const Snap& j = jobs[0];
    EXPECT_EQ(j.actorId, NEW_ACTOR);
    EXPECT_EQ(j.shot, shot.get());
    EXPECT_EQ(j.skeleton, panel().getDefaultSnapSkeleton(0));
    // The job has to start from the skeleton's own "Snap" pose; there is no actor yet whose
    // current pose could be used.
    std::vector<float> snapPose;
    j.skeleton->getNamedPose("Snap", snapPose);
    EXPECT_EQ(j.pose, snapPose);
    EXPECT_EQ(j.snapType, Snap::SNAP_PERSON);
    // A person who is not in the shot yet has no colours to be recognised by. The jobs for
    // searched actors in TryToSnapOneJobPerSearchedActor do set this flag.
    EXPECT_FALSE(j.options.hasColors);
    EXPECT_TRUE(j.options.doScaling);
    EXPECT_TRUE(j.options.useFastOrientationFiltering);
    EXPECT_TRUE(j.options.symmetricColoring);
    EXPECT_TRUE(j.options.estimateTorsoColor);
    // The floor point (1200, -800) fills elements 0 and 2. Element 1, the height, is 1000 here,
    // whereas the periodic search leaves it at 0.
    EXPECT_EQ(std::vector<float>(j.options.location, j.options.location + 3), (std::vector<float>{1200, 1000, -800}));
    EXPECT_EQ(j.options.radius, 900);
    EXPECT_EQ(j.options.minHeight, 1500);
    EXPECT_EQ(j.options.maxHeight, 2000);
    EXPECT_EQ(j.options.orientationAngle, 1.5f);
    // The last argument of snapSkeleton is written to the quick scaling box: true selects entry 1
    // and false, in the next call, entry 0. snappedSkeleton reads that box when the result comes
    // back, so the choice made here decides whether the new actor is scaled.
    EXPECT_EQ(panel().ui.quickScaling->currentIndex(), 1);
    EXPECT_TRUE(log.contains("snapping actor at 1200,-800 looking at 1.5"));
    // The one tracked actor's joint 5, posed independently of the panel.
    ASSERT_EQ(held.live.trackedPositions().size(), 1u);
    // The comparison is exact, without a tolerance, so the panel has to get joint 5 from the same
    // skeleton and pose that the shot holds for the actor.
    SkeletonState state(shot->getSkeleton(actorId), *shot->getCurrentPose(actorId));
    const Float3 p = state.jointPositions().jointPositions[5];
    EXPECT_EQ(held.live.trackedPositions()[0], (ActorInitializationLive::Position{p[0], p[1], p[2]}));

    // A second call replaces the first; a heading of "none" passes through.
    panel().snapSkeleton(0, 0, 500, FLT_MAX, "builtin", false);
    jobs = held.live.pendingRequests();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].options.location[0], 0);
    // FLT_MAX must arrive unchanged. Converting or wrapping it like an angle would turn "no
    // heading" into a real direction.
    EXPECT_EQ(jobs[0].options.orientationAngle, FLT_MAX);
    EXPECT_EQ(panel().ui.quickScaling->currentIndex(), 0);

    // An unknown name sends nothing and leaves no snap skeleton.
    panel().snapSkeleton(5, 5, 5, 0, "nobody", false);
    EXPECT_TRUE(log.contains("cannot snap skeleton nobody: not found."));
    // The job with radius 500 is still the one from the call before, so the failed call neither
    // replaced nor cleared the pending jobs.
    ASSERT_EQ(held.live.pendingRequests().size(), 1u);
    EXPECT_EQ(held.live.pendingRequests()[0].options.radius, 500);
    EXPECT_EQ(panel().nextSnapSkeleton, nullptr);
}

// A failed check writes its condition as text to the log and the call returns, which is why the
// test can look for the condition itself and then go on to the next call.
TEST_F(SnapPanel, WithoutALiveInitializerSnappingFailsItsCheck) {
    LogCapture log;
    panel().snapSkeleton(0, 0, 500, 0, QString(), false);
    EXPECT_TRUE(log.contains("ActorInitializationLive::getInstance() != nullptr"));
    panel().searching = true;
    callTryToSnap(panel());
    EXPECT_FALSE(panel().ui.trackForward->isEnabled());
}

// Each searched actor's job by its skeleton and mode, in ascending id order;
// the job for the actor the worker snaps is dropped by the initialiser.
TEST_F(SnapPanel, TryToSnapOneJobPerSearchedActor) {
    // snapType is the number expected in the job, and -1 marks a row that must not produce a job
    // at all. hasColors is compared only for rows that do produce one.
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, float>> markers;
        int mode;
        int snapType;
        bool hasColors;
    };
    // Order matters in this table. The first row becomes the actor the worker is held on, so its
    // expected values are not compared. The AR tag and violin row shows the violin winning when
    // both markers are present, and the recolour row shows that mode overriding the markers: it is
    // snapped as a person, without colours.
    const std::vector<Row> rows = {
        {"person", {}, ACTOR_MODE_SEARCHING, 0, true},
        {"AR tag", {{"ARTag1", 0}}, ACTOR_MODE_SEARCHING, 1, true},
        {"right-handed guitar", {{"GuitarTailLeft", 30}}, ACTOR_MODE_SEARCHING, 2, true},
        {"left-handed guitar", {{"GuitarTailLeft", -30}}, ACTOR_MODE_SEARCHING, 2, true},
        {"AR tag and violin", {{"ARTag1", 0}, {"ViolinBottom", 0}}, ACTOR_MODE_SEARCHING, 3, true},
        {"recolour with a violin", {{"ViolinBottom", 0}}, ACTOR_MODE_SEARCHING_FOR_RECOLOR, 0, false},
        {"tracked", {}, ACTOR_MODE_TRACKING, -1, false},
        {"inactive", {}, ACTOR_MODE_INACTIVE, -1, false},
    };
    std::vector<int> ids;
    // ids runs parallel to rows, so ids[k] is the actor made from rows[k]. Each actor gets its own
    // skeleton copy, and all share the pose of the fixture's actor.
    for (const Row& r : rows) {
        auto skel = withMarkers(*shot->getSkeleton(actorId), r.markers);
        ids.push_back(shot->addSkeleton(skel, *shot->getCurrentPose(actorId), r.mode));
    }
    // Takes the fixture's own actor out of the search, so that the expected list needs ids from
    // the table only.
    shot->setSkeletonEnabled(actorId, ACTOR_MODE_INACTIVE);
    panel().updateActorList();
    panel().ui.symmetricColoring->setChecked(false);
    panel().ui.useSearchOrientation->setChecked(true);
    // The panel shows degrees and metres, the job radians and millimetres. -90 degrees is brought
    // into the positive range, 270 degrees or 3 * pi / 2, while 1.5 and 2 become 1500 and 2000.
    panel().ui.searchOrientation->setValue(-90);
    panel().ui.searchAreaX->setValue(1.5);
    panel().ui.searchAreaRadius->setValue(2);

    // The worker snaps the first searched actor; its job is dropped.
    HeldInitializer held(ids[0]);
    // With the flag set, tryToSnap also looks for somebody new, which adds the NEW_ACTOR job after
    // those of the known actors.
    panel().searching = true;
    callTryToSnap(panel());
    const std::vector<Snap> jobs = held.live.pendingRequests();
    std::vector<int> expected;
    // Starts at 1 because the job of ids[0] is the dropped one.
    for (size_t k = 1; k < rows.size(); ++k)
        if (rows[k].snapType >= 0) expected.push_back(ids[k]);
    expected.push_back(NEW_ACTOR);
    ASSERT_EQ(idsOf(jobs), expected);
    // j counts jobs and k counts rows. They drift apart at rows without a job, so j moves on only
    // after a row has been compared.
    size_t j = 0;
    for (size_t k = 1; k < rows.size(); ++k) {
        if (rows[k].snapType < 0) continue;
        SCOPED_TRACE(rows[k].what);
        EXPECT_EQ(jobs[j].snapType, rows[k].snapType);
        EXPECT_EQ(jobs[j].options.hasColors, rows[k].hasColors);
        EXPECT_FALSE(jobs[j].options.doScaling);
        EXPECT_FALSE(jobs[j].options.symmetricColoring);
        EXPECT_EQ(jobs[j].options.location[0], 1500);
        EXPECT_EQ(jobs[j].options.location[1], 0);
        EXPECT_EQ(jobs[j].options.radius, 2000);
        EXPECT_FLOAT_EQ(jobs[j].options.orientationAngle, float(3 * M_PI / 2));
        // A known actor is searched from its current pose, unlike a new one, which starts from the
        // "Snap" pose.
        EXPECT_EQ(jobs[j].pose, *shot->getCurrentPose(ids[k]));
        ++j;
    }
    const Snap& search = jobs.back();
    // Only the search for somebody new asks for scaling; the jobs for known actors above leave it
    // off, as those have a skeleton of their own already.
    EXPECT_TRUE(search.options.doScaling);
    EXPECT_FALSE(search.options.hasColors);
    EXPECT_EQ(search.skeleton, panel().getDefaultSnapSkeleton(panel().ui.defaultSkeletons->currentIndex()));
    // The buttons stay off while a snap is out. snappedSkeleton is what turns them on again when
    // the result arrives.
    EXPECT_FALSE(panel().ui.trackForward->isEnabled());
    EXPECT_FALSE(panel().ui.trackBackward->isEnabled());
    EXPECT_FALSE(panel().ui.optimizeFrame->isEnabled());
}

TEST_F(SnapPanel, TryToSnapWithNothingSearchedSendsNothing) {
    HeldInitializer held(-5);
    // A job put in beforehand tells "sent nothing" from "sent an empty list": an empty list would
    // have replaced it.
    Snap earlier;
    earlier.actorId = 123;
    held.live.setSnapRequests({earlier}, {});
    panel().searching = false;
    callTryToSnap(panel());
    EXPECT_EQ(idsOf(held.live.pendingRequests()), (std::vector<int>{123})) << "the initialiser keeps its jobs";
    EXPECT_FALSE(panel().ui.trackForward->isEnabled());
    EXPECT_FALSE(panel().ui.trackBackward->isEnabled());
    EXPECT_FALSE(panel().ui.optimizeFrame->isEnabled());
}

TEST_F(SnapPanel, InstrumentsSnapOntoATrackedActor) {
    HeldInitializer held(-5);
    auto guitar = withMarkers(*shot->getSkeleton(actorId), {{"GuitarTailLeft", -30}});
    LogCapture log;
    panel().snapObjectToActor(actorId, -1, Snap::SNAP_GUITAR, guitar);
    std::vector<Snap> jobs = held.live.pendingRequests();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].actorId, NEW_ACTOR);
    EXPECT_EQ(jobs[0].skeleton, guitar);
    // The new object starts from zeros, one for each degree of freedom of the object's skeleton,
    // not of the actor's. Here both skeletons have the same number, since the guitar is a copy
    // with one more marker.
    EXPECT_EQ(jobs[0].pose, std::vector<float>(size_t(guitar->getNumDofs()), 0.0f));
    EXPECT_EQ(jobs[0].snapType, Snap::SNAP_GUITAR);
    EXPECT_TRUE(jobs[0].options.doScaling);
    EXPECT_FALSE(jobs[0].options.useFastOrientationFiltering);
    EXPECT_TRUE(jobs[0].referenceState.isValid());
    // snapSkeleton hands over the positions of tracked actors along with its job; an instrument
    // job passes none.
    EXPECT_TRUE(held.live.trackedPositions().empty());
    // The id is logged in base 16, so an actor with the id 26 appears as 1a. A search for the
    // decimal number would miss the line.
    EXPECT_TRUE(log.contains(QString("snapping guitar/violin to actor %1 (do scaling: 1)").arg(actorId, 0, 16).toStdString()));

    panel().snapObjectToActor(actorId, -1, Snap::SNAP_VIOLIN, guitar);
    ASSERT_EQ(held.live.pendingRequests().size(), 1u);
    EXPECT_FALSE(held.live.pendingRequests()[0].options.doScaling) << "a violin is not scaled";

    // An object actor that exists already: its own skeleton and pose.
    const int object = shot->addSkeleton(guitar, *shot->getCurrentPose(actorId), ACTOR_MODE_SEARCHING);
    // The object is named either by its actor id or by a skeleton, never by both. With an id the
    // skeleton argument keeps its null default; with -1 a skeleton is required. Scaling is asked
    // for only if the guitar is new, so this job leaves it off.
    panel().snapObjectToActor(actorId, object, Snap::SNAP_GUITAR);
    jobs = held.live.pendingRequests();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].actorId, object);
    EXPECT_EQ(jobs[0].skeleton, shot->getSkeletonShared(object));
    EXPECT_FALSE(jobs[0].options.doScaling);

    // The wrong object arguments fail their checks; an actor whose pose does
    // not fit its skeleton gets nothing and logs nothing.
    LogCapture quiet;
    panel().snapObjectToActor(actorId, -1, Snap::SNAP_GUITAR, nullptr);
    EXPECT_TRUE(quiet.contains("objectSkel != nullptr"));
    panel().snapObjectToActor(actorId, object, Snap::SNAP_GUITAR, guitar);
    EXPECT_TRUE(quiet.contains("objectSkel == nullptr"));
    // getCurrentPose gives access to the shot's own pose, so this really breaks the actor: 3
    // values no longer fit its skeleton. It comes last because nothing after it could use the
    // actor normally.
    shot->getCurrentPose(actorId)->resize(3);
    Snap marker;
    marker.actorId = 77;
    held.live.setSnapRequests({marker}, {});
    panel().snapObjectToActor(actorId, -1, Snap::SNAP_GUITAR, guitar);
    EXPECT_EQ(idsOf(held.live.pendingRequests()), (std::vector<int>{77}));
    EXPECT_FALSE(quiet.contains("snapping guitar/violin"));
}

// ---- snap results

namespace {

// Wraps a pose the way a snap delivers it. The timestamp decides which frame the pose is stored
// at; with 40000 units per frame, 3 * 40000 = 120000 lands on frame 3.
multiposeData_t snappedAt(const std::vector<float>& pose, int64_t timestamp) {
    multiposeData_t d;
    d.pose = std::make_shared<PoseBuffer>(pose, timestamp, 1);
    return d;
}

void addTargets(const std::vector<int>& ids) {
    // The targets belong to one instance shared by the whole process, so they are changed under
    // its lock and replaced as a whole. They outlive the test, and a test that adds some has to
    // call this with an empty list at its end.
    Retargeting* r = Retargeting::instance();
    VellimMutexLocker lock(r->lock);
    r->targets.clear();
    for (int id : ids) r->targets[id] = RetargetingTarget();
}

} // namespace

TEST_F(SnapPanel, ANewActorIsScaledWithoutStoppingTheRun) {
    installPipeline();
    UiSettings& s = UiSettings::instance();
    // Values unlike one another let the job below show which setting went where. The search area
    // is kept in metres and comes out in millimetres as {1500, 0, -2000, 3000}, with 0 for the
    // height.
    s.setInt("tracking/numScalingPoses", 6);
    s.setReal("actorInitialization/searchAreaX", 1.5);
    s.setReal("actorInitialization/searchAreaZ", -2);
    s.setReal("actorInitialization/searchAreaRad", 3);
    // Both sources of a lasting search are switched off, so that the panel must not be searching
    // once the result has been handled.
    s.setBool("tracking/alwaysSearch", false);
    panel().ui.continuousSearch->setChecked(false);
    panel().ui.quickScaling->setCurrentIndex(0);
    panel().ui.symmetricColoring->setChecked(true);
    // Three targets; the two lowest are used by other actors.
    addTargets({31, 12, 20});
    const int other = shot->addSkeleton(std::make_shared<Skeleton>(*shot->getSkeleton(actorId)),
                                        *shot->getCurrentPose(actorId), ACTOR_MODE_INACTIVE);
    // The fixture's actor holds target 12 and the inactive one 20, which leaves 31. An inactive
    // actor's target therefore still counts as taken.
    shot->setRetargetingCharacter(actorId, 12);
    shot->setRetargetingCharacter(other, 20);
    panel().updateActorList();
    // The start of the run is part of what is tested, so the test makes sure that nothing runs
    // before the result arrives.
    ASSERT_FALSE(running());

    const std::vector<float> pose = walk().truth.poses[3];
    const int64_t at = 3 * 40000;
    auto skel = std::make_shared<Skeleton>(*shot->getSkeleton(actorId));
    callSnapped(panel(), NEW_ACTOR, SHOT_ID, skel, snappedAt(pose, at));

    const std::vector<int> ids = shot->actorIds();
    ASSERT_EQ(ids.size(), 3u);
    // A new actor comes last in actorIds(); the tests here rely on that to find the one just
    // added.
    const int added = ids.back();
    EXPECT_EQ(shot->getSkeletonMode(added), ACTOR_MODE_SCALING);
    EXPECT_EQ(shot->getSkeletonShared(added), skel);
    EXPECT_EQ(NamedFlags::instance().getInt("skeletons/selected"), added);
    EXPECT_TRUE(shot->isSkeletonChanged(added));
    EXPECT_TRUE(shot->findActor(added)->second.visible);
    EXPECT_EQ(shot->findActor(added)->second.retargetingCharacterId, 31) << "the first free target";
    // The snapped pose stands at its frame.
    DataTrack* track = shot->getSkeletonData(added);
    ASSERT_NE(track, nullptr);
    auto poses = track->getBuffer(track->findTrack("poses"));
    ASSERT_TRUE(poses);
    // The snap was stamped 3 * 40000, so the pose must be found at frame 3 of the new actor's own
    // "poses" buffer and not just as its current pose.
    auto stored = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(3));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pose, pose);
    // Tracking started (the run was idle), then the job was queued.
    EXPECT_TRUE(running());
    EXPECT_EQ(panel().ui.trackForward->text(), "Stop");
    std::vector<Quest> q = scaling->quests();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].actorId, added);
    // Recorded when the job was queued, so it proves the order: tracking had started by then. In
    // the other order the job would meet a graph that tracks nothing and be dropped with "cannot
    // scale actor".
    EXPECT_TRUE(q[0].graphTracking);
    EXPECT_EQ(q[0].pose, pose);
    // The snap's data travels with the job. A job from rescaleSkeleton has none, since no snap
    // precedes it.
    ASSERT_TRUE(q[0].snapData);
    EXPECT_EQ(q[0].snapData->pose->pose, pose);
    EXPECT_TRUE(q[0].params.doScaling);
    EXPECT_TRUE(q[0].params.doColoring);
    EXPECT_TRUE(q[0].params.useSymmetricColoring);
    // Stays off for an actor that has just been snapped; rescaling or recolouring one already in
    // the shot turns it on.
    EXPECT_FALSE(q[0].params.updateColors);
    EXPECT_EQ(q[0].params.numPoses, 6);
    EXPECT_EQ(std::vector<float>(q[0].params.searchArea, q[0].params.searchArea + 4),
              (std::vector<float>{1500, 0, -2000, 3000}));
    EXPECT_EQ(q[0].instrument, nullptr);
    EXPECT_FALSE(panel().isSearching());

    // A second new actor while the run goes on: queued, and the run goes on.
    callSnapped(panel(), NEW_ACTOR, SHOT_ID, std::make_shared<Skeleton>(*skel), snappedAt(pose, at));
    EXPECT_EQ(scaling->quests().size(), 2u);
    EXPECT_TRUE(scaling->quests()[1].graphTracking);
    EXPECT_TRUE(running()) << "pressing forward during the run would have stopped it";
    EXPECT_EQ(panel().ui.trackForward->text(), "Stop");

    // Quick scaling: tracking at once, no job, and the run still goes on.
    panel().ui.quickScaling->setCurrentIndex(1);
    callSnapped(panel(), NEW_ACTOR, SHOT_ID, std::make_shared<Skeleton>(*skel), snappedAt(pose, at));
    EXPECT_EQ(shot->getSkeletonMode(shot->actorIds().back()), ACTOR_MODE_TRACKING);
    EXPECT_EQ(scaling->quests().size(), 2u);
    EXPECT_TRUE(running());
    // Empties the shared target list, which would otherwise hand characters to the actors of later
    // tests.
    addTargets({});
}

TEST_F(SnapPanel, SnapResultsByIdAndMode) {
    installPipeline();
    panel().ui.quickScaling->setCurrentIndex(0);
    panel().ui.continuousSearch->setChecked(false);
    UiSettings::instance().setBool("tracking/alwaysSearch", false);
    const std::vector<float> pose = walk().truth.poses[2];
    // A new copy on each call, so that the pointer comparisons below can tell which result's
    // skeleton the actor holds.
    auto skel = [&] { return std::make_shared<Skeleton>(*shot->getSkeleton(actorId)); };
    LogCapture log;

    // Results that change nothing but the buttons.
    panel().ui.trackForward->setEnabled(false);
    callSnapped(panel(), NEW_ACTOR, SHOT_ID + 1, skel(), snappedAt(pose, 0));
    EXPECT_TRUE(log.contains("snapped to shot that is not there any longer"));
    EXPECT_TRUE(panel().ui.trackForward->isEnabled());
    // An id of -1 and a null skeleton are both dropped, and the actor count checked further down
    // shows that neither added anybody.
    callSnapped(panel(), -1, SHOT_ID, skel(), snappedAt(pose, 0));
    callSnapped(panel(), NEW_ACTOR, SHOT_ID, nullptr, snappedAt(pose, 0));
    // A pose that does not fit the skeleton, and an actor removed meanwhile.
    callSnapped(panel(), NEW_ACTOR, SHOT_ID, skel(), snappedAt({1, 2, 3}, 0));
    EXPECT_TRUE(log.contains("its pose has 3 values"));
    callSnapped(panel(), actorId + 999, SHOT_ID, skel(), snappedAt(pose, 0));
    EXPECT_TRUE(log.contains("is no longer in the shot"));
    // One check for the whole group of rejected results: no actor was added and no run was started
    // by any of them.
    EXPECT_EQ(shot->actorIds().size(), 1u);
    EXPECT_FALSE(running());

    // The reserved id for tracking at once.
    callSnapped(panel(), ActorInitializationLive::NEW_TRACKING_ACTOR, SHOT_ID, skel(), snappedAt(pose, 0));
    ASSERT_EQ(shot->actorIds().size(), 2u);
    EXPECT_EQ(shot->getSkeletonMode(shot->actorIds().back()), ACTOR_MODE_TRACKING);
    EXPECT_TRUE(scaling->quests().empty());
    EXPECT_TRUE(running()) << "an idle recorded shot starts tracking forward";

    // A lost actor goes straight back to tracking with the snapped skeleton.
    const int lost = shot->actorIds().back();
    // For an actor already in the shot, its mode at the time the result arrives decides what
    // happens: SEARCHING leads back to TRACKING, SEARCHING_FOR_RECOLOR to a job.
    shot->setSkeletonEnabled(lost, ACTOR_MODE_SEARCHING);
    auto found = skel();
    callSnapped(panel(), lost, SHOT_ID, found, snappedAt(pose, 0));
    EXPECT_EQ(shot->getSkeletonMode(lost), ACTOR_MODE_TRACKING);
    // The shot takes over the very skeleton object that was delivered, not a copy of it.
    EXPECT_EQ(shot->getSkeletonShared(lost), found);
    EXPECT_EQ(*shot->getCurrentPose(lost), pose);
    EXPECT_TRUE(running());

    // Searched for recolouring: scaling, with a recolour job.
    shot->setSkeletonEnabled(lost, ACTOR_MODE_SEARCHING_FOR_RECOLOR);
    callSnapped(panel(), lost, SHOT_ID, skel(), snappedAt(pose, 0));
    EXPECT_EQ(shot->getSkeletonMode(lost), ACTOR_MODE_SCALING);
    ASSERT_EQ(scaling->quests().size(), 1u);
    const Quest q = scaling->quests()[0];
    EXPECT_EQ(q.actorId, lost);
    EXPECT_FALSE(q.params.doScaling);
    EXPECT_TRUE(q.params.doColoring);
    EXPECT_FALSE(q.params.updateColors);
    // The count comes from the scaling setting, although only colours are wanted. recolorSkeleton
    // reads tracking/numRecoloringPoses instead, so the two routes can collect different numbers
    // of poses.
    EXPECT_EQ(q.params.numPoses, UiSettings::instance().getInt("tracking/numScalingPoses"));

    // With quick scaling: skeleton and pose, no job, still scaling.
    panel().ui.quickScaling->setCurrentIndex(1);
    shot->setSkeletonEnabled(lost, ACTOR_MODE_SEARCHING_FOR_RECOLOR);
    auto quick = skel();
    callSnapped(panel(), lost, SHOT_ID, quick, snappedAt(pose, 0));
    EXPECT_EQ(shot->getSkeletonShared(lost), quick);
    EXPECT_EQ(shot->getSkeletonMode(lost), ACTOR_MODE_SCALING);
    EXPECT_EQ(scaling->quests().size(), 1u);
}

TEST_F(SnapPanel, AlwaysSearchStopsAtTheMaximum) {
    installPipeline();
    UiSettings& s = UiSettings::instance();
    s.setBool("tracking/alwaysSearch", true);
    // The fixture's actor and the one added here make two, which reaches the limit, so the search
    // ends although alwaysSearch is on.
    s.setInt("tracking/maxNumSkeletons", 2);
    panel().ui.quickScaling->setCurrentIndex(1);
    LogCapture log;
    callSnapped(panel(), NEW_ACTOR, SHOT_ID, std::make_shared<Skeleton>(*shot->getSkeleton(actorId)),
                            snappedAt(walk().truth.poses[0], 0));
    EXPECT_TRUE(log.contains("snapped -> disabling search, have 2 skeletons"));
    EXPECT_FALSE(panel().isSearching());
    // The settings are a single shared instance, so the flag is put back for the tests that
    // follow.
    s.setBool("tracking/alwaysSearch", false);
}

// A result for the live shot while a recorded shot is shown goes into the
// live shot and starts no offline tracking.
TEST_F(SnapPanel, ALiveResultGoesToTheLiveShot) {
    installPipeline();
    panel().ui.quickScaling->setCurrentIndex(1);
    Shot* liveShot = Shot::getLiveShot();
    // The live shot is shared by the whole process and may already hold actors, so the checks
    // count from this number instead of from zero.
    const size_t before = liveShot->actorIds().size();
    callSnapped(panel(), NEW_ACTOR, ~shotid_t(0), std::make_shared<Skeleton>(*shot->getSkeleton(actorId)),
                            snappedAt(walk().truth.poses[0], 0));
    EXPECT_EQ(liveShot->actorIds().size(), before + 1);
    EXPECT_EQ(shot->actorIds().size(), 1u);
    EXPECT_FALSE(running());
    EXPECT_EQ(panel().ui.trackForward->text(), ">> Track >>");

    // To be scaled, but nothing tracks the live shot: the job is dropped with
    // a warning and the actor is tracked as snapped, not left scaling.
    panel().ui.quickScaling->setCurrentIndex(0);
    LogCapture log;
    callSnapped(panel(), NEW_ACTOR, ~shotid_t(0), std::make_shared<Skeleton>(*shot->getSkeleton(actorId)),
                snappedAt(walk().truth.poses[0], 0));
    ASSERT_EQ(liveShot->actorIds().size(), before + 2);
    EXPECT_TRUE(log.contains("cannot scale actor"));
    // The actor was new and had no earlier mode to return to, so TRACKING is the fallback. In
    // SCALING it would wait for a result that no queued job could deliver.
    EXPECT_EQ(liveShot->getSkeletonMode(liveShot->actorIds().back()), ACTOR_MODE_TRACKING);
    EXPECT_TRUE(scaling->quests().empty());
    // The live shot outlasts this test, so what was added to it has to be taken out by hand.
    for (int id : liveShot->actorIds()) liveShot->removeActor(id);
}

// ---- scaling and recolouring jobs

TEST_F(SnapPanel, RescaleAndRecolorJobs) {
    installPipeline();
    UiSettings& s = UiSettings::instance();
    // Two different counts, 5 and 3, so that each job shows which of the two settings it was built
    // from.
    s.setInt("tracking/numScalingPoses", 5);
    s.setInt("tracking/numRecoloringPoses", 3);
    panel().ui.symmetricColoring->setChecked(false);

    // Not tracking: only searched for recolouring.
    panel().recolorSkeleton(actorId, ACTOR_MODE_SEARCHING, false);
    EXPECT_EQ(shot->getSkeletonMode(actorId), ACTOR_MODE_SEARCHING_FOR_RECOLOR);
    EXPECT_TRUE(scaling->quests().empty());
    EXPECT_FALSE(running());

    // Rescaling an idle recorded shot starts tracking before the job.
    shot->setSkeletonEnabled(actorId, ACTOR_MODE_TRACKING);
    panel().rescaleSkeleton(actorId);
    EXPECT_EQ(shot->getSkeletonMode(actorId), ACTOR_MODE_SCALING);
    ASSERT_EQ(scaling->quests().size(), 1u);
    Quest q = scaling->quests()[0];
    // As with a new actor, the run has to be going before the job is queued.
    EXPECT_TRUE(q.graphTracking);
    // The job works on what the shot holds at this moment, its shared skeleton and current pose,
    // and there is no snap data to send along.
    EXPECT_EQ(q.skeleton, shot->getSkeletonShared(actorId));
    EXPECT_EQ(q.pose, *shot->getCurrentPose(actorId));
    EXPECT_EQ(q.snapData, nullptr);
    EXPECT_TRUE(q.params.doScaling);
    EXPECT_TRUE(q.params.doColoring);
    EXPECT_FALSE(q.params.useSymmetricColoring);
    EXPECT_TRUE(q.params.updateColors);
    EXPECT_EQ(q.params.numPoses, 5);
    EXPECT_EQ(q.params.simThreshold, 0.8f);
    EXPECT_EQ(q.params.foregroundWeight, 2.0f);

    // A recolour during the run: queued, the run goes on.
    shot->setSkeletonEnabled(actorId, ACTOR_MODE_TRACKING);
    panel().recolorSkeleton(actorId, ACTOR_MODE_TRACKING, true);
    ASSERT_EQ(scaling->quests().size(), 2u);
    q = scaling->quests()[1];
    EXPECT_FALSE(q.params.doScaling);
    EXPECT_TRUE(q.params.doColoring);
    EXPECT_TRUE(q.params.updateColors);
    EXPECT_EQ(q.params.numPoses, 3);
    EXPECT_TRUE(running());
    EXPECT_EQ(panel().ui.trackForward->text(), "Stop");
}

// Nothing tracks and nothing can start: the job is dropped with a warning
// and the actor gets back the mode it had.
TEST_F(SnapPanel, ADroppedJobGivesTheActorItsModeBack) {
    // live chooses which shot holds the actor. mode is both the mode set before the call and the
    // one expected after it.
    struct Row {
        const char* what;
        bool live;
        int mode;
    };
    for (const Row& r : {Row{"recorded shot, no pipeline", false, ACTOR_MODE_TRACKING},
                         Row{"live shot, nothing tracking", true, ACTOR_MODE_TRACKING}}) {
        SCOPED_TRACE(r.what);
        std::shared_ptr<Shot> target = shot;
        int id = actorId;
        if (r.live) {
            // With no recorded shot active, the panel works on the live shot, and the actor's id
            // has to come from there.
            Shot::makeActive(nullptr);
            id = Shot::getLiveShot()->addSkeleton(std::make_shared<Skeleton>(*shot->getSkeleton(actorId)),
                                                  *shot->getCurrentPose(actorId), r.mode);
            // The aliasing constructor with an empty owner gives a shared_ptr that points at the
            // live shot without owning it. An ordinary shared_ptr made from this pointer would
            // delete the live shot at the end of the loop body.
            target = std::shared_ptr<Shot>(std::shared_ptr<Shot>(), Shot::getLiveShot());
        }
        panel().updateActorList();
        target->setSkeletonEnabled(id, r.mode);
        LogCapture log;
        panel().rescaleSkeleton(id);
        EXPECT_TRUE(log.contains("cannot scale actor"));
        EXPECT_EQ(target->getSkeletonMode(id), r.mode);
        EXPECT_FALSE(running());
        if (r.live) {
            // Undone inside the loop: the live shot keeps its actors beyond the test, and the
            // recorded shot must be active again for the fixture and any further row.
            Shot::getLiveShot()->removeActor(id);
            Shot::makeActive(shot);
        }
    }
}

TEST_F(SnapPanel, ScalingResultsReplaceTheSkeleton) {
    // applied tells whether the result's skeleton must end up in the shot, and modeAfter the mode
    // the actor must then have. startTracking is copied into the result.
    struct Row {
        const char* what;
        int mode;
        bool startTracking;
        bool applied;
        int modeAfter;
    };
    // Only an actor still in SCALING accepts a result. The last two rows set the start flag on
    // purpose, to show that a late result cannot bring back an actor that was switched off or is
    // being removed.
    const std::vector<Row> rows = {
        {"scaling, start flag clear", ACTOR_MODE_SCALING, false, true, ACTOR_MODE_SCALING},
        {"scaling, start flag set", ACTOR_MODE_SCALING, true, true, ACTOR_MODE_TRACKING},
        {"made inactive meanwhile", ACTOR_MODE_INACTIVE, true, false, ACTOR_MODE_INACTIVE},
        {"stopped for removal", ACTOR_MODE_PRELOADED, true, false, ACTOR_MODE_PRELOADED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        shot->setSkeletonEnabled(actorId, r.mode);
        // The actor is reused from row to row, so the mark left by an earlier row is cleared and
        // cannot pass for a change made by this one.
        shot->setActorModified(actorId, false);
        const std::string name = shot->getSkeleton(actorId)->name;
        auto result = std::make_shared<ActorScalingResultBuffer>();
        result->actorId = actorId;
        result->skeleton = std::make_shared<Skeleton>(*shot->getSkeleton(actorId));
        // Differs from the actor's own name, so that a plain takeover of the result's skeleton,
        // name and all, would be noticed.
        result->skeleton->name = "scaled";
        result->pose = walk().truth.poses[5];
        result->startTracking = r.startTracking;
        const auto before = shot->getSkeletonShared(actorId);
        emit panel().actorScalingSignal(result);
        // Lets a queued delivery of the signal reach the panel before the checks; without it they
        // could look at the shot too early.
        QApplication::processEvents();
        EXPECT_EQ(shot->getSkeletonShared(actorId) == result->skeleton, r.applied);
        if (r.applied) {
            EXPECT_EQ(shot->getSkeleton(actorId)->name, name) << "the actor keeps its name";
            EXPECT_TRUE(shot->isSkeletonChanged(actorId));
        } else {
            EXPECT_EQ(shot->getSkeletonShared(actorId), before);
        }
        EXPECT_EQ(shot->getSkeletonMode(actorId), r.modeAfter);
    }
    // An unknown actor changes nothing.
    auto result = std::make_shared<ActorScalingResultBuffer>();
    result->actorId = actorId + 1000;
    result->skeleton = std::make_shared<Skeleton>();
    emit panel().actorScalingSignal(result);
    QApplication::processEvents();
    EXPECT_EQ(shot->actorIds().size(), 1u);
}

// ---- a snap from the cameras, end to end

namespace {

// Per joint name, the distance (mm) to its parent joint in the pose, for the
// body's bones longer than 50 mm (fingers left out).
std::map<std::string, double> boneLengths(const Skeleton& skel, const std::vector<float>& pose) {
    SkeletonState state(&skel, pose);
    const auto& p = state.jointPositions().jointPositions;
    std::map<std::string, double> out;
    for (int j = 0; j < skel.getNumJoints(); ++j) {
        const Joint& joint = skel.joints[size_t(j)];
        // The root has no parent and so no bone to measure. Lengths between joints do not depend
        // on where the body stands or faces, so two poses from different places can be compared.
        if (joint.parent < 0 || trackinggraph::isFingerJoint(joint.name)) continue;
        const Float3 a = p[size_t(j)], b = p[size_t(joint.parent)];
        const double d = std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                                   double(a[2] - b[2]) * (a[2] - b[2]));
        if (d > 50) out[joint.name] = d;
    }
    return out;
}

// The test pose provider: the walk's true pose of the shown frame, carried by
// dof name onto the snap skeleton (dofs the walk does not have keep the
// snap's start values).
InitialPoseProvider truthProvider(std::shared_ptr<Skeleton> walkSkeleton, std::vector<float> truth,
                                  std::atomic<int>* calls) {
    // The skeleton and the pose are held by value, but calls is a bare pointer: the counter must
    // outlive the initialiser that uses this function. It is atomic because the snap can run on a
    // thread other than the test's.
    return [walkSkeleton, truth, calls](const std::shared_ptr<Skeleton>& snap, const snapParams_t&,
                                        const std::vector<multiposeData_t>& poses, int64_t t, int64_t w,
                                        int&) -> std::shared_ptr<PoseBuffer> {
        ++*calls;
        // Starting from the snap's own values gives every degree of freedom a value, including
        // those the walk does not know.
        std::vector<float> values = poses.at(0).pose->pose;
        for (size_t d = 0; d < snap->dofs.size(); ++d) {
            // The two skeletons may order their degrees of freedom differently, so they are
            // matched by name. If "translate_x" is number 0 here and number 4 in the walk,
            // values[0] takes truth[4]. A negative index means the walk has no such name and the
            // start value stays.
            const int k = walkSkeleton->getDofIndex(snap->dofs[d].name);
            if (k >= 0 && size_t(k) < truth.size()) values[d] = truth[size_t(k)];
        }
        return std::make_shared<PoseBuffer>(values, t, w);
    };
}

struct SnapWatch {
    std::atomic<bool> arrived{false};
    std::atomic<bool> withSkeleton{false};
    // The direct connection runs the lambda in the thread that emits the signal, which need not be
    // the one waiting, hence the atomic members.
    void watch(ActorInitializationLive& live) {
        QObject::connect(&live, &ActorInitializationLive::snapPoseFinished, &live,
                         [this](int, shotid_t, Skeleton_p skel, multiposeData_t) {
                             // Stored before arrived. A waiting thread that sees arrived set is
                             // then sure to read the skeleton flag that belongs to the same
                             // result.
                             withSkeleton = skel != nullptr;
                             arrived = true;
                         },
                         Qt::DirectConnection);
    }
    // The initialiser posts the result's delivery to the GUI thread before
    // this watch hears of it: once it has, one more round of events delivers it.
    void waitAndDeliver() {
        while (!arrived) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QApplication::processEvents();
    }
};

} // namespace

TEST_F(SnapPanel, ASnapAtTheActorsFloorPositionAddsAScaledActor) {
    // The snap places the skeleton by its root translation dofs.
    if (panel().getDefaultSnapSkeleton(0)->getDofIndex("translate_x") < 0)
        GTEST_SKIP() << "the default character has no translate_x/y/z root dofs to snap with";
    installPipeline();
    const int frame = 0;
    shot->currentFrame = frame;
    const std::vector<float> truth = walk().truth.poses[size_t(frame)];
    // Fetched before the new actor is added; this skeleton serves both as the source of the true
    // pose and as the reference for the bone lengths.
    std::shared_ptr<Skeleton> walkSkeleton = shot->getSkeletonShared(actorId);
    // The person is nobody's yet: the walk's own actor is not tracked.
    shot->setSkeletonEnabled(actorId, ACTOR_MODE_INACTIVE);
    panel().updateActorList();
    panel().ui.quickScaling->setCurrentIndex(0);
    panel().ui.minPersonHeight->setValue(120);
    panel().ui.maxPersonHeight->setValue(230);

    // Declared before the initialiser, so it is destroyed after it and the provider's pointer to
    // it stays valid throughout.
    std::atomic<int> calls{0};
    ActorInitializationLive live(400, 300, truthProvider(walkSkeleton, truth, &calls));
    SkeletonState truthState(walkSkeleton.get(), truth);
    const Float3 root = truthState.jointPositions().jointPositions[0];
    // The panel's connection first: the watch hears of a result after the
    // panel's call is posted.
    panel().connectLiveInitializer(&live);
    SnapWatch w;
    w.watch(live);
    // The snap is placed at the true root position, elements 0 and 2 being the floor coordinates.
    // FLT_MAX leaves the heading open and false asks for real scaling, not quick scaling.
    panel().snapSkeleton(root[0], root[2], 1000, FLT_MAX, QString(), false);
    w.waitAndDeliver();
    // One snap request must ask the provider exactly once.
    ASSERT_EQ(calls.load(), 1);
    ASSERT_TRUE(w.withSkeleton) << "the snap failed";

    // A new actor, scaling, with its job queued while the run goes on.
    const std::vector<int> ids = shot->actorIds();
    ASSERT_EQ(ids.size(), 2u);
    const int added = ids.back();
    EXPECT_EQ(shot->getSkeletonMode(added), ACTOR_MODE_SCALING);
    std::vector<Quest> q = scaling->quests();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].actorId, added);
    EXPECT_TRUE(q[0].graphTracking);
    ASSERT_TRUE(q[0].snapData);

    // The scaling result, as the scaling node hands it back.
    auto result = std::make_shared<ActorScalingResultBuffer>();
    result->actorId = added;
    // The test stands in for the scaling node and hands back the job's skeleton and pose
    // unchanged, so the bone lengths measured below are those the snap itself produced.
    result->skeleton = std::make_shared<Skeleton>(*q[0].skeleton);
    result->pose = q[0].pose;
    result->startTracking = true;
    emit panel().actorScalingSignal(result);
    QApplication::processEvents();
    EXPECT_EQ(shot->getSkeletonMode(added), ACTOR_MODE_TRACKING);

    const std::map<std::string, double> expected = boneLengths(*walkSkeleton, truth);
    const std::map<std::string, double> got = boneLengths(*shot->getSkeleton(added), *shot->getCurrentPose(added));
    // Guards the loop below, which would pass without testing anything if the walk gave no bones.
    ASSERT_GT(expected.size(), 10u);
    double worst = 0;
    for (const auto& bone : expected) {
        auto it = got.find(bone.first);
        // The snap character may lack a joint of the walk's skeleton, or have that bone at 50 mm
        // or less, so only bones found in both are compared.
        if (it == got.end()) continue;
        // The error is relative to the true length: 406 mm against 400 mm gives 1.015, an error of
        // 0.015 that passes, while 415 mm gives 1.0375 and fails the 3 percent limit.
        worst = std::max(worst, std::abs(it->second / bone.second - 1));
        EXPECT_NEAR(it->second / bone.second, 1.0, 0.03) << bone.first;
    }
    // Written to the test report even when all bones pass, so a slow drift towards the limit can
    // be seen.
    RecordProperty("worstBoneLengthError", std::to_string(worst));
}

TEST_F(SnapPanel, WithoutAProviderTheSnapFailsAndTheButtonsComeBack) {
    // With the only actor inactive, the one job sent is the search for somebody new.
    shot->setSkeletonEnabled(actorId, ACTOR_MODE_INACTIVE);
    panel().updateActorList();
    // Built without a pose provider, so the snap has nothing to get a pose from and must fail.
    ActorInitializationLive live;
    panel().connectLiveInitializer(&live);
    SnapWatch w;
    w.watch(live);
    panel().searching = true;
    callTryToSnap(panel());
    EXPECT_FALSE(panel().ui.trackForward->isEnabled());
    // Cleared before the result is delivered, so that the result meets a panel that has stopped
    // searching.
    panel().searching = false;
    w.waitAndDeliver();
    // A failed snap is still reported, with a null skeleton. snappedSkeleton adds nobody for it
    // but turns the buttons back on, so a failure does not leave the panel locked.
    EXPECT_FALSE(w.withSkeleton);
    EXPECT_EQ(shot->actorIds().size(), 1u);
    EXPECT_TRUE(panel().ui.trackForward->isEnabled());
    EXPECT_TRUE(panel().ui.trackBackward->isEnabled());
    EXPECT_TRUE(panel().ui.optimizeFrame->isEnabled());
}
