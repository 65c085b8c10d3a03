// The live initialiser: the pending snap jobs it is handed (each call
// replaces them, less the jobs for the actor its worker works on), the
// tracked positions, the report of every job (a failed one with an empty
// skeleton), and that there is at most one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <mutex>
#include <vector>

#include "FixtureShot.h"
#include "common/shot/Shot.h"
#include "io/shot/FileSystemDatabase.h"
#include "common/tracking/ActorInitializationLive.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "testpaths.h"

namespace {

using Snap = ActorInitializationLive::SnapParameters;

// Without a shot the job fails but is still reported, which is enough to test the queue's order.
Snap job(int actorId, Shot* shot = nullptr) {
    Snap s;
    s.actorId = actorId;
    s.shot = shot;
    return s;
}

// What the worker reported, in order, and what reached the initialiser's
// own thread.
struct Reports {
    // Guards ids, shots and withSkeleton, which are filled on the worker's thread.
    std::mutex m;
    std::vector<int> ids;
    std::vector<shotid_t> shots;
    std::vector<bool> withSkeleton;
    VellimSemaphore arrived{0};
    std::vector<int> delivered; // on the owner's thread only
    std::vector<bool> deliveredWithSkeleton;
    bool deliveredElsewhere = false;

    // Both connections are direct, so each lambda runs on the thread that emits the signal. A
    // queued connection would move the call to the owner's thread and hide a delivery made
    // elsewhere. The lambdas keep a pointer to this object, so a Reports has to be declared before
    // the initialiser it watches.
    void watch(ActorInitializationLive& live) {
        QObject::connect(&live, &ActorInitializationLive::snapPoseFinished, &live,
                         [this](int id, shotid_t shot, Skeleton_p skel, multiposeData_t) {
                             {
                                 std::lock_guard<std::mutex> l(m);
                                 ids.push_back(id);
                                 shots.push_back(shot);
                                 withSkeleton.push_back(skel != nullptr);
                             }
                             // Signalled after the vectors are filled, so a test that has waited
                             // for three arrivals finds three entries.
                             arrived.signal();
                         },
                         Qt::DirectConnection);
        QObject::connect(&live, &ActorInitializationLive::snapPoseDelivered, &live,
                         [this, owner = live.thread()](int id, shotid_t, Skeleton_p skel, multiposeData_t) {
                             if (QThread::currentThread() != owner) deliveredElsewhere = true;
                             delivered.push_back(id);
                             deliveredWithSkeleton.push_back(skel != nullptr);
                         },
                         Qt::DirectConnection);
    }
};

std::vector<int> idsOf(const std::vector<Snap>& jobs) {
    std::vector<int> out;
    for (const Snap& s : jobs) out.push_back(s.actorId);
    return out;
}

} // namespace

TEST(ActorInitializationLive, EachCallReplacesThePendingJobsLessTheWorkersActor) {
    ASSERT_EQ(ActorInitializationLive::getInstance(), nullptr);
    VellimSemaphore started{0}, release{0};
    Reports reports;
    {
        ActorInitializationLive live;
        EXPECT_EQ(ActorInitializationLive::getInstance(), &live);
        reports.watch(live);
        // Installed before the first request, so no job can slip past it. Only actor 7 is held up;
        // the later jobs run through.
        live.onJobStarted = [&](const Snap& s) {
            if (s.actorId != 7) return;
            started.signal();
            release.wait();
        };
        EXPECT_EQ(live.currentActorId(), -1);
        ASSERT_TRUE(live.setSnapRequests({job(7)}, {}));
        // The request call does not wait for the job, so the actor id is checked only once the
        // worker is known to be inside it.
        started.wait();
        EXPECT_EQ(live.currentActorId(), 7);

        const std::vector<ActorInitializationLive::Position> positions{{1, 2, 3}, {-4, 5, 6}};
        // Of 5, 7, 9, 7 both entries for actor 7 are dropped, since the worker is on that actor,
        // and 5 and 9 keep their order.
        EXPECT_TRUE(live.setSnapRequests({job(5), job(7), job(9), job(7)}, positions));
        EXPECT_EQ(idsOf(live.pendingRequests()), (std::vector<int>{5, 9})) << "actor 7 is being snapped";
        EXPECT_EQ(live.trackedPositions(), positions);

        // Replaces 5 and 9 as a whole; the empty position list clears the two positions as well.
        EXPECT_TRUE(live.setSnapRequests({job(11), job(ActorInitializationLive::NEW_ACTOR)}, {}));
        EXPECT_EQ(idsOf(live.pendingRequests()), (std::vector<int>{11, ActorInitializationLive::NEW_ACTOR}))
            << "the earlier jobs are gone";
        EXPECT_TRUE(live.trackedPositions().empty());

        release.signal();
        // One arrival each for 7, 11 and the new actor. The replaced jobs 5 and 9 are not
        // reported.
        for (int k = 0; k < 3; ++k) reports.arrived.wait();
        EXPECT_TRUE(live.pendingRequests().empty());
    }
    EXPECT_EQ(ActorInitializationLive::getInstance(), nullptr) << "gone with its object";
    std::lock_guard<std::mutex> l(reports.m);
    EXPECT_EQ(reports.ids, (std::vector<int>{7, 11, ActorInitializationLive::NEW_ACTOR}));
    EXPECT_EQ(reports.withSkeleton, (std::vector<bool>{false, false, false})) << "jobs without a shot fail";
    // No event loop ran: the destructor delivered them.
    EXPECT_EQ(reports.delivered, reports.ids);
    EXPECT_EQ(reports.deliveredWithSkeleton, reports.withSkeleton);
    EXPECT_FALSE(reports.deliveredElsewhere);
}

// Delivered by the owner's event loop while the initialiser lives, each once.
TEST(ActorInitializationLive, ReportsAreDeliveredOnTheOwnersThreadByItsEventLoop) {
    // QCoreApplication keeps a reference to argc, so argc is declared first and outlives it.
    int argc = 0;
    std::unique_ptr<QCoreApplication> app;
    // Qt allows one application object per process, so an existing one is used as it is.
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, nullptr);
    Reports reports;
    {
        ActorInitializationLive live;
        reports.watch(live);
        live.setSnapRequests({job(3), job(4)}, {});
        reports.arrived.wait();
        reports.arrived.wait();
        // Both deliveries were posted before their reports were heard of.
        QCoreApplication::processEvents();
        EXPECT_EQ(reports.delivered, (std::vector<int>{3, 4}));
        // A further job after the first deliveries shows that the event loop adds one entry and
        // does not repeat 3 and 4.
        live.setSnapRequests({job(5)}, {});
        reports.arrived.wait();
        QCoreApplication::processEvents();
        EXPECT_EQ(reports.delivered, (std::vector<int>{3, 4, 5}));
    }
    EXPECT_EQ(reports.delivered, (std::vector<int>{3, 4, 5})) << "nothing is delivered twice";
    EXPECT_FALSE(reports.deliveredElsewhere);
}

TEST(ActorInitializationLive, ThereIsAtMostOne) {
    ActorInitializationLive first;
    try {
        // The constructor throws, so the destructor of the second object does not run and cannot
        // unregister the first.
        ActorInitializationLive second;
        ADD_FAILURE() << "a second live initialiser was made";
    } catch (const VellimException&) {
    }
    EXPECT_EQ(ActorInitializationLive::getInstance(), &first) << "the refused one leaves the first in place";
}

// A recorded shot with cameras, snapped without a pose provider: the job is
// reported with its id, the shot's id and no skeleton; the live shot reports
// as all bits set.
TEST(ActorInitializationLive, WithoutAPoseProviderEverySnapFails) {
    QTemporaryDir dir;
    FixtureShotOptions o;
    o.frames = 4;
    FixtureShotTruth truth;
    std::string error;
    ASSERT_TRUE(makeFixtureShot(dir.path().toStdString() + "/take", orvanti_test::sourceDir() + "/resources/Ravarid/data",
                                truth, error, o))
        << error;
    // Differs from the all-bits-set id of the live shot, so the two reports can be told apart.
    const shotid_t id = 0x5e1;
    auto shot = std::make_shared<Shot>();
    ASSERT_TRUE(shot->metaData(truth.directory, id, false, false));
    ASSERT_FALSE(shot->cameras.empty());
    // Set before getCurrentPose is asked for the pose, whose result is dereferenced below.
    shot->currentFrame = 1;
    Shot::makeActive(shot);
    const std::vector<int> actors = shot->actorIds();
    ASSERT_FALSE(actors.empty());

    Reports reports;
    {
        ActorInitializationLive live;
        reports.watch(live);
        Snap s = job(ActorInitializationLive::NEW_ACTOR, shot.get());
        s.skeleton = shot->getSkeletonShared(actors[0]);
        s.pose = *shot->getCurrentPose(actors[0]);
        live.setSnapRequests({s}, {});
        // Each request call replaces the pending jobs, so the first job has to be reported before
        // the second call; otherwise it could be dropped unstarted.
        reports.arrived.wait();
        Snap l = job(42, Shot::getLiveShot());
        // The second job reuses the skeleton and pose of the first and differs in its id and shot,
        // so only these can change the report.
        l.skeleton = s.skeleton;
        l.pose = s.pose;
        live.setSnapRequests({l}, {});
        reports.arrived.wait();
    }
    // The active shot and the registry outlast the test, so both are cleared for the tests that
    // follow.
    Shot::makeActive(nullptr);
    ShotMetaDataRegistry::instance().erase(id);
    std::lock_guard<std::mutex> l(reports.m);
    EXPECT_EQ(reports.ids, (std::vector<int>{ActorInitializationLive::NEW_ACTOR, 42}));
    EXPECT_EQ(reports.shots, (std::vector<shotid_t>{id, ~shotid_t(0)}));
    EXPECT_EQ(reports.withSkeleton, (std::vector<bool>{false, false}));
}
