// Pairing the hips-to-head chains of two skeletons by normalised height.
#include <cmath>
#include <deque>

#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "opt/retargeting/RetargetingGeometry.h"

namespace {
// heights[i] belongs to chain[i]. The scale is piecewise linear: the bottom of the chain lies at
// 0, the uppermost spine entry at 1 and the head at 2.
struct ChainHeights {
    std::vector<int> chain; // entries from the bottom to the head
    std::vector<float> heights;
};

// False when the side has no chain, no spine joint in it, or a spine or neck
// of no height, so that no height can be normalised.
bool chainHeights(const std::vector<std::string>& classes, const std::vector<int>& parents,
                  const std::vector<int>& firstRecords, const SkeletonState& state, bool clamp, ChainHeights& out) {
    const int n = static_cast<int>(classes.size());
    int hips = 0;
    int head = -1;
    // The last "hips" and the first "head" count. Without hips the walk may go down to entry 0;
    // without a head the chain stays empty and the function returns false.
    for (int i = 0; i < n; ++i) {
        if (classes[static_cast<size_t>(i)] == "hips") hips = i;
        if (head < 0 && classes[static_cast<size_t>(i)] == "head") head = i;
    }
    std::deque<int> chain;
    // Climbs from the head through the parents and pushes to the front, so the chain ends up
    // running from bottom to head. The index falls with each step, which guarantees an end even
    // for a malformed parent list.
    for (int cur = head; cur >= 0 && cur >= hips;) {
        chain.push_front(cur);
        const int up = cur < static_cast<int>(parents.size()) ? parents[static_cast<size_t>(cur)] : -1;
        // Parents come before their children; anything else ends the walk.
        if (up >= cur) break;
        cur = up;
    }
    if (chain.empty()) return false;
    out.chain.assign(chain.begin(), chain.end());

    int top = -1;
    // Searches from the head downwards, so the uppermost entry whose class begins with "spine"
    // becomes the dividing point between the two height ranges.
    for (int i = static_cast<int>(out.chain.size()) - 1; i >= 0; --i) {
        if (classes[static_cast<size_t>(out.chain[static_cast<size_t>(i)])].rfind("spine", 0) == 0) {
            top = i;
            break;
        }
    }
    if (top < 0) return false;

    const auto& positions = state.jointPositions().jointPositions;
    // An entry leads to a joint through firstRecords, and the height is that joint's y coordinate.
    // Either index being out of range makes the whole side fail.
    auto heightOf = [&](int entry, float& y) {
        if (entry < 0 || entry >= static_cast<int>(firstRecords.size())) return false;
        const int record = firstRecords[static_cast<size_t>(entry)];
        if (record < 0 || record >= static_cast<int>(positions.size())) return false;
        y = positions[static_cast<size_t>(record)][1];
        return true;
    };
    std::vector<float> y(out.chain.size());
    for (size_t i = 0; i < out.chain.size(); ++i)
        if (!heightOf(out.chain[i], y[i])) return false;
    float headY = 0;
    if (!heightOf(head, headY)) return false;

    const float spineY = y[static_cast<size_t>(top)];
    const float d1 = spineY - y[0];
    const float d2 = headY - spineY;
    // Both differences are divisors below, so a flat or non-finite stretch has to end here.
    if (d1 == 0.0f || d2 == 0.0f || !std::isfinite(d1) || !std::isfinite(d2)) return false;

    out.heights.resize(y.size());
    for (size_t i = 0; i < y.size(); ++i) {
        // With the bottom at 1.0, the spine at 1.5 and the head at 1.7, a joint at 1.25 gets 0.5
        // and one at 1.6 gets 1.5.
        float h = spineY >= y[i] ? (y[i] - y[0]) / d1 : 1.0f + (y[i] - spineY) / d2;
        if (clamp) h = std::max(0.0f, std::min(2.0f, h));
        out.heights[i] = h;
    }
    return true;
}
// Returns a pointer into the caller's list, or null when there is no list or no such entry; a null
// name switches off the comparison by name.
const std::string* nameOf(const std::vector<std::string>* names, int entry) {
    if (!names || entry < 0 || static_cast<size_t>(entry) >= names->size()) return nullptr;
    return &(*names)[static_cast<size_t>(entry)];
}
} // namespace

void matchTorsoChains(const std::vector<std::string>& sourceNames, const std::vector<std::string>& targetNames,
                      std::shared_ptr<const Skeleton> sourceSkeleton, const std::vector<float>& sourcePose,
                      std::shared_ptr<const Skeleton> targetSkeleton, const std::vector<int>& sourceParents,
                      const std::vector<int>& targetParents, const std::vector<int>& sourceJoints,
                      const std::vector<int>& targetJoints, std::vector<TorsoChainMatch>& matches,
                      const std::vector<std::string>* sourceJointNames,
                      const std::vector<std::string>* targetJointNames) {
    // Cleared first, so each early return leaves an empty result. Otherwise there is one match per
    // target chain entry, from bottom to head.
    matches.clear();
    if (!sourceSkeleton || !targetSkeleton) return;
    SkeletonState sourceState(sourceSkeleton, sourcePose);
    // The target is measured in its reset pose, the source in the pose passed in. Normalised
    // heights make the two comparable despite different body sizes.
    SkeletonState targetState(targetSkeleton);
    targetState.resetPose();

    ChainHeights source, target;
    if (!chainHeights(sourceNames, sourceParents, sourceJoints, sourceState, false, source)) return;
    // Only target heights are limited to the range 0 to 2.
    if (!chainHeights(targetNames, targetParents, targetJoints, targetState, true, target)) return;

    for (size_t m = 0; m < target.chain.size(); ++m) {
        TorsoChainMatch match;
        match.targetEntry = target.chain[m];
        float bestBelow = 1e9f;
        float bestAbove = 1e9f;
        const float hT = target.heights[m];
        bool exact = false;
        const std::string* targetName = nameOf(targetJointNames, match.targetEntry);
        for (size_t i = 0; i < source.chain.size(); ++i) {
            const float hS = source.heights[i];
            const float d = std::fabs(hT - hS);
            // Heights this close count as equal, and one source joint then takes the full weight,
            // overriding neighbours found earlier.
            if (d < 0.001f) {
                const std::string* sourceName = nameOf(sourceJointNames, source.chain[i]);
                const bool sameName = targetName && sourceName && *targetName == *sourceName;
                // The first joint at the height, unless a later one carries the
                // target joint's name.
                if (!exact || sameName) {
                    match.lowerSource = source.chain[i];
                    match.upperSource = -1;
                    match.lowerWeight = 1.0f;
                    match.upperWeight = 0.0f;
                }
                exact = true;
                // A matching name cannot be improved on, and without a target name there is
                // nothing more to look for. Otherwise the scan goes on, looking only for a joint
                // of the same name at this height.
                if (sameName || !targetName) break;
                continue;
            }
            if (exact) continue;
            // Keeps the nearest source joint below and, in the next test, the nearest above.
            if (hT > hS && d < bestBelow) {
                bestBelow = d;
                match.lowerSource = source.chain[i];
            }
            if (hS > hT && d < bestAbove) {
                bestAbove = d;
                match.upperSource = source.chain[i];
            }
        }
        if (!exact && match.lowerSource >= 0 && match.upperSource >= 0) {
            // The nearer neighbour gets the larger weight: for a target at 0.5 between sources at
            // 0.25 and 1.0, the distances 0.25 and 0.5 give weights of about 0.67 below and 0.33
            // above.
            match.lowerWeight = bestAbove / (bestBelow + bestAbove);
            match.upperWeight = bestBelow / (bestBelow + bestAbove);
        }
        matches.push_back(match);
    }
}
