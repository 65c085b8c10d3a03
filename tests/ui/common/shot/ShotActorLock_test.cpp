// The shot's actor lock: every edit of the actor map or of an actor waits for
// a reader that holds the lock shared, and the reader sees the actor as it was
// until it lets the lock go.
#include "common/shot/Shot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/buffer/DataTrack.h"
#include "core/skeleton/Skeleton.h"

namespace {

std::shared_ptr<Skeleton> skeleton(const std::string& name, int dofs) {
    auto s = std::make_shared<Skeleton>();
    s->name = name;
    s->resizeDofs(size_t(dofs));
    return s;
}

constexpr int ACTOR = 7;

// A shot with one tracked actor of three dofs.
void fill(Shot& shot) {
    ShotActor& a = shot.getActor(ACTOR);
    a.skeleton = skeleton("Ann", 3);
    a.actorMode = ACTOR_MODE_TRACKING;
    a.meta["Name"] = "Ann";
    a.currentPose = {0, 0, 0};
    a.fixedPose = {0, 0, 0};
}

// What a reader copies of the shot while it holds the lock.
std::string observe(Shot& shot) {
    std::string s = std::to_string(shot.skeletons.size());
    auto it = shot.skeletons.find(ACTOR);
    if (it == shot.skeletons.end()) return s + " gone";
    const ShotActor& a = it->second;
    s += " mode " + std::to_string(a.actorMode) + " dofs " + std::to_string(a.skeleton ? a.skeleton->getNumDofs() : -1);
    s += " pose";
    for (float v : a.currentPose) s += " " + std::to_string(v);
    for (const auto& m : a.meta) s += " " + m.first + "=" + m.second;
    s += " retarget " + std::to_string(a.retargetingCharacterId);
    s += " original " + std::to_string(a.isOriginalCopy) + std::to_string(a.replacesOriginal);
    return s;
}

TEST(ShotActorLock, EveryEditWaitsForAReaderHoldingTheLockShared) {
    struct Edit {
        const char* what;
        std::function<void(Shot&)> run;
        std::function<void(Shot&)> prepare = nullptr; // before the reader takes the lock
    };
    const Edit edits[] = {
        {"setPose", [](Shot& s) { s.setPose(ACTOR, {1, 2, 3}, 40); }},
        {"setSkeletonEnabled", [](Shot& s) { s.setSkeletonEnabled(ACTOR, ACTOR_MODE_INACTIVE); }},
        {"removeActor", [](Shot& s) { s.removeActor(ACTOR); }},
        {"addSkeleton", [](Shot& s) { s.addSkeleton(skeleton("Bob", 2), {0, 0}, ACTOR_MODE_TRACKING); }},
        {"getActor of a new id", [](Shot& s) { s.getActor(ACTOR + 1); }},
        {"replaceSkeleton", [](Shot& s) { s.replaceSkeleton(ACTOR, skeleton("Ann", 4), {0, 0, 0, 0}); }},
        {"setActorMeta", [](Shot& s) { s.setActorMeta(ACTOR, "Take", "2"); }},
        {"setSkeletonName", [](Shot& s) { s.setSkeletonName(ACTOR, "Cid"); }},
        {"setRetargetingCharacter", [](Shot& s) { s.setRetargetingCharacter(ACTOR, 3); }},
        {"restoreOriginalSkeletons", [](Shot& s) { s.restoreOriginalSkeletons(); },
         [](Shot& s) { s.skeletons[ACTOR].meta["Name"] = "Ann_original"; }},
    };
    for (const Edit& e : edits) {
        Shot shot;
        fill(shot);
        if (e.prepare) e.prepare(shot);
        std::mutex m;
        std::condition_variable cv;
        bool started = false, done = false;
        std::string before, during;
        {
            std::shared_lock<VellimMutex> reader(shot.actorLock);
            before = observe(shot);
            std::thread editor([&] {
                {
                    std::lock_guard<std::mutex> l(m);
                    started = true;
                }
                cv.notify_all();
                e.run(shot);
                {
                    std::lock_guard<std::mutex> l(m);
                    done = true;
                }
                cv.notify_all();
            });
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [&] { return started; });
                // An edit that holds the lock can never finish here; the wait
                // only gives one that does not the chance to show it.
                EXPECT_FALSE(cv.wait_for(l, std::chrono::milliseconds(50), [&] { return done; })) << e.what;
            }
            during = observe(shot);
            reader.unlock();
            editor.join();
        }
        EXPECT_EQ(during, before) << e.what;
        EXPECT_NE(observe(shot), before) << e.what << ": the edit changed nothing";
    }
}

TEST(ShotActorLock, ActorIdsAreACopyInAscendingOrder) {
    Shot shot;
    for (int id : {30, 4, 12}) shot.getActor(id);
    const std::vector<int> ids = shot.actorIds();
    shot.removeActor(4);
    EXPECT_EQ(ids, (std::vector<int>{4, 12, 30}));
    EXPECT_EQ(shot.actorIds(), (std::vector<int>{12, 30}));
}

} // namespace
