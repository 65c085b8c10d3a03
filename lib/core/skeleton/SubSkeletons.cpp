// Several actors in one skeleton: merging, extraction, the structural identity
// test and the per-actor queries.
#include <cmath>
#include <limits>
#include <set>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"

namespace {

// Rebuilds m as an n x n matrix of +infinity holding previous top-left and own bottom-right.
FloatMatrix blockDiagonal(const FloatMatrix& previous, const FloatMatrix& own, int n) {
    // The matrix grows to cover the actors merged so far. With a 2 x 2 previous, a 3 x 3 own and n
    // = 5, own starts at row and column 2, and the cells that pair markers of different actors
    // keep +infinity.
    FloatMatrix out(n, n, std::numeric_limits<float>::infinity());
    for (int r = 0; r < previous.rows && r < n; ++r)
        for (int c = 0; c < previous.cols && c < n; ++c) out(r, c) = previous(r, c);
    const int start = n - own.rows;
    // An empty own gives start = n and copies nothing, so the markers of an actor without pair
    // values keep +infinity in their rows and columns. A block that is not square or does not fit
    // is left out in the same way.
    if (own.rows == own.cols && start >= 0)
        for (int r = 0; r < own.rows; ++r)
            for (int c = 0; c < own.cols; ++c) out(start + r, start + c) = own(r, c);
    return out;
}

// The actor's own dof name inside a merged name: exactly the "<actor>." prefix
// is removed, so names that hold a point themselves survive. A record of a
// skeleton that was never merged with others has no prefix to remove.
std::string ownDofName(const std::string& merged, const std::string& actorName) {
    // With the actor "hero", "hero.arm.rx" becomes "arm.rx". An empty actor name gives the prefix
    // ".", so a plain name such as "arm_rx" passes through unchanged; assignActorId relies on this
    // when it clears actorName.
    const std::string prefix = actorName + ".";
    if (merged.compare(0, prefix.size(), prefix) == 0) return merged.substr(prefix.size());
    return merged;
}

// Compares by Euclidean distance, not per component. A NaN in either point makes the comparison
// false, so such points count as different.
bool within(const Float3& a, const Float3& b) {
    return std::sqrt(skelmath::squaredNorm(skelmath::sub(a, b))) <= 1e-5f;
}

} // namespace

// The reference points into the record map and ends with the record; assignActorId clears that
// map. An unknown id fails the check instead of creating a record, which operator[] would do.
const SubSkeleton& Skeleton::getSubSkeleton(uint32_t actorId) const {
    auto sskelFit = subSkeletons.find(actorId);
    VELLIM_CHECK(sskelFit != subSkeletons.end());
    return sskelFit->second;
}

// Joins the actors by appending their lists and shifting the indices in them by the counts of the
// actors before. If the first actor has 20 joints, joint 4 of the second becomes 24 and its record
// holds jointOffset 20. At the end each actor is cut out again and compared with its source, so a
// shift forgotten here, or not undone in extractSubSkeleton, can make the merge fail at once.
std::shared_ptr<Skeleton> Skeleton::merge(const std::vector<std::shared_ptr<Skeleton>>& skels,
                                          const std::vector<uint32_t>& actorIds) {
    VELLIM_CHECK(skels.size() == actorIds.size());
    {
        // A repeated id would overwrite the earlier actor's record while its data
        // stays in the lists, so the earlier actor could never be cut out again.
        std::set<uint32_t> seen;
        for (size_t s = 0; s < skels.size(); ++s) {
            VELLIM_CHECK(skels[s] != nullptr);
            if (!seen.insert(actorIds[s]).second) raiseError("Skeleton::merge - actor id %u given twice", actorIds[s]);
        }
    }

    auto merged = std::make_shared<Skeleton>();
    std::vector<Dof> mDofs;
    std::vector<Joint> mJoints;
    std::vector<Proxy> mProxies;
    std::vector<Float4> mOrig;
    std::vector<SkeletonMarker> mMarkers;
    std::vector<Joint::limit_t> mLimits;
    std::vector<GlobalOptTask> mTasks;
    FloatMatrix pairFirst, pairSecond;
    std::shared_ptr<HistogramClassifiers> mClassifiers;
    int32_t dofOffset = 0, jointOffset = 0, proxyOffset = 0, markerOffset = 0;

    for (size_t s = 0; s < skels.size(); ++s) {
        const Skeleton& sk = *skels[s];
        const uint32_t id = actorIds[s];
        // The record keeps the offsets as they stand before this actor's data is appended.
        // Together with the counts they are what extractSubSkeleton needs to find the actor's
        // ranges again.
        SubSkeleton& rec = merged->subSkeletons[id];
        rec = SubSkeleton();
        rec.dofOffset = dofOffset;
        rec.jointOffset = jointOffset;
        rec.proxyOffset = proxyOffset;
        rec.markerOffset = markerOffset;
        rec.numDofs = sk.getNumDofs();
        rec.numJoints = sk.getNumJoints();
        rec.numProxies = sk.getNumProxies();
        rec.numMarkers = sk.getNumMarkers();
        rec.actorName = sk.name;
        // The ball joint triples go into the actor's record in merged numbering.
        // extractSubSkeleton takes them from there and subtracts the same offsets.
        for (size_t b = 0; b < sk.ballJoints.size(); ++b) {
            Int3 d = b < sk.ballJointsDof.size() ? sk.ballJointsDof[b] : Int3{-1, -1, -1};
            Int3 j = sk.ballJoints[b];
            for (int k = 0; k < 3; ++k) {
                d[k] += dofOffset;
                j[k] += jointOffset;
            }
            rec.ballJointsDof.push_back(d);
            rec.ballJoints.push_back(j);
        }

        for (const Dof& d : sk.dofs) {
            Dof c = d;
            // The prefix keeps equal dof names of differently named actors apart, as in
            // "hero.Hips_tx". It must be built from the same name that is stored in rec.actorName,
            // or ownDofName will not recognise it.
            c.name = formatString("%s.%s", sk.name.c_str(), d.name.c_str());
            if (c.virtualSource >= 0) c.virtualSource += dofOffset;
            mDofs.push_back(c);
        }
        for (const Joint& j : sk.joints) {
            Joint c = j;
            // A root keeps its -1. Shifted by an offset of 20 it would become 19, and the actor
            // would hang from the last joint of the actor before it.
            if (c.parent >= 0) c.parent += jointOffset;
            for (Influence& in : c.influences) in.dof += dofOffset;
            mJoints.push_back(c);
        }

        // The check's message keeps the comparison's known text; the count is compared as a size.
        if (skels[s]->getOrigProxies().size() != size_t(skels[s]->getNumProxies()))
            vellimCheckFailed("skels[s]->getOrigProxies().size() == skels[s]->getNumProxies()", __FILE__, __LINE__);
        for (const Proxy& p : sk.proxies) {
            Proxy c = p;
            c.jointIndex += jointOffset;
            c.label = -2;
            mProxies.push_back(c);
        }
        // Appended in step with mProxies, so one merged index finds a proxy and its original
        // values. extractSubSkeleton reads both lists with the same pId.
        mOrig.insert(mOrig.end(), sk.origProxies.begin(), sk.origProxies.end());

        // The first actor with proxies and classifiers supplies a new object; later actors append
        // to that object, not to the one owned by the first actor.
        if (mClassifiers && sk.classifiers) {
            mClassifiers->append(sk.classifiers.get());
        } else if (!mClassifiers && sk.getNumProxies() > 0 && sk.classifiers) {
            mClassifiers = std::make_shared<HistogramClassifiers>(*sk.classifiers);
        }

        for (const SkeletonMarker& m : sk.markers) {
            SkeletonMarker c = m;
            if (c.parentJoint >= 0) c.parentJoint += jointOffset;
            mMarkers.push_back(c);
        }
        // The count already includes this actor's markers, so blockDiagonal places the actor's own
        // block at the end, where its markers are.
        const int n = static_cast<int>(mMarkers.size());
        pairFirst = blockDiagonal(pairFirst, sk.markerPairFirst, n);
        pairSecond = blockDiagonal(pairSecond, sk.markerPairSecond, n);

        // The limited joint is shifted unconditionally, but a negative polynomial joint means that
        // there is none and must stay negative.
        for (const Joint::limit_t& l : sk.limits) {
            Joint::limit_t c = l;
            c.jointIndex += jointOffset;
            if (c.polyLowerJoint >= 0) c.polyLowerJoint += jointOffset;
            if (c.polyUpperJoint >= 0) c.polyUpperJoint += jointOffset;
            mLimits.push_back(c);
        }

        // insert leaves an existing entry alone, so when two actors use the same key the entry of
        // the actor merged first stays.
        for (const auto& e : sk.streamJointNames) merged->streamJointNames.insert(e);
        for (const auto& e : sk.streamJointOrientations) merged->streamJointOrientations.insert(e);

        for (const GlobalOptTask& t : sk.globalOptTasks) {
            GlobalOptTask c = t;
            // The task takes the id given to this merge, whatever id it had before, because
            // extractSubSkeleton selects tasks by it. The chains hold dof indices and move with
            // the dofs.
            c.actorId = static_cast<int32_t>(id);
            for (auto& chain : c.chains)
                for (int32_t& d : chain) d += dofOffset;
            mTasks.push_back(c);
        }

        // The offsets advance last, since the shifts above need the counts of the earlier actors
        // without this one.
        dofOffset += rec.numDofs;
        jointOffset += rec.numJoints;
        proxyOffset += rec.numProxies;
        markerOffset += rec.numMarkers;
    }

    // Name, flags, value and virtual source are carried over. Other fields of a dof stay as
    // resizeDofs leaves them, so a new field that has to survive a merge must be added here.
    merged->resizeDofs(mDofs.size());
    for (size_t d = 0; d < mDofs.size(); ++d) {
        Dof& t = merged->dofs[d];
        t.name = mDofs[d].name;
        t.flags = mDofs[d].flags;
        t.value = mDofs[d].value;
        t.virtualSource = mDofs[d].virtualSource;
    }
    merged->joints = std::move(mJoints);
    merged->setProxies(mProxies, false);
    merged->origProxies = mOrig;
    merged->markers = std::move(mMarkers);
    merged->setMarkerPairMatrices(pairFirst, pairSecond);
    // Classifiers that are not initialized are dropped with a warning, and the merged skeleton
    // then has none.
    if (mClassifiers) {
        if (mClassifiers->isInitialized) {
            mClassifiers->setSmoothing(-1, -1);
        } else {
            logWarning("Skeleton::merge - uninitialized histogram!");
            mClassifiers.reset();
        }
    }
    merged->classifiers = mClassifiers;
    merged->globalOptTasks = std::move(mTasks);
    merged->limits = std::move(mLimits);
    // The merged skeleton has a single proxy level that repeats its own lists. This has to follow
    // the assignments above, as the level takes its contents from them.
    merged->hierarchy.assign(1, ProxyLevel());
    merged->hierarchy[0].proxies = merged->proxies;
    merged->hierarchy[0].classifiers = merged->classifiers;
    merged->hierarchy[0].origProxies = merged->origProxies;
    merged->currentLevel = 0;
    merged->finalize();

    // Only the structure must match. The classifier result is computed but not demanded, so
    // changed or dropped histograms do not stop a merge.
    std::shared_ptr<const Skeleton> view = merged;
    for (size_t s = 0; s < actorIds.size(); ++s) {
        auto extracted = extractSubSkeleton(actorIds[s], view);
        bool identicalStructure = false, sameClassifiers = false;
        areSkeletonsIdentical(extracted.get(), skels[s].get(), identicalStructure, sameClassifiers);
        VELLIM_CHECK(identicalStructure);
    }
    return merged;
}

// Undoes merge for one actor: it copies the ranges named in the actor's record and subtracts the
// offsets. With jointOffset 20 and 30 joints it copies joints 20 to 49, and a parent 24 becomes 4
// again.
std::shared_ptr<Skeleton> Skeleton::extractSubSkeleton(uint32_t actorId, const std::shared_ptr<const Skeleton>& mergedSkel) {
    VELLIM_CHECK(mergedSkel != nullptr);
    VELLIM_CHECK(mergedSkel->hasSubSkeleton(actorId));
    const SubSkeleton subSkel = mergedSkel->subSkeletons.at(actorId);
    auto skel = std::make_shared<Skeleton>();

    for (int jId = subSkel.jointOffset; jId < subSkel.jointOffset + subSkel.numJoints; ++jId) {
        VELLIM_CHECK(jId >= 0 && jId < mergedSkel->getNumJoints());
        Joint jx = mergedSkel->joints[static_cast<size_t>(jId)];
        if (jx.getParent() >= 0) {
            // A parent in front of the actor's range would turn negative after the subtraction and
            // make the joint look like a root, so it is refused.
            VELLIM_CHECK(jx.getParent() >= (int)subSkel.jointOffset);
            jx.parent -= subSkel.jointOffset;
        }
        for (Influence& infl : jx.influences) {
            // An influence on a dof outside the actor's range has no counterpart in the extracted
            // skeleton and stops the extraction.
            VELLIM_CHECK(infl.dof >= subSkel.dofOffset && infl.dof < subSkel.dofOffset + subSkel.numDofs);
            infl.dof -= subSkel.dofOffset;
        }
        skel->joints.push_back(jx);
    }

    for (int dId = subSkel.dofOffset; dId < subSkel.dofOffset + subSkel.numDofs; ++dId) {
        VELLIM_CHECK(dId >= 0 && dId < mergedSkel->getNumDofs());
        Dof d = mergedSkel->dofs[static_cast<size_t>(dId)];
        if (d.virtualSource >= 0) {
            d.virtualSource -= subSkel.dofOffset;
            // A source outside the actor's range cannot be carried over.
            if (d.virtualSource < 0 || d.virtualSource >= subSkel.numDofs) d.virtualSource = -1;
        }
        d.name = ownDofName(d.name, subSkel.actorName);
        skel->dofs.push_back(d);
    }

    for (Int3 t : subSkel.ballJoints) {
        for (int32_t& i : t) i -= subSkel.jointOffset;
        skel->ballJoints.push_back(t);
    }
    for (Int3 t : subSkel.ballJointsDof) {
        for (int32_t& i : t) i -= subSkel.dofOffset;
        skel->ballJointsDof.push_back(t);
        const size_t i = skel->ballJointsDof.size() - 1;
        // A triple that merge filled with -1 for want of dofs is back at -1 here and fails the
        // check, so each ball joint of a merged actor needs its dof triple.
        VELLIM_CHECK(skel->ballJointsDof[i][0] >= 0);
        VELLIM_CHECK(skel->ballJointsDof[i][1] >= 0);
        VELLIM_CHECK(skel->ballJointsDof[i][2] >= 0);
    }

    const std::vector<Float4>& oProxies = mergedSkel->origProxies;
    for (int pId = subSkel.proxyOffset; pId < subSkel.proxyOffset + subSkel.numProxies; ++pId) {
        VELLIM_CHECK(pId >= 0 && pId < mergedSkel->getNumProxies());
        Proxy g = mergedSkel->proxies[static_cast<size_t>(pId)];
        g.label = -2;
        g.jointIndex -= subSkel.jointOffset;
        VELLIM_CHECK(g.getParent() >= 0 && g.getParent() < (int)subSkel.numJoints);
        skel->proxies.push_back(g);
        // Original values are optional for the skeleton as a whole, but once there are some they
        // must reach as far as the copied proxies.
        if (!oProxies.empty()) {
            VELLIM_CHECK(pId < (int)oProxies.size());
            skel->origProxies.push_back(oProxies[static_cast<size_t>(pId)]);
        }
    }

    for (int mId = subSkel.markerOffset; mId < subSkel.markerOffset + subSkel.numMarkers; ++mId) {
        VELLIM_CHECK(mId >= 0 && mId < mergedSkel->getNumMarkers());
        SkeletonMarker m = mergedSkel->markers[static_cast<size_t>(mId)];
        m.parentJoint -= subSkel.jointOffset;
        // A marker without a joint is negative in the merged skeleton and still is after the
        // subtraction, so it cannot be extracted.
        VELLIM_CHECK(m.parentJoint >= 0);
        skel->markers.push_back(m);
    }

    const FloatMatrix& mf = mergedSkel->markerPairFirst;
    const FloatMatrix& ms = mergedSkel->markerPairSecond;
    const int k = subSkel.numMarkers, o = subSkel.markerOffset;
    // The actor's block is cut from the diagonal only if both matrices cover it. Three markers
    // from offset 2 need at least 5 rows and columns; otherwise the new skeleton gets no pair
    // values.
    if (k > 0 && mf.rows >= o + k && mf.cols >= o + k && ms.rows >= o + k && ms.cols >= o + k) {
        FloatMatrix f(k, k), s(k, k);
        for (int r = 0; r < k; ++r)
            for (int c = 0; c < k; ++c) {
                f(r, c) = mf(o + r, o + c);
                s(r, c) = ms(o + r, o + c);
            }
        skel->setMarkerPairMatrices(f, s);
    }

    const int jEnd = subSkel.jointOffset + subSkel.numJoints;
    auto inRange = [&](int32_t j) { return j >= subSkel.jointOffset && j < jEnd; };
    for (const Joint::limit_t& l : mergedSkel->limits) {
        // A record has no offset for limits, so the actor's limits are recognised by their joint.
        // The order among them is kept, which grids spanning consecutive limits depend on.
        if (!inRange(l.jointIndex)) continue;
        Joint::limit_t c = l;
        c.jointIndex -= subSkel.jointOffset;
        // Poly limits refer to joints of the same actor; any other reference is dropped.
        if (c.polyLowerJoint >= 0) c.polyLowerJoint = inRange(c.polyLowerJoint) ? c.polyLowerJoint - subSkel.jointOffset : -1;
        if (c.polyUpperJoint >= 0) c.polyUpperJoint = inRange(c.polyUpperJoint) ? c.polyUpperJoint - subSkel.jointOffset : -1;
        skel->limits.push_back(c);
    }

    // Histograms are addressed by proxy index, so the subset uses the same range as the proxies
    // above.
    if (mergedSkel->classifiers) skel->classifiers = mergedSkel->classifiers->subset(subSkel.proxyOffset, subSkel.numProxies);

    skel->hierarchy.assign(1, ProxyLevel());
    skel->hierarchy[0].proxies = skel->proxies;
    skel->hierarchy[0].classifiers = skel->classifiers;
    skel->hierarchy[0].origProxies = skel->origProxies;
    skel->currentLevel = 0;
    skel->name = formatString("%s-%d", mergedSkel->name.c_str(), static_cast<int>(actorId));

    // Offsets and actorName stay at their defaults, because the lists now hold this actor alone
    // and the dof names have lost their prefix.
    SubSkeleton own;
    own.numDofs = skel->getNumDofs();
    own.numJoints = skel->getNumJoints();
    own.numProxies = skel->getNumProxies();
    own.numMarkers = skel->getNumMarkers();
    own.ballJointsDof = skel->ballJointsDof;
    own.ballJoints = skel->ballJoints;
    skel->subSkeletons[actorId] = own;

    for (const GlobalOptTask& t : mergedSkel->globalOptTasks) {
        if (t.actorId != static_cast<int32_t>(actorId)) continue;
        GlobalOptTask c = t;
        for (auto& chain : c.chains)
            for (int32_t& d : chain) d -= subSkel.dofOffset;
        skel->globalOptTasks.push_back(c);
    }

    skel->finalize();
    return skel;
}

// Gets the record from a merge of this one skeleton, which also runs the checks of merge and
// extraction. If they raise, the skeleton is still unchanged, because its old records are cleared
// afterwards.
void assignActorId(const std::shared_ptr<Skeleton>& skel, uint32_t actorId) {
    VELLIM_CHECK(skel != nullptr);
    auto merged = Skeleton::merge({skel}, {actorId});
    SubSkeleton rec = merged->getSubSkeleton(actorId);
    // The skeleton's own dof names carry no prefix.
    rec.actorName.clear();
    skel->subSkeletons.clear();
    skel->subSkeletons[actorId] = rec;
    for (GlobalOptTask& t : skel->globalOptTasks) t.actorId = static_cast<int32_t>(actorId);
}

// Splits the source into its actors and hands them over by id. A source without actor records is
// refused, as it would have nothing to offer.
void transferActorHistograms(Skeleton& target, const std::shared_ptr<const Skeleton>& source) {
    VELLIM_CHECK(source != nullptr);
    const auto& otherSubskels = source->getSubSkeletons();
    VELLIM_CHECK(!otherSubskels.empty());
    std::map<uint32_t, std::shared_ptr<Skeleton>> actors;
    for (const auto& e : otherSubskels) actors[e.first] = Skeleton::extractSubSkeleton(e.first, source);
    updateMergedSkeletonHistograms(target, actors);
}

// Tests in stages, counts first and then proxies, joints, markers and limits, and stops at the
// first stage that differs. Names and dof contents are not compared, so skeletons that differ in
// those alone still count as identical.
void areSkeletonsIdentical(const Skeleton* skelA, const Skeleton* skelB, bool& identical, bool& sameClassifiers) {
    VELLIM_CHECK(skelA != nullptr && skelB != nullptr);
    const Skeleton& a = *skelA;
    const Skeleton& b = *skelB;
    // Decided before the structure, so the caller gets a valid answer even when a later stage
    // returns early. Two skeletons without classifiers agree; one with and one without do not.
    if (a.classifiers && b.classifiers)
        sameClassifiers = HistogramClassifiers::equals(a.classifiers.get(), b.classifiers.get());
    else
        sameClassifiers = !a.classifiers && !b.classifiers;

    identical = true;
    // Equal counts are what lets the loops below use one index for both skeletons.
    if (a.getNumProxies() != b.getNumProxies() || a.getNumJoints() != b.getNumJoints() ||
        a.getNumDofs() != b.getNumDofs() || a.getNumMarkers() != b.getNumMarkers() ||
        a.getNumLimits() != b.getNumLimits()) {
        identical = false;
        logNote("areSkeletonsIdentical: rejected after basic tests");
        return;
    }
    for (size_t i = 0; i < a.proxies.size(); ++i) {
        const Proxy& p = a.proxies[i];
        const Proxy& q = b.proxies[i];
        if (p.jointIndex != q.jointIndex || !within(p.position, q.position) || std::fabs(p.size - q.size) > 1e-5f)
            identical = false;
    }
    if (!identical) {
        logNote("areSkeletonsIdentical: rejected after proxies test");
        return;
    }
    for (size_t i = 0; i < a.joints.size(); ++i) {
        const Joint& p = a.joints[i];
        const Joint& q = b.joints[i];
        if (p.parent != q.parent || !within(p.offset, q.offset) || !within(p.axis, q.axis) || p.axisType != q.axisType)
            identical = false;
    }
    if (!identical) {
        logNote("areSkeletonsIdentical: rejected after joints test");
        return;
    }
    for (size_t i = 0; i < a.markers.size(); ++i)
        if (a.markers[i].parentJoint != b.markers[i].parentJoint || !within(a.markers[i].offset, b.markers[i].offset))
            identical = false;
    if (!identical) {
        logNote("areSkeletonsIdentical: rejected after markers test");
        return;
    }
    // Only the limited joint is compared, in list order. Bounds, weights and grids may differ.
    for (size_t i = 0; i < a.limits.size(); ++i)
        if (a.limits[i].jointIndex != b.limits[i].jointIndex) identical = false;
    if (!identical) logNote("areSkeletonsIdentical: rejected after limits test");
}

// A negative id searches the markers of the whole skeleton; otherwise the search is confined to
// the actor's range, clipped to the markers present.
bool Skeleton::hasARTags(int actorId) const {
    int first = 0, last = getNumMarkers();
    if (actorId >= 0) {
        const SubSkeleton& s = getSubSkeleton(static_cast<uint32_t>(actorId));
        first = std::max(0, s.markerOffset);
        last = std::min(last, s.markerOffset + s.numMarkers);
    }
    for (int i = first; i < last; ++i)
        if (markers[static_cast<size_t>(i)].name.compare(0, 5, "ARTag") == 0) return true;
    return false;
}

bool Skeleton::isBodySkeleton(int actorId) const {
    // At least 10 proxies, 10 joints and 10 dofs are needed together. A negative id judges the
    // whole skeleton, whose counts include those of its actors.
    if (actorId < 0) return getNumProxies() >= 10 && getNumJoints() >= 10 && getNumDofs() >= 10;
    const SubSkeleton& s = getSubSkeleton(static_cast<uint32_t>(actorId));
    return s.numProxies >= 10 && s.numJoints >= 10 && s.numDofs >= 10;
}

namespace {
int propMarker(const Skeleton& s, int actorId, const char* name) {
    if (actorId >= 0) {
        // Called for its check alone: an unknown id raises here before findMarker is asked.
        s.getSubSkeleton(static_cast<uint32_t>(actorId));
        return s.findMarker(name, static_cast<uint32_t>(actorId));
    }
    return s.getMarkerIndex(name);
}
} // namespace

// Reads the side from the sign of the marker's x offset. Without the marker, or with an offset of
// exactly 0, both this and hasGuitarNegativeX are false.
bool Skeleton::hasGuitarPositiveX(int actorId) const {
    const int m = propMarker(*this, actorId, "GuitarTailLeft");
    return m >= 0 && markers[static_cast<size_t>(m)].offset[0] > 0.0f;
}

bool Skeleton::hasGuitarNegativeX(int actorId) const {
    const int m = propMarker(*this, actorId, "GuitarTailLeft");
    return m >= 0 && markers[static_cast<size_t>(m)].offset[0] < 0.0f;
}

bool Skeleton::hasViolin(int actorId) const { return propMarker(*this, actorId, "ViolinBottom") >= 0; }

// The count must be exact: 51 or 53 names ending in "_bs" give false. The suffix needs at least
// one character before it, so a dof called just "_bs" does not count.
bool Skeleton::hasBlendShapes() const {
    if (dofs.size() < 52) return false;
    int count = 0;
    for (const Dof& d : dofs)
        if (d.name.size() >= 4 && d.name.compare(d.name.size() - 3, 3, "_bs") == 0) ++count;
    return count == 52;
}

bool Skeleton::hasThumbEndEffector() const { return getJointIndex("LeftHandThumbEE") >= 0; }
