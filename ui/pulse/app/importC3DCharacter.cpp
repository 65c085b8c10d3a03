/*
 * Measures how far the leg joints of two actors in one shot lie apart, by putting the stored poses
 * of both through their skeletons frame by frame. The samples are first gathered in memory per
 * joint, then written as one table per joint with distances, and as two wide tables that hold one
 * actor each. A frame counts only if both actors have a pose and a valid state there. The first
 * column therefore numbers the kept samples, which differ from shot frames once a frame has been
 * skipped.
 */
#include "app/importC3DCharacter.h"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "common/shot/Shot.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// Each name serves as joint name, sample key and file name, and the order here is the column order
// of the two wide tables.
const char* const kComparedJoints[8] = {"LeftUpLeg_rx",  "LeftLeg_rx",  "LeftFoot_rx",  "LeftFootEE",
                                        "RightUpLeg_rx", "RightLeg_rx", "RightFoot_rx", "RightFootEE"};

using Sample = std::array<float, 6>; // tracked x, y, z, then C3D x, y, z

std::string actorName(ShotActor& actor) {
    auto it = actor.meta.find("Name");
    return it == actor.meta.end() ? std::string() : it->second;
}

// Null when the actor has no skeleton data, or when the frame's buffer is absent or not a
// PoseBuffer; the caller skips such a frame.
std::shared_ptr<const PoseBuffer> poseAt(ShotActor& actor, int frame) {
    if (!actor.skeletonData) return nullptr;
    return std::dynamic_pointer_cast<const PoseBuffer>(actor.skeletonData->getFrameBuffer("poses", frame));
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

bool writeValidationTables(Shot& shot, unsigned frameCount, const std::string& outputDirectory) {
    ShotActor* tracked = nullptr;
    for (auto& entry : shot.skeletons) {
        const std::string name = actorName(entry.second);
        logNote("skelName: %s", name.c_str());
        // Matches "unknown" and "unknown-2" alike. An empty or shorter name is simply unequal,
        // since position 0 is valid in any string.
        if (name.compare(0, 7, "unknown") == 0) {
            tracked = &entry.second;
            break;
        }
    }
    ShotActor* c3d = nullptr;
    // The highest number wins: with "c3d", "c3d-2" and "c3d-5" present, "c3d-5" is taken. Step 0
    // stands for the plain name.
    for (int n = 20; n >= 0 && !c3d; --n) {
        const std::string wanted = n == 0 ? std::string("c3d") : "c3d-" + std::to_string(n);
        for (auto& entry : shot.skeletons) {
            const std::string name = actorName(entry.second);
            logNote("skelName: %s (vs %s)", name.c_str(), wanted.c_str());
            if (name == wanted) {
                c3d = &entry.second;
                break;
            }
        }
    }
    if (!tracked || !c3d || !tracked->skeleton || !c3d->skeleton) {
        logWarning("vrkValidation_writeCSV: c3d actor or tracked actor not found!");
        return false;
    }

    std::map<std::string, std::vector<Sample>> samples;
    SkeletonState trackedState(tracked->skeleton), c3dState(c3d->skeleton);
    for (unsigned f = 0; f < frameCount; ++f) {
        auto trackedPose = poseAt(*tracked, int(f));
        auto c3dPose = poseAt(*c3d, int(f));
        if (!trackedPose || !c3dPose) continue;
        trackedState.update(trackedPose->getPose());
        c3dState.update(c3dPose->getPose());
        // A frame adds a sample to all eight joints or to none, so the lists stay equally long and
        // index i means the same frame in each.
        if (!trackedState.isValid() || !c3dState.isValid()) continue;
        for (const char* joint : kComparedJoints) {
            const int orvantiJIndex = tracked->skeleton->getJointIndex(joint);
            const int c3dJIndex = c3d->skeleton->getJointIndex(joint);
            // Runs before the folder or a file is created, so a skeleton without one of the joints
            // leaves no half-written tables.
            VELLIM_CHECK(orvantiJIndex >= 0 && c3dJIndex >= 0);
            const Float3& a = trackedState.jointPositions().jointPositions.at(size_t(orvantiJIndex));
            const Float3& b = c3dState.jointPositions().jointPositions.at(size_t(c3dJIndex));
            samples[joint].push_back(Sample{a[0], a[1], a[2], b[0], b[1], b[2]});
        }
    }

    ::mkdir(outputDirectory.c_str(), 0777); // an existing folder is fine
    for (const char* joint : kComparedJoints) {
        File file(std::fopen((outputDirectory + "/" + joint + ".csv").c_str(), "w"));
        VELLIM_CHECK(file != nullptr);
        // If no frame was kept, this creates an empty list and the file is still written, with no
        // rows.
        const std::vector<Sample>& list = samples[joint];
        for (size_t i = 0; i < list.size(); ++i) {
            const Sample& s = list[i];
            const float dx = s[0] - s[3], dy = s[1] - s[4], dz = s[2] - s[5];
            const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            // The columns pair the actors axis by axis. Tracked (1, 2, 3) against C3D (1, 2, 5)
            // gives "0,1,1,2,2,3,5,2" as the first row.
            std::fprintf(file.get(), "%u,%g,%g,%g,%g,%g,%g,%g\n", unsigned(i), s[0], s[3], s[1], s[4], s[2], s[5],
                         distance);
        }
    }
    // Any of the joints would do here, as their lists have the same length.
    const size_t n = samples["LeftFootEE"].size();
    File fOrvanti(std::fopen((outputDirectory + "/orvanti.csv").c_str(), "w"));
    VELLIM_CHECK(fOrvanti != nullptr);
    File fMarker(std::fopen((outputDirectory + "/marker.csv").c_str(), "w"));
    VELLIM_CHECK(fMarker != nullptr);
    for (size_t i = 0; i < n; ++i) {
        std::fprintf(fOrvanti.get(), "%u,", unsigned(i));
        std::fprintf(fMarker.get(), "%u,", unsigned(i));
        for (const char* joint : kComparedJoints) {
            const Sample& s = samples[joint][i];
            std::fprintf(fOrvanti.get(), "%g,%g,%g,", s[0], s[1], s[2]);
            std::fprintf(fMarker.get(), "%g,%g,%g,", s[3], s[4], s[5]);
        }
        // The values before end with a comma, so this 0 closes the row: index, 24 coordinates and
        // the 0 make 26 columns.
        std::fprintf(fOrvanti.get(), "0\n");
        std::fprintf(fMarker.get(), "0\n");
    }
    return true;
}

bool writeValidationCsv(std::shared_ptr<Shot> shot) {
    if (!shot) return false;
    return writeValidationTables(*shot, shot->durationInFrames(), shot->directory + "/validation_csv");
}

bool openShotForBatch(Shot& shot, const std::string& directory) {
    return shot.metaData(directory, ~shotid_t(0), false, true);
}
