/*
 * Builds a slowed copy of the demo walk on disk and hands back its paths. The demo project is
 * written to a temporary folder, the walk is opened, its poses are copied out, and the same track
 * is refilled in place with repeated poses and written as a second shot. The result is a
 * process-wide static, so a failed first call is not retried and its error stays.
 */
#include "ui/pulse/referenceshot/SlowWalk.h"

#include <cmath>
#include <vector>

#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimMutex.h"
#include "io/shot/FileSystemDatabase.h"
#include "ui/pulse/PulseTestSupport.h"

using namespace pulse_test;

namespace slowwalk {

std::shared_ptr<DataBuffer> posesOf(Shot& shot) {
    if (shot.skeletons.empty()) return nullptr;
    ShotActor& a = shot.skeletons.begin()->second;
    const int i = a.skeletonData ? a.skeletonData->findTrack("poses") : -1;
    return i < 0 ? nullptr : a.skeletonData->getBuffer(i);
}

const Project& project(const std::vector<std::string>& options) {
    static Project p;
    if (p.dir) return p;
    p.dir = std::make_unique<QTemporaryDir>();
    static PrivateHome home;
    home.applyToThisProcess();
    registerDefaultSettings(UiSettings::instance());
    const std::string root = writeDemoProject(p.dir->path().toStdString(), options, &p.error);
    if (root.empty()) return p;
    p.walk = root + "/walk";
    // Set before the copy exists: a later failure leaves this path filled, so error must be
    // checked first.
    p.slow = root + "/walk-slow";
    Shot shot;
    if (!shot.metaData(p.walk, 0x5107, false, false)) {
        p.error = "the demo shot does not open";
        return p;
    }
    std::shared_ptr<DataBuffer> poses = posesOf(shot);
    // The minimum also guarantees the frame 1 that the step below reads.
    if (!poses || poses->size() < 100) {
        p.error = "the demo shot has no poses";
        return p;
    }
    // Copied out first, because clear() below empties the track being read.
    std::vector<std::vector<float>> walk;
    for (int f = 0; f < poses->size(); ++f) {
        auto pose = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(f));
        if (pose) walk.push_back(pose->getPose());
    }
    const int64_t t0 = poses->timestampOf(0), step = poses->timestampOf(1) - t0;
    // Keeps every rounded source index below walk.size(): 100 poses give floor(99.5 * 1.25) = 124
    // frames, and the last, 123, reads pose 98.
    p.slowFrames = int(std::floor((double(walk.size()) - 0.5) * kSlowdown));
    {
        ShotActor& actor = shot.skeletons.begin()->second;
        VellimMutexLocker lock(shot.actorLock);
        const int index = actor.skeletonData->findTrack("poses");
        poses->clear();
        for (int i = 0; i < p.slowFrames; ++i) {
            // Frames 0 to 5 read poses 0, 1, 2, 2, 3, 4: one pose in four is shown twice, at
            // unchanged frame spacing.
            const size_t source = size_t(std::lround(i / kSlowdown));
            std::unique_ptr<Buffer> b = std::make_unique<PoseBuffer>(walk[source], t0 + i * step, step);
            actor.skeletonData->addBuffer(index, b);
        }
        actor.skeletonData->consolidate(index);
    }
    // The copy is longer than its videos: its motion sets its length.
    shot.outPoint = p.slowFrames - 1;
    ShotMetaDataRegistry::instance().setValue(shot.shotId, "DurationInFrames", std::to_string(p.slowFrames));
    ShotMetaDataRegistry::instance().setValue(shot.shotId, "OutPoint", std::to_string(p.slowFrames - 1));
    if (!shot.write(p.slow, 0, p.slowFrames - 1)) p.error = "walk-slow could not be written";
    return p;
}

} // namespace slowwalk
