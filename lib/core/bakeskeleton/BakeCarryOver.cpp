// Everything a skeleton holds besides its joints still refers to input joints
// and dofs after the joint pass of a bake: limits, proxies and their levels,
// markers, per-joint points, actor ranges and task chains are carried over to
// the baked joints here, at the places they had in the posed input.
#include <algorithm>

#include "core/bakeskeleton/BakeInternal.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"

namespace {

// Negative indices pass through unchanged, so an attachment without a joint stays without one,
// while an index past the map's end fails the check instead of reading outside it. With map {0,
// -1, 1}, index 2 gives 1, index 1 gives -1 and index -1 stays -1.
int32_t mapIndex(const std::vector<int32_t>& map, int32_t i) {
    if (i < 0) return i;
    VELLIM_CHECK(static_cast<size_t>(i) < map.size());
    return map[static_cast<size_t>(i)];
}

} // namespace

namespace bake {

// The baked joints are installed first, because each attachment is placed by taking its world
// position from inputState and expressing it in the frame of a baked joint at the zero pose.
// Proxies, level proxies and markers go through attachMap. Limits, ball joints, ranges and the
// export root name joint records, so they go through jointMap.
void carryOver(Work& work, BakeResult& result, const bakeSkeletonOptions& options, const Skeleton& input,
               const SkeletonState& inputState, const std::shared_ptr<Skeleton>& skel) {
    const std::vector<int32_t>& jointMap = result.jointMap;
    // Re-rooting fills work.attachMap only once it has accepted its joints; otherwise both kinds
    // of reference share jointMap.
    const std::vector<int32_t>& attachMap = work.attachMap.empty() ? result.jointMap : work.attachMap;
    // Callers attach markers, observations and skin weights through the same map.
    result.attachMap = work.attachMap;
    const int numReduced = work.numReduced;
    const int numInput = static_cast<int>(input.joints.size());

    // 1.
    skel->proxies.clear();
    // Emptied before setJoints and finalize, so that neither meets proxies or markers numbered for
    // another joint list.
    skel->markers.clear();

    // 2: limits of kept joints; a polynomial reference that no kept joint
    // carries becomes "none" rather than a sentinel index.
    std::vector<Joint::limit_t> limits;
    for (const Joint::limit_t& l : input.limits) {
        // The keep flag decides, not jointMap: several input joints can map onto one baked joint,
        // and a removed joint's limit must not land on the joint that took its place.
        if (l.jointIndex < 0 || l.jointIndex >= numInput || !work.keep[static_cast<size_t>(l.jointIndex)]) continue;
        Joint::limit_t m = l;
        m.jointIndex = jointMap[static_cast<size_t>(l.jointIndex)];
        if (m.enabled && (m.polyLowerJoint != -1 || m.polyUpperJoint != -1)) {
            for (int32_t* ref : {&m.polyLowerJoint, &m.polyUpperJoint}) {
                if (*ref < 0) continue;
                *ref = *ref < numInput ? jointMap[static_cast<size_t>(*ref)] : -1;
                if (*ref < 0) *ref = -1;
            }
        }
        limits.push_back(std::move(m));
    }
    skel->setLimits(limits);

    // 3-4.
    skel->setJoints(work.reduced);
    skel->finalize();
    // Built only after finalize; the zero pose taken here supplies the frames that relative()
    // inverts for proxies, levels and markers.
    result.bakedState = SkeletonState(std::shared_ptr<const Skeleton>(skel));
    result.bakedState.resetPose();
    const std::vector<Transform4f>& G = result.bakedState.jointPositions().globalTransforms;
    // A negative joint means no parent frame, so the world position is kept as it is. For an
    // unrotated, unscaled baked joint at (0, 10, 0), the world point (1, 12, 0) becomes (1, 2, 0).
    auto relative = [&](int32_t k, const Float3& world) {
        return k >= 0 ? bake::inverseTransformPoint(G[static_cast<size_t>(k)], world) : world;
    };

    // 5: proxies.
    const SkeletonState::ProxyState& posedProxies = inputState.getProxyState();
    std::vector<Proxy> proxies;
    size_t dropped = 0;
    for (size_t i = 0; i < input.proxies.size(); ++i) {
        Proxy g = input.proxies[i];
        const int32_t k = mapIndex(attachMap, g.jointIndex);
        g.position = relative(k, posedProxies.position[i]);
        // Size comes from the posed state like the position does, so what the baking pose did to
        // it becomes part of the baked proxy.
        g.size = posedProxies.variance[i];
        g.jointIndex = k;
        VELLIM_CHECK(g.getParent() < (int) numReduced);
        // Written as a negated comparison so that a NaN size counts as empty too.
        if (options.dropEmptyProxies && !(g.size > 0.0f)) {
            // Histograms run parallel to the proxies, and each removal shifts the later ones down.
            // Dropping proxies 1 and 3 removes histogram 1 first and then histogram 3 - 1 = 2.
            const size_t histogram = i - dropped;
            if (skel->classifiers && histogram < skel->classifiers->histograms.size())
                skel->classifiers->removeHistogram(histogram);
            ++dropped;
            continue;
        }
        proxies.push_back(std::move(g));
    }
    skel->setProxies(proxies, false);

    // 6: per-joint points; the last input joint mapped onto a baked joint decides.
    if (!skel->jointScales.empty()) {
        // Sized by baked joints; one that no input joint maps onto keeps the zero point. With
        // jointMap {0, 1, 1}, baked joint 1 ends with the point of input joint 2.
        std::vector<Float3> points(static_cast<size_t>(skel->getNumJoints()), Float3{0, 0, 0});
        for (size_t i = 0; i < input.jointScales.size() && i < jointMap.size(); ++i)
            if (jointMap[i] >= 0) points[static_cast<size_t>(jointMap[i])] = input.jointScales[i];
        skel->jointScales = std::move(points);
    }

    // 7: markers.
    const std::vector<Float3>& posedMarkers = inputState.getMarkerPositions();
    std::vector<SkeletonMarker> markers;
    markers.reserve(input.markers.size());
    // No marker is dropped, even when its joint maps to a negative index, so marker numbers stay
    // the same as in the input.
    for (size_t i = 0; i < input.markers.size(); ++i) {
        SkeletonMarker m = input.markers[i];
        const int32_t k = mapIndex(attachMap, m.parentJoint);
        m.offset = relative(k, posedMarkers[i]);
        m.parentJoint = k;
        VELLIM_CHECK(m.parentJoint < (int)numReduced);
        markers.push_back(std::move(m));
    }
    skel->setMarkers(markers);

    // 8: proxies of the hierarchy levels.
    if (options.bakeProxyLevels) {
        // Each level needs its own posed state. Unlike the base proxies, empty ones stay here, so
        // a level keeps its proxy count and order.
        for (uint32_t l = 0; l < input.hierarchy.size(); ++l) {
            const SkeletonState::ProxyState levelState = inputState.getLevelProxyState(l);
            std::vector<Proxy> level;
            const std::vector<Proxy>& source = input.hierarchy[l].proxies;
            for (size_t i = 0; i < source.size(); ++i) {
                Proxy g = source[i];
                const int32_t k = mapIndex(attachMap, g.jointIndex);
                g.position = relative(k, levelState.position[i]);
                g.size = levelState.variance[i];
                g.jointIndex = k;
                VELLIM_CHECK(g.getParent() < (int) numReduced);
                level.push_back(std::move(g));
            }
            VELLIM_CHECK(l < skel->hierarchy.size());
            skel->hierarchy[l].proxies = std::move(level);
        }
    }

    // 9: actor ranges and ball-joint triples.
    struct Range {
        int32_t firstJoint, lastJoint, firstDof, lastDof;
    };
    std::vector<Range> ranges;
    for (auto& entry : skel->subSkeletons) {
        SubSkeleton& s = entry.second;
        // The joint and dof triples are parallel lists and are erased together. After an erase the
        // next triple slides into place t, so t advances only when a triple is kept.
        for (size_t t = 0; t < s.ballJoints.size() && t < s.ballJointsDof.size();) {
            bool gone = false;
            for (int c = 0; c < 3; ++c) {
                s.ballJoints[t][c] = mapIndex(jointMap, s.ballJoints[t][c]);
                s.ballJointsDof[t][c] = mapIndex(result.dofMap, s.ballJointsDof[t][c]);
                gone = gone || s.ballJoints[t][c] == -1 || s.ballJointsDof[t][c] == -1;
            }
            if (gone) {
                s.ballJoints.erase(s.ballJoints.begin() + static_cast<long>(t));
                s.ballJointsDof.erase(s.ballJointsDof.begin() + static_cast<long>(t));
            } else {
                ++t;
            }
        }
        // Starts as an empty range: an actor without surviving joints gets -1 - 0 + 1 = 0 joints.
        Range r{0, -1, 0, -1};
        bool anyJoint = false, anyDof = false;
        for (int32_t i = s.jointOffset; i < s.jointOffset + s.numJoints; ++i) {
            if (i < 0 || i >= numInput || jointMap[static_cast<size_t>(i)] < 0) continue;
            const int32_t k = jointMap[static_cast<size_t>(i)];
            // Minimum and maximum are tracked because re-rooting can reorder joints, so the first
            // input joint need not map to the lowest index. Mapped joints 4, 2, 3 give first 2,
            // last 4 and a count of 3.
            r.firstJoint = anyJoint ? std::min(r.firstJoint, k) : k;
            r.lastJoint = anyJoint ? std::max(r.lastJoint, k) : k;
            anyJoint = true;
        }
        for (int32_t d = s.dofOffset; d < s.dofOffset + s.numDofs; ++d) {
            if (d < 0 || static_cast<size_t>(d) >= result.dofMap.size()) continue;
            const int32_t k = result.dofMap[static_cast<size_t>(d)];
            r.firstDof = anyDof ? std::min(r.firstDof, k) : k;
            r.lastDof = anyDof ? std::max(r.lastDof, k) : k;
            anyDof = true;
        }
        const int32_t lastDofPerCurrentSubskel = r.lastDof;
        // lastDof starts at -1, so an actor left without a dof stops the bake here.
        VELLIM_CHECK(lastDofPerCurrentSubskel >= 0);
        ranges.push_back(r);
    }
    // The second pass pairs ranges with actors by iteration order, which holds because no entry is
    // added to or removed from subSkeletons in between.
    size_t r = 0;
    for (auto& entry : skel->subSkeletons) {
        SubSkeleton& s = entry.second;
        s.jointOffset = ranges[r].firstJoint;
        s.numJoints = ranges[r].lastJoint - ranges[r].firstJoint + 1;
        s.dofOffset = ranges[r].firstDof;
        s.numDofs = ranges[r].lastDof - ranges[r].firstDof + 1;
        ++r;
    }

    // 10: where the chains moved by re-rooting now hang from.
    result.chainAttachMap.resize(static_cast<size_t>(numInput));
    // Every chain starts out attached to itself; only joints moved by re-rooting are redirected
    // below.
    for (int i = 0; i < numInput; ++i) result.chainAttachMap[static_cast<size_t>(i)] = i;
    for (const std::string& name : work.movedNames) {
        const int o = input.getJointIndex(name);
        if (o < 0) continue;
        const int32_t carrier = jointMap[static_cast<size_t>(o)];
        const Joint* baked = skel->getJoint(carrier);
        if (!baked) continue;
        // The parent is read from the first record of the complex joint, since later records hang
        // from earlier ones of the same joint. The parent's name then leads back to an input
        // index, so the map holds input numbering on both sides.
        const Joint* first = skel->getJoint(baked->complexJointIndex);
        const Joint* a = first ? skel->getJoint(first->parent) : nullptr;
        if (!a) continue;
        const int attach = input.getJointIndex(a->name);
        if (attach >= 0) result.chainAttachMap[static_cast<size_t>(o)] = attach;
    }

    // The zero pose above was taken before the proxies and markers were carried over.
    result.bakedState.resetPose();

    // The export root is a joint index too: follow it to the joint that carries it.
    if (skel->exportRoot >= 0) {
        // A root outside the input, or one whose joint has no baked carrier, becomes -1.
        const int32_t k = skel->exportRoot < numInput ? jointMap[static_cast<size_t>(skel->exportRoot)] : -1;
        skel->exportRoot = k >= 0 ? k : -1;
    }
}

} // namespace bake
