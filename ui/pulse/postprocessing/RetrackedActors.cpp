/*
 * Sorts the actors of a shot before it is tracked again, in two passes over their ids. The first
 * pass looks at retracked actors, drops those whose poses stay constant and remembers a moving
 * one. The second pass takes the remaining actors and either merges a backup into its counterpart,
 * renames a lone backup, or writes a backup of a plain actor. The first pass must come first: a
 * moving retracked actor found there keeps the second pass from reporting a different one.
 */
#include "postprocessing/RetrackedActors.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "common/shot/Shot.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"

const char* const ORIGINAL_NAME_SUFFIX = "_original";

namespace {

// Must equal the length of ORIGINAL_NAME_SUFFIX, because it cuts the suffix off names and file
// names. isBackupName spells the same text once more, so the three have to change together.
const size_t SUFFIX_LENGTH = 9;

std::string skeletonName(const ShotActor& a) { return a.skeleton ? a.skeleton->name : std::string(); }

// The name is held both in the metadata and in the skeleton; setting them together keeps actorName
// and skeletonName in agreement.
void setName(ShotActor& a, const std::string& name) {
    a.meta["Name"] = name;
    if (a.skeleton) a.skeleton->name = name;
}

// Null when the actor has no motion or no "poses" track. The caller then keeps the actor instead
// of judging it constant.
std::shared_ptr<DataBuffer> posesOf(ShotActor& a) {
    if (!a.skeletonData) return nullptr;
    const int index = a.skeletonData->findTrack("poses");
    return index >= 0 ? a.skeletonData->getBuffer(index) : nullptr;
}

// Whether any sampled pose of the track differs from its first frame's.
bool moves(const DataBuffer& poses) {
    const int f0 = poses.getFrameOffset();
    const int n = poses.size();
    if (n <= 0) return false;
    const int f1 = f0 + n - 1;
    // Samples about 20 frames instead of the whole track: for frames 0 to 100 the stride is 5, for
    // tracks shorter than 41 frames it is 1. A track of one frame never enters the loop and counts
    // as constant.
    const int stride = std::max(1, (f1 - f0) / 20);
    auto first = std::dynamic_pointer_cast<const PoseBuffer>(poses.getFrame(f0));
    // Without a pose at the first frame the reference is empty and its missing values count as 0,
    // so a later pose that is clearly not zero counts as movement.
    const std::vector<float> reference = first ? first->getPose() : std::vector<float>();
    for (int f = f0 + stride; f <= f1;) {
        auto p = std::dynamic_pointer_cast<const PoseBuffer>(poses.getFrame(f));
        if (!p) {
            // A missing frame advances by one, not by the stride, so the next existing pose after
            // a gap is still sampled.
            f += 1;
            continue;
        }
        const std::vector<float>& v = p->getPose();
        if (v.empty()) {
            f += stride;
            continue;
        }
        double d = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            const double r = i < reference.size() ? reference[i] : 0.0;
            d += (double(v[i]) - r) * (double(v[i]) - r);
        }
        // Values that only the reference has are compared with 0, so poses of different lengths
        // can still be told apart.
        for (size_t i = v.size(); i < reference.size(); ++i) d += double(reference[i]) * reference[i];
        // The limit applies to the summed squares: one value off by 0.004 gives 0.000016 and
        // counts as movement, one off by 0.003 gives 0.000009 and does not.
        if (d > 1e-5) return true;
        f += stride;
    }
    return false;
}

// Writes the actor's skeleton, metadata and motion under its backup name;
// the actor is as it was afterwards.
bool writeBackup(Shot& shot, int id, ShotActor& a, const std::string& name) {
    const std::string backupName = name + ORIGINAL_NAME_SUFFIX;
    // The live actor is changed for the duration of the write, so what is altered from here on has
    // to be put back below, whether or not the write succeeds.
    setName(a, backupName);
    const auto file = a.meta.find("Filename");
    const bool hadFile = file != a.meta.end();
    const std::string fileName = hadFile ? file->second : std::string();
    if (hadFile) a.meta.erase("Filename");
    const auto colorText = a.meta.find("Color");
    const bool hadColorText = colorText != a.meta.end();
    const std::string oldColorText = hadColorText ? colorText->second : std::string();
    const ActorColor oldColor = a.color;
    // Halving the value in HSV keeps hue and saturation: 0.8, 0.4, 0.2 becomes 0.4, 0.2, 0.1.
    // Colour and "Color" text are both set so that they agree in the backup.
    std::array<float, 3> hsv = rgb2hsv(oldColor[0], oldColor[1], oldColor[2]);
    const std::array<float, 3> darker = hsv2rgb(hsv[0], hsv[1], hsv[2] * 0.5f);
    a.color = ActorColor{darker[0], darker[1], darker[2]};
    a.meta["Color"] = formatString("%g,%g,%g", darker[0], darker[1], darker[2]);

    // Skeleton, metadata and motion are replaced together or not at all.
    const bool ok = shot.writeActorWithMotion(id, shot.directory, -1, -1, nullptr);

    setName(a, name);
    a.color = oldColor;
    // An entry that did not exist before is erased, not left empty or darkened, so the metadata
    // ends with the same keys it began with.
    if (hadColorText)
        a.meta["Color"] = oldColorText;
    else
        a.meta.erase("Color");
    if (hadFile)
        a.meta["Filename"] = fileName;
    else
        a.meta.erase("Filename"); // the writer noted the backup's file: the actor is not that file
    logNote("backing up skeleton %s as %s", name.c_str(), backupName.c_str());
    return ok;
}

} // namespace

bool isBackupName(const std::string& name) {
    // The size test comes first because the subtraction would wrap around for a shorter name. For
    // "Bob_original" the comparison starts at 3.
    return name.size() >= SUFFIX_LENGTH && name.compare(name.size() - SUFFIX_LENGTH, SUFFIX_LENGTH, "_original") == 0;
}

std::string actorName(const ShotActor& a) {
    const auto it = a.meta.find("Name");
    // A "Name" entry that is present but empty is returned as it is; the skeleton's name is used
    // only when the entry is missing.
    return it != a.meta.end() ? it->second : skeletonName(a);
}

void prepareRetrackedActors(Shot& shot, int& actorId, ShotActor*& actor, bool& ok,
                            std::map<int, std::shared_ptr<Skeleton>>* originalSkeletons) {
    ok = true;
    bool foundMoving = false;

    // The ids are copied because removeActor changes the map that would otherwise be iterated.
    std::vector<int> ids;
    for (const auto& e : shot.skeletons) ids.push_back(e.first);

    // Retracked actors that never move are leftovers of a failed retrack.
    for (int id : ids) {
        auto it = shot.skeletons.find(id);
        if (it == shot.skeletons.end() || !it->second.replacesOriginal) continue;
        ShotActor& a = it->second;
        logNote("%s is retracked", skeletonName(a).c_str());
        std::shared_ptr<DataBuffer> poses = posesOf(a);
        if (!poses) continue; // nothing to judge it by: kept
        if (moves(*poses)) {
            actorId = id;
            actor = &a;
            foundMoving = true;
            continue;
        }
        logNote("removing constant skeleton %s", skeletonName(a).c_str());
        shot.removeActor(id);
    }

    // Listed anew, since the first pass may have removed actors.
    ids.clear();
    for (const auto& e : shot.skeletons) ids.push_back(e.first);
    for (int id : ids) {
        auto it = shot.skeletons.find(id);
        if (it == shot.skeletons.end() || it->second.replacesOriginal) continue;
        ShotActor& a = it->second;
        const std::string name = actorName(a);
        logNote("%s is not retracked", name.c_str());
        if (isBackupName(name)) {
            const std::string base = name.substr(0, name.size() - SUFFIX_LENGTH);
            ShotActor* counterpart = nullptr;
            int counterpartId = -1;
            // The whole map is searched without stopping at a match, so the last actor with the
            // base name wins.
            for (auto& other : shot.skeletons)
                if (other.first != id && actorName(other.second) == base) {
                    counterpart = &other.second;
                    counterpartId = other.first;
                }
            if (counterpart) {
                // The motion is handed over before the backup is removed, and an empty track takes
                // its place so that the actor still has one when removeActor runs. The skeleton is
                // noted first for the same reason: the shared pointer keeps it alive after the
                // removal.
                counterpart->secondaryData = std::move(a.skeletonData);
                a.skeletonData.reset(new DataTrack("Skeleton Data"));
                if (originalSkeletons) (*originalSkeletons)[counterpartId] = a.skeleton;
                logNote("removing skeleton %s", name.c_str());
                shot.removeActor(id);
                // The counterpart may have been reported already; its record stays valid.
                continue;
            }
            // Applies only if no moving retracked actor was found; among the others, the last one
            // handled is reported.
            if (!foundMoving) {
                actorId = id;
                actor = &a;
            }
            std::string& file = a.meta["Filename"];
            // The last occurrence is cut, so "Bob_original.x" becomes "Bob.x". This changes the
            // metadata entry, not a file on disk. If the file name lacks the suffix, the actor
            // keeps its backup name.
            const size_t at = file.rfind(ORIGINAL_NAME_SUFFIX);
            if (at != std::string::npos) {
                logNote("renaming skeleton %s to %s", name.c_str(), base.c_str());
                setName(a, base);
                const std::string oldFile = file;
                file.erase(at, SUFFIX_LENGTH);
                logNote("%s to %s", oldFile.c_str(), file.c_str());
            }
            continue;
        }
        if (ok) ok = writeBackup(shot, id, a, name);
        if (!foundMoving) {
            actorId = id;
            actor = &a;
        }
    }
    // Reached after a failed backup too, because a false ok holds back further writes but does not
    // leave the loop.
    shot.restoreOriginalSkeletons();
}
