// Tracking results as the GUI thread applies them to the shown shot, the end
// of a run, the follow-person camera, root placement and the refusals of the
// track buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cmath>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "common/viewport/CentralWindow.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/matching/DTWMotionMatching.h"
#include "core/misc/VellimTime.h"
#include "core/skeleton/Skeleton.h"
#include "mainwindow/Recorder.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/tracking/TrackingPanelSupport_testutil.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/misc/VellimException.h"
#include "io/mesh/CharacterFiles.h"
#include <QHBoxLayout>
#include <QToolButton>
#include <cfloat>


using track_test::TrackWindow;

namespace {

// Null when the shot has no data track for the id. Some callers dereference the result at once, so
// they depend on the fixture shot having the track they name.
std::shared_ptr<DataBuffer> actorTrack(Shot& shot, int id, const char* name) {
    DataTrack* track = shot.getSkeletonData(id);
    return track ? track->getBuffer(track->findTrack(name)) : nullptr;
}

// An emptied frame, or one that is not a PoseBuffer, gives an empty vector. A comparison with a
// real pose then fails as an ordinary expectation instead of dereferencing null.
std::vector<float> poseAt(DataBuffer& track, int frame) {
    auto pose = std::dynamic_pointer_cast<const PoseBuffer>(track.getFrame(frame));
    return pose ? pose->getPose() : std::vector<float>();
}

// One result: raw and filtered poses of the actors at the time.
trackingOutput_t result(int64_t t, const std::vector<std::pair<int, std::vector<float>>>& raw,
                        const std::vector<std::pair<int, std::vector<float>>>& filtered) {
    trackingOutput_t r;
    // The two containers hold no values of their own. They share the time t, which selects the
    // frame, and the actors' values hang below them as sub-poses keyed by actor id.
    r.pose = std::make_shared<PoseBuffer>(std::vector<float>(), t, 0);
    r.filteredPose = std::make_shared<PoseBuffer>(std::vector<float>(), t, 0);
    for (const auto& s : raw)
        r.pose->addSubpose(s.first, s.second);
    for (const auto& s : filtered)
        r.filteredPose->addSubpose(s.first, s.second);
    return r;
}

void queue(CWPluginTracking& p, const trackingOutput_t& r) {
    // The lock ends with this function, so it is no longer held when a test goes on to run the
    // receiving slot on the same thread.
    VellimMutexLocker lock(p.poseQueueLock);
    p.poseQueue.push_back(r);
}

std::vector<float> shifted(std::vector<float> v, float by) {
    for (float& x : v)
        x += by;
    return v;
}

// The pose with each shared (locked) dof at the actor's scaling-pose value.
std::vector<float> withLockedDofs(const Skeleton& skel, std::vector<float> pose, const std::vector<float>& scaling) {
    // Bounded by the shortest of the three sizes, so a pose or scaling vector of another length is
    // never overrun. Dofs past that end stay as they were.
    for (size_t j = 0; j < skel.dofs.size() && j < pose.size() && j < scaling.size(); ++j)
        if (skel.dofs[j].flags & Dof::SHARED) pose[j] = scaling[j];
    return pose;
}

} // namespace

TEST(TrackingPanelResults, AppliedToTheRecordedShot) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    const std::vector<int> ids = shot->actorIds();
    const int a = ids[0], b = ids[1];
    for (int id : ids)
        shot->setSkeletonEnabled(id, ACTOR_MODE_TRACKING);
    // Overrides the mode set by the loop above. Actor a is left tracking while b must ignore the
    // sub-poses that the results below carry for it.
    shot->setSkeletonEnabled(b, ACTOR_MODE_PRELOADED);
    std::shared_ptr<DataBuffer> poses = actorTrack(*shot, a, "poses");
    std::shared_ptr<DataBuffer> filteredPoses = actorTrack(*shot, a, "filteredPoses");
    ASSERT_TRUE(poses && filteredPoses);
    // Frame 12 must hold a filtered pose beforehand, otherwise the later check that it was emptied
    // would pass without anything having happened.
    ASSERT_TRUE(filteredPoses->getFrame(12));

    // A locked dof keeps the scaling pose in both the stored and the recorded pose.
    Skeleton* skel = shot->getSkeleton(a);
    // The last dof is locked in addition to those the character already shares. Its value 0.125
    // has an exact binary form, so it can be compared with plain equality.
    const int locked = skel->getNumDofs() - 1;
    skel->dofs[size_t(locked)].flags |= Dof::SHARED;
    shot->skeletons.at(a).fixedPose[size_t(locked)] = 0.125f;

    // Copied after the locked value is set, so rest holds 0.125 at that dof and can serve as the
    // scaling pose for the expected values.
    const std::vector<float> rest = shot->skeletons.at(a).fixedPose;
    // Raw and filtered poses get different offsets, so the checks can tell which of the two was
    // written. The locked dof arrives as about 0.145 in W and must still end up as 0.125.
    const std::vector<float> W = shifted(rest, 0.02f), F = shifted(rest, 0.01f);
    const int64_t t12 = poses->timestampOf(12), t13 = poses->timestampOf(13);
    const std::vector<float> bPose12 = poseAt(*actorTrack(*shot, b, "poses"), 12);
    // Two results queued, two deliveries: the first handles both.
    queue(p, result(t12, {{999, W}, {b, W}, {a, W}}, {{999, F}, {b, F}, {a, F}}));
    // The second result is a further 0.5 away, so frame 13 cannot be mistaken for frame 12. In the
    // first result a comes last, so the entries that are not applied must not end the processing
    // before it is reached.
    queue(p, result(t13, {{a, shifted(W, 0.5f)}}, {{a, shifted(F, 0.5f)}}));
    int delivered = 0;
    QObject::connect(w.window->cwInterface, &CWInterface::receivedPose,
                     [&delivered](PoseBuffer_p) { ++delivered; });
    // The emitted outputs are empty: the poses that get applied are taken from poseQueue, and the
    // signal merely triggers the work. The second delivery finds the queue drained and must not
    // announce anything more.
    emit p.receivedPoseSignal(trackingOutput_t());
    emit p.receivedPoseSignal(trackingOutput_t());
    QApplication::processEvents();
    EXPECT_EQ(delivered, 2) << "each applied result is announced once";
    EXPECT_TRUE(p.poseQueue.empty());

    // The character's own shared dofs (its body shape) are locked the same way.
    int shared = 0;
    // A count above one proves that the skeleton has shared dofs besides the one flagged by this
    // test, so the comparison below covers both kinds.
    for (const Dof& d : skel->dofs)
        shared += (d.flags & Dof::SHARED) != 0;
    EXPECT_GT(shared, 1);
    // For an unlocked dof with rest value 0 this expects 0.02, the raw offset. The filtered offset
    // 0.01 here would mean that the wrong pose was stored.
    const std::vector<float> expectedRaw = withLockedDofs(*skel, W, rest);
    EXPECT_EQ(expectedRaw[size_t(locked)], 0.125f);
    EXPECT_EQ(poseAt(*poses, 12), expectedRaw) << "the raw values go to \"poses\"";
    EXPECT_FALSE(filteredPoses->getFrame(12)) << "the filtered frame of the same time is emptied";
    EXPECT_FALSE(filteredPoses->getFrame(13));
    EXPECT_TRUE(filteredPoses->getFrame(14)) << "other frames stay";
    const std::vector<float> expected13 = withLockedDofs(*skel, shifted(W, 0.5f), rest);
    EXPECT_EQ(poseAt(*poses, 13), expected13);
    // The playback follows the last tracked frame: frame 13 shows its
    // recorded pose (its filtered frame is emptied).
    EXPECT_EQ(*shot->getCurrentPose(a), expected13) << "the shown frame's pose";
    // Time and frame both come from the later of the two queued results, which shows that the
    // queue is worked through in order.
    EXPECT_EQ(shot->trackingTimestamp, t13);
    EXPECT_EQ(p.trackingLastFrame, 13);
    EXPECT_TRUE(shot->needsSaving);
    EXPECT_NE(*shot->getCurrentPose(b), F) << "mode 0 takes no result";
    EXPECT_EQ(poseAt(*actorTrack(*shot, b, "poses"), 12), bPose12);
}

TEST(TrackingPanelResults, VolumeBoundsAndBrokenSubposes) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    const std::vector<int> ids = shot->actorIds();
    const int a = ids[0], b = ids[1];
    for (int id : ids)
        shot->setSkeletonEnabled(id, ACTOR_MODE_TRACKING);
    p.updateActorList();
    // The settings object is shared by the whole process, so the bounds check stays on until it is
    // switched off again further down.
    UiSettings& s = UiSettings::instance();
    s.setBool("tracking/enableTrackingBounds", true);
    s.setReal("tracking/volumeHeight", 10.0); // joint 5 of a standing actor is higher
    const std::vector<float> rest = shot->skeletons.at(a).fixedPose;
    const std::vector<float> F = shifted(rest, 0.01f);
    const int64_t t = actorTrack(*shot, a, "poses")->timestampOf(20);

    // Actor b's sub-pose is one value short: the box reports it, actor a is
    // still applied (and stopped by the bounds).
    QString title, text;
    // Has to be armed before the slot runs: the slot is called synchronously, and an unanswered
    // modal box would hold the test there. Title and text are filled in through the pointers.
    mw_test::answerNextMessageBox(QMessageBox::Ok, &title, &text);
    queue(p,
          result(t, {{b, std::vector<float>(3, 0.0f)}, {a, F}}, {{b, std::vector<float>(3, 0.0f)}, {a, F}}));
    // A direct connection runs the slot inside this call, so the box text and the shot can be
    // checked on the next lines without processing events.
    QMetaObject::invokeMethod(&p, "receivedPoseSlot", Qt::DirectConnection);
    EXPECT_EQ(title, "Error during processing of tracker output");
    EXPECT_TRUE(text.contains("getNumDofs")) << text.toStdString();
    EXPECT_EQ(shot->getSkeletonMode(a), ACTOR_MODE_INACTIVE) << "outside the volume: stopped";
    EXPECT_FALSE(shot->skeletons.at(a).visible);
    EXPECT_EQ(*shot->getCurrentPose(a), withLockedDofs(*shot->getSkeleton(a), F, rest))
        << "its pose of this result is still stored";
    EXPECT_EQ(shot->getSkeletonMode(b), ACTOR_MODE_TRACKING);
    s.setBool("tracking/enableTrackingBounds", false);

    // Different numbers of raw and filtered sub-poses: nothing is applied.
    const std::vector<float> before = *shot->getCurrentPose(b);
    queue(p, result(t, {{b, F}}, {{b, F}, {a, F}}));
    {
        track_test::LogCapture log;
        QMetaObject::invokeMethod(&p, "receivedPoseSlot", Qt::DirectConnection);
        // Either wording of the failed size check is accepted, so the test does not depend on how
        // the condition is written.
        EXPECT_TRUE(log.contains("rawSubposes.size() == filteredSubposes.size()") ||
                    log.contains("getSubposes().size()"));
    }
    EXPECT_EQ(*shot->getCurrentPose(b), before);
}

// An installed motion-matching worker receives every applied pose: the
// actor's id, its skeleton and the pose as stored (locked dofs included); a
// skipped actor sends nothing, and without a worker nothing is matched.
TEST(TrackingPanelResults, TrackedPosesReachTheMotionMatchingWorker) {
    // The worker slot is global to the process. It has to be empty at the start for the checks
    // with and without a worker to mean anything.
    EXPECT_FALSE(DTWWorker::instance()) << "the application installs no worker";
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    const std::vector<int> ids = shot->actorIds();
    const int a = ids[0], b = ids[1];
    shot->setSkeletonEnabled(a, ACTOR_MODE_TRACKING);
    shot->setSkeletonEnabled(b, ACTOR_MODE_PRELOADED);
    std::shared_ptr<Skeleton> skel = shot->getSkeletonShared(a);
    ASSERT_TRUE(skel);
    // Joints 6 and 7 are indexed below to name the one bone that is matched.
    ASSERT_GT(skel->getNumJoints(), 7);
    const std::vector<float> rest = shot->skeletons.at(a).fixedPose;

    // A reference motion of a single pose, using the actor's own skeleton, so its dofs correspond
    // one to one with those of the tracked pose.
    MatchingRecord probe;
    probe.referenceSkeleton = skel;
    probe.referencePoses = {rest};
    probe.bones = {{skel->joints[6].name, skel->joints[7].name}};
    prepareMatchingRecord(probe);
    auto worker = std::make_shared<DTWWorker>();
    worker->referenceMotions["probe"] = probe;
    DTWWorker::setInstance(worker);

    const std::vector<float> F = shifted(rest, 0.01f);
    const int64_t t = actorTrack(*shot, a, "poses")->timestampOf(5);
    {
        track_test::LogCapture log;
        queue(p, result(t, {{b, F}, {a, F}}, {{b, F}, {a, F}}));
        QMetaObject::invokeMethod(&p, "receivedPoseSlot", Qt::DirectConnection);
        EXPECT_TRUE(log.contains("DTWWorker: probe ("));
    }
    // Matchers are keyed by actor id and motion name. With one reference motion, a single entry
    // means that b, although listed first in the result, was not passed on.
    ASSERT_EQ(worker->matchers.size(), 1u) << "only the applied actor";
    ASSERT_EQ(worker->matchers.count({a, "probe"}), 1u);
    // The matcher saw the stored pose: apart from the root it normalises
    // away, every dof arrived as the shot keeps it.
    const std::vector<float> stored = *shot->getCurrentPose(a);
    // A reference into the matcher, which stays valid because the local shared pointer keeps the
    // worker alive.
    const std::vector<float>& seen = worker->matchers.at({a, "probe"})->normalisedPose();
    ASSERT_EQ(seen.size(), stored.size());
    // Starts at 6 because the first six dofs are taken as the root, which the matcher changes. The
    // zero checked below at dof 0 is the sign of that.
    for (size_t j = 6; j < seen.size(); ++j) EXPECT_EQ(seen[j], stored[j]) << "dof " << j;
    EXPECT_EQ(seen[0], 0.0f);

    // Once the slot is empty again, results are applied without matching.
    DTWWorker::setInstance(nullptr);
    {
        track_test::LogCapture log;
        queue(p, result(t, {{a, shifted(F, 0.01f)}}, {{a, shifted(F, 0.01f)}}));
        QMetaObject::invokeMethod(&p, "receivedPoseSlot", Qt::DirectConnection);
        EXPECT_FALSE(log.contains("DTWWorker:"));
    }
    // The expected pose repeats the same two additions of 0.01 as the queued one. Adding 0.02 in
    // one step could round differently and break the exact comparison.
    EXPECT_EQ(*shot->getCurrentPose(a), withLockedDofs(*skel, shifted(F, 0.01f), rest));
}

TEST(TrackingPanelResults, FinishedRunDropsQueuedResultsAndFilters) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    const int a = shot->actorIds()[0];
    shot->setSkeletonEnabled(a, ACTOR_MODE_TRACKING);
    std::vector<std::array<int, 2>> filtered;
    // Replaces the starter of the pose filter with one that just records the range. It captures a
    // local by reference, so it must be removed before this function returns.
    Shot::setPoseFilterStarter([&filtered](Shot&, int first, int last, bool) {
        filtered.push_back({first, last});
    });
    const std::vector<float> before = *shot->getCurrentPose(a);
    // Shifted by a full unit, so the pose would visibly change if this result were applied after
    // the end of the run.
    queue(p, result(actorTrack(*shot, a, "poses")->timestampOf(4), {{a, shifted(before, 1)}},
                    {{a, shifted(before, 1)}}));
    p.ui.trackForward->setText("Stop");
    p.ui.trackBackward->setEnabled(false);
    NamedFlags::instance().setBool("tracking/offlineTrackingActive", true);
    // The first frame lies after the last, as in a run towards earlier frames. The range handed to
    // the filter must come out ascending, 12 to 30.
    p.trackingFirstFrame = 30;
    p.trackingLastFrame = 12;
    // The order matters: the end of the run is signalled first, so the delivery that follows must
    // find nothing left to apply.
    emit p.finishedTrackingSignal();
    emit p.receivedPoseSignal(trackingOutput_t());
    QApplication::processEvents();
    Shot::setPoseFilterStarter(nullptr);
    EXPECT_EQ(*shot->getCurrentPose(a), before) << "results still queued at the end are dropped";
    EXPECT_EQ(p.ui.trackForward->text(), ">> Track >>");
    EXPECT_TRUE(p.ui.trackBackward->isEnabled());
    EXPECT_FALSE(NamedFlags::instance().getBool("tracking/offlineTrackingActive"));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0], (std::array<int, 2>{12, 30})) << "the filter runs over the tracked range";
}

TEST(TrackingPanelResults, FollowPersonCameraSwitching) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    // The fixture supplies just a skeleton and a pose. The shot under test is built by hand so
    // that the viewing directions of its two cameras are known.
    std::shared_ptr<Shot> fixture = track_test::openFixtureShot();
    auto shot = std::make_shared<Shot>();
    mw_test::addCamera(*shot, 0, 0x10, "A", "side", 5000, 1500, 0);  // looks along -x
    mw_test::addCamera(*shot, 1, 0x11, "B", "front", 0, 1500, 5000); // looks along -z
    const int id = 5;
    {
        ShotActor& actor = shot->getActor(id);
        actor.skeleton = fixture->getSkeletonShared(fixture->actorIds()[0]);
        actor.actorMode = ACTOR_MODE_TRACKING;
        actor.currentPose = fixture->skeletons.at(fixture->actorIds()[0]).fixedPose;
    }
    Shot::makeActive(shot);
    CentralWindow* view = w.window->cwInterface->mainViewport();
    ASSERT_NE(view, nullptr);
    UiSettings& s = UiSettings::instance();
    // The legs point along +x; turned by 180 degrees the wanted view is along -x: camera 0.
    s.setReal("navigation/followPersonAtAngle", 180);
    // Long enough that every switch after the first in the table falls inside the suppression
    // time.
    s.setInt("navigation/suppressSwitchCameraTime", 1000000);
    struct Step {
        const char* what;
        bool follows;
        bool flying;
        // The wanted view is along -x, so camera 0 is 0 degrees off and camera 1 is 90. A minimum
        // of 180 keeps camera 1, since 90 is within it. A forcing angle of 120 leaves the
        // suppression in effect, while 60 is exceeded by 90 and forces the switch.
        double minimumAngle, forceAngle;
        int expected; // camera index afterwards (the view starts on camera 1)
    } steps[] = {
        {"flag off", false, false, 0, 120, 1},
        {"in a camera flight", true, true, 0, 120, 1},
        {"current camera within the minimum angle", true, false, 180, 120, 1},
        {"better camera, first switch", true, false, 0, 120, 0},
        {"second switch inside the suppression time", true, false, 0, 120, 1},
        {"current camera worse than the forcing angle", true, false, 0, 60, 0},
    };
    // Set once and not per step, so the rows depend on their order: the first three must not
    // switch, and the fourth starts the suppression time that the last two are tested against.
    p.lastCameraSwitchTime = getTime() - int64_t(1e10); // long ago
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Back to the worse camera before each step, so an expected 0 means that this very step
        // switched.
        view->cameraIndex = 1;
        view->flying = step.flying;
        NamedFlags::instance().setBool("cameraFollowsPerson", step.follows);
        s.setReal("navigation/minimumAngleToSwitchCamera", step.minimumAngle);
        s.setReal("navigation/forceSwitchingCameraAngle", step.forceAngle);
        p.followPersonCamera(-1);
        EXPECT_EQ(view->cameraIndex, step.expected);
    }
    // Flags and settings are process-wide, so values left from the table would carry over into
    // tests that run later.
    view->flying = false;
    NamedFlags::instance().setBool("cameraFollowsPerson", false);
    s.setInt("navigation/suppressSwitchCameraTime", 300);
    s.setReal("navigation/minimumAngleToSwitchCamera", 0);
    s.setReal("navigation/forceSwitchingCameraAngle", 120);
}

TEST(TrackingPanelControl, RootPlacementAndRefusedStarts) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    const int a = shot->actorIds()[0];

    // A root joint with two dofs is skipped; the others are placed.
    Skeleton skel(*shot->getSkeleton(a));
    std::vector<float> pose(size_t(skel.getNumDofs()), 0.0f);
    // The root is a chain of single joints, one per axis, and this count on the first joint tells
    // how many of them belong to it.
    const int roots = skel.joints[0].complexJointCount;
    ASSERT_GE(roots, 3);
    int xJoint = -1;
    for (int j = 0; j < roots; ++j)
        if (skel.joints[size_t(j)].type == 't' && skel.joints[size_t(j)].axis[0] > 0.99f) xJoint = j;
    ASSERT_GE(xJoint, 0);
    skel.joints[size_t(xJoint)].influences.push_back(Influence{0, 1.0f});
    {
        track_test::LogCapture log;
        CWPluginTracking::placeSkeletonAt(skel, pose, 1200.0f, -800.0f, 1.0f);
        EXPECT_TRUE(log.contains("cannot drag skeletons with multiple dofs for root joints"));
    }
    // Both start as false, so a skeleton without a matching root joint fails the test instead of
    // passing unnoticed.
    bool zPlaced = false, headingPlaced = false;
    for (int j = 0; j < roots; ++j) {
        const Joint& joint = skel.joints[size_t(j)];
        if (joint.getNumDofs() != 1) continue;
        // The placed value is the dof times its influence weight, not the dof alone. With a weight
        // of 2, for example, a position of -800 needs a dof of -400.
        const float v = pose[size_t(joint.influences[0].dof)] * joint.influences[0].weight;
        if (joint.type == 't' && joint.axis[2] > 0.99f) zPlaced = std::fabs(v + 800.0f) < 1e-3f;
        if (joint.type == 'r' && joint.axis[1] > 0.99f) headingPlaced = std::fabs(v - 1.0f) < 1e-5f;
    }
    EXPECT_TRUE(zPlaced);
    EXPECT_TRUE(headingPlaced);
    // The pose began as all zeros and x was requested as 1200, so a remaining 0 shows that nothing
    // was written for this joint.
    EXPECT_EQ(pose[size_t(skel.joints[size_t(xJoint)].influences[0].dof)], 0.0f)
        << "the skipped joint keeps its value";

    // No device for the image energy: the warning box, nothing registered.
    shot->setSkeletonEnabled(a, ACTOR_MODE_TRACKING);
    // The device query is static and so shared by all panels. It is saved here and put back before
    // the second half, which needs the start to get past this check.
    const auto previous = CWPluginTracking::imageEnergyHasDevice;
    CWPluginTracking::imageEnergyHasDevice = [] { return false; };
    QString title;
    mw_test::answerNextMessageBox(QMessageBox::Ok, &title);
    QTest::mouseClick(p.ui.trackForward, Qt::LeftButton);
    EXPECT_EQ(title, "No compatible GPU was found");
    // Armed anew for the second click. The title is cleared as well, so the check cannot succeed
    // on the text left by the first box.
    mw_test::answerNextMessageBox(QMessageBox::Ok, &title);
    title.clear();
    QTest::mouseClick(p.ui.optimizeFrame, Qt::LeftButton);
    EXPECT_EQ(title, "No compatible GPU was found");
    CWPluginTracking::imageEnergyHasDevice = previous;
    EXPECT_EQ(p.callbackId, -1);

    // With a device but a graph that has no pipeline, the start is refused:
    // the registration and the active flag made before it are undone.
    shot->setSkeletonEnabled(a, ACTOR_MODE_TRACKING);
    // Hidden first, so that finding the actor visible afterwards proves the click changed it, even
    // though the start itself was refused.
    shot->skeletons.at(a).visible = false;
    QTest::mouseClick(p.ui.trackForward, Qt::LeftButton);
    EXPECT_EQ(p.ui.trackForward->text(), ">> Track >>");
    EXPECT_TRUE(p.ui.trackBackward->isEnabled());
    EXPECT_FALSE(NamedFlags::instance().getBool("tracking/offlineTrackingActive"));
    EXPECT_EQ(p.callbackId, -1);
    EXPECT_TRUE(shot->skeletons.at(a).visible) << "track forward shows the actors that are not inactive";
    // The backward button goes through the same refusal, and its caption and the active flag must
    // be back to idle too.
    QTest::mouseClick(p.ui.trackBackward, Qt::LeftButton);
    EXPECT_EQ(p.ui.trackBackward->text(), "<< Track <<");
    EXPECT_FALSE(NamedFlags::instance().getBool("tracking/offlineTrackingActive"));
}
