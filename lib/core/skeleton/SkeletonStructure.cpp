// Derived tables of a skeleton and the edits of its joint list.
#include <cstring>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"

namespace {

// A name shorter than the prefix does not match, because compare from position 0 clips the range
// to the name's length. finalize assigns such joints no complexJointIndex and no ball joint slot.
bool skippedInAnalysis(const Joint& j) {
    return j.type == 'v' || j.name.compare(0, 7, "__proxy") == 0 || j.name.compare(0, 8, "__marker") == 0;
}

float squaredLength(const Float3& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

void addTo(Float3& a, const Float3& b) {
    a[0] += b[0];
    a[1] += b[1];
    a[2] += b[2];
}

} // namespace

// Works in two passes. The forward pass groups joints into complex joints and collects x/y/z
// triples; the backward pass relies on the finished rotation counts to pick the Euler triples. The
// tables hold plain indices and are sized by the joint and dof lists, so they match those lists
// only until the next edit.
void Skeleton::finalize() {
    const int n = static_cast<int>(joints.size());
    const int m = static_cast<int>(dofs.size());

    isDofBallJoint.assign(static_cast<size_t>(m), 0);
    ballJoints.clear();
    ballJointsDof.clear();
    eulerJoints.clear();
    eulerJointTriples.clear();
    isJointEuler.assign(static_cast<size_t>(n), 0);

    // Counts children of every type, including those the main loop skips. A joint with one
    // ordinary child and one marker child therefore counts as a branch, and the ordinary child
    // starts a new complex joint.
    std::vector<int> childCount(static_cast<size_t>(n), 0);
    for (const Joint& j : joints)
        if (j.parent >= 0 && j.parent < n) ++childCount[static_cast<size_t>(j.parent)];

    // Slots 0, 1 and 2 belong to the axes x, y and z, so a finished triple is ordered by axis and
    // not by position in the joint list.
    Int3 pendingJoints{-1, -1, -1};
    Int3 pendingDofs{-1, -1, -1};
    bool pending = false;
    int rotationCounter = 0;
    int translationCounter = 0;

    // Stores the collected triple if all three axes are filled. Otherwise it takes back the flags
    // set early in the main loop: a joint with just x and y rotations ends with both dofs marked
    // 0.
    auto closePending = [&]() {
        if (!pending) return;
        bool complete = true;
        for (int s = 0; s < 3; ++s)
            if (pendingJoints[s] < 0 || pendingJoints[s] >= n) complete = false;
        if (complete) {
            ballJoints.push_back(pendingJoints);
            ballJointsDof.push_back(pendingDofs);
        } else {
            for (int s = 0; s < 3; ++s)
                if (pendingDofs[s] >= 0 && pendingDofs[s] < m) isDofBallJoint[static_cast<size_t>(pendingDofs[s])] = 0;
        }
        pendingJoints = Int3{-1, -1, -1};
        pendingDofs = Int3{-1, -1, -1};
        pending = false;
    };

    for (int k = 0; k < n; ++k) {
        Joint& J = joints[static_cast<size_t>(k)];
        if (skippedInAnalysis(J)) continue;
        // Parents come first; a parent index that breaks this order is treated as a root.
        const int p = (J.parent >= 0 && J.parent < k) ? J.parent : -1;
        // Kept squared, so the limits below are squares too: 1e-6 stands for an offset length of
        // 0.001 and 2500 for a length of 50.
        const float offset2 = squaredLength(J.offset);

        // A root starts a complex joint, and so does a child of a branching joint, a joint with a
        // noticeable offset and a different base name, a very long offset, or a fourth rotation or
        // translation. An offset of (0, 60, 0) gives 3600 > 2500 and splits even when the names
        // agree.
        bool startsNew = p == -1;
        if (!startsNew) {
            const Joint& P = joints[static_cast<size_t>(p)];
            startsNew = childCount[static_cast<size_t>(p)] >= 2 ||
                        (offset2 > 1e-6f && dofNameToJointName(P.name) != dofNameToJointName(J.name)) ||
                        offset2 > 2500.0f || (J.type == 'r' && rotationCounter == 3) ||
                        (J.type == 't' && translationCounter == 3);
        }

        if (startsNew) {
            // The previous triple has to be closed before this joint writes its own slot further
            // down, or axes of two complex joints would mix.
            closePending();
            J.complexJointIndex = k;
            rotationCounter = J.type == 'r' ? 1 : 0;
            translationCounter = J.type == 'r' ? 0 : 1;
            J.complexRotationCount = rotationCounter;
            J.complexJointCount = 1;
        } else {
            const Joint& P = joints[static_cast<size_t>(p)];
            const int c = P.complexJointIndex;
            // Must be set before forChain runs: the walk begins at J itself and stops at the first
            // joint whose index differs from c.
            J.complexJointIndex = c;
            // Copied before the walks, which overwrite these counts in P as well. Reading them
            // from P inside the walk would raise the count again for each ancestor above P.
            const int parentRotations = P.complexRotationCount;
            const int parentCount = P.complexJointCount;
            // Walks J and its ancestors that belong to complex joint c.
            auto forChain = [&](auto&& fn) {
                int a = k;
                while (a >= 0 && joints[static_cast<size_t>(a)].complexJointIndex == c) {
                    fn(joints[static_cast<size_t>(a)]);
                    const int up = joints[static_cast<size_t>(a)].parent;
                    // Accepting just smaller parent indices makes the walk end even if the parent
                    // links are out of order.
                    a = (up >= 0 && up < a) ? up : -1;
                }
            };
            if (J.type == 'r') {
                ++rotationCounter;
                // The new total goes to J and its ancestors in the group. For a chain of x, y and
                // z rotations the counts grow 1, 2, 3, and after the third joint all three hold 3.
                forChain([&](Joint& x) { x.complexRotationCount = parentRotations + 1; });
            } else {
                if (J.type == 't') ++translationCounter;
                J.complexRotationCount = parentRotations;
            }
            forChain([&](Joint& x) { x.complexJointCount = parentCount + 1; });
        }

        // Joints driven by several dofs, or by none, cannot fill an axis slot. 'x', 'y' and 'z'
        // are consecutive characters, so 'z' - 'x' gives slot 2.
        if (J.influences.size() == 1) {
            const int axis = J.axisType;
            if (axis == 'x' || axis == 'y' || axis == 'z') {
                const int slot = axis - 'x';
                const int dof = J.influences[0].dof;
                pendingJoints[slot] = k;
                pendingDofs[slot] = dof;
                if (dof >= 0 && dof < m) isDofBallJoint[static_cast<size_t>(dof)] = 1;
                pending = true;
            } else if (axis != '-') {
                J.axisType = '-';
            }
        }
    }
    // The last complex joint has no successor whose start would close it.
    closePending();

    // Going backwards, the first joint met with a new index is the last one of its complex joint.
    // That joint k goes into eulerJoints, and the entry at the same position in eulerJointTriples
    // holds its three rotations in ascending order.
    int previous = -1;
    for (int k = n - 1; k >= 0; --k) {
        const Joint& J = joints[static_cast<size_t>(k)];
        if (skippedInAnalysis(J)) continue;
        const int c = J.complexJointIndex;
        if (c == previous) continue;
        previous = c;
        if (c < 0 || c > k || joints[static_cast<size_t>(c)].complexRotationCount != 3) continue;
        Int3 triple{-1, -1, -1};
        int found = 0;
        for (int i = c; i <= k; ++i) {
            if (joints[static_cast<size_t>(i)].type != 'r') continue;
            // A fourth rotation in the range is reported and left out; the first three still form
            // the triple.
            if (found == 3) {
                logWarning("Found complex joint with more than 3 rotations!");
                break;
            }
            triple[found++] = i;
        }
        if (found != 3) continue;
        for (int s = 0; s < 3; ++s) isJointEuler[static_cast<size_t>(triple[s])] = 1;
        eulerJoints.push_back(k);
        eulerJointTriples.push_back(triple);
    }

    virtualDofs.clear();
    for (int d = 0; d < m; ++d)
        if (dofs[static_cast<size_t>(d)].isVirtual()) virtualDofs.emplace_back(d, dofs[static_cast<size_t>(d)].virtualSource);
}

// Indices above "after" move up by one and the others stay: with after = 4, joint 4 remains 4 and
// joint 5 becomes 6. With after = -1 each existing joint moves up.
void Skeleton::insertJoint(const Joint& joint, int after) {
    SimpleSkeleton::insertJoint(joint, after);
    auto r = [after](int32_t i) { return i > after ? i + 1 : i; };
    auto rOpt = [&](int32_t& i) {
        if (i >= 0) i = r(i);
    };

    for (Joint::limit_t& l : limits) {
        l.jointIndex = r(l.jointIndex);
        rOpt(l.polyLowerJoint);
        rOpt(l.polyUpperJoint);
    }
    for (Proxy& p : proxies) p.jointIndex = r(p.jointIndex);
    for (ProxyLevel& level : hierarchy)
        for (Proxy& p : level.proxies) p.jointIndex = r(p.jointIndex);
    for (SkeletonMarker& mk : markers) mk.parentJoint = r(mk.parentJoint);
    rOpt(exportRoot);
    for (Handle& h : handles) rOpt(h.jointIndex);
    for (auto& entry : namedPoseConstraints)
        for (Constraint& c : entry.second) {
            rOpt(c.originJoint);
            rOpt(c.targetJoint);
        }
    for (auto& entry : subSkeletons) {
        SubSkeleton& s = entry.second;
        // Inserting after the last joint of a range still extends that range. With offset 5 and 10
        // joints, after = 14 gives 11 joints, while after = 4 leaves 10 joints and moves the
        // offset to 6.
        const bool contains = after >= 0 ? (after >= s.jointOffset && after < s.jointOffset + s.numJoints)
                                         : s.jointOffset == 0;
        if (contains)
            ++s.numJoints;
        else if (s.jointOffset > after)
            ++s.jointOffset;
        for (Int3& t : s.ballJoints)
            for (int32_t& i : t) rOpt(i);
    }
}

void Skeleton::removeJoint(int index) {
    VELLIM_CHECK(index >= 0 && index < (int)joints.size());
    for (size_t n = 0; n < limits.size(); ++n) VELLIM_CHECK(limits[n].jointIndex < (int)joints.size());

    // Both values are read before the erase destroys the joint. With index 5 and parent 3, remap
    // turns 5 into 3, 7 into 6 and leaves 2 alone.
    const int P = joints[static_cast<size_t>(index)].parent;
    const Float3 O = joints[static_cast<size_t>(index)].offset;
    // A reference to the removed joint moves to its parent; later ones move down.
    auto remap = [index, P](int32_t i) { return i == index ? P : (i > index ? i - 1 : i); };

    joints.erase(joints.begin() + index);
    for (size_t j = static_cast<size_t>(index); j < joints.size(); ++j) {
        Joint& J = joints[j];
        // The joints have already moved down, but their parent fields still use the old numbering,
        // so they are compared with the old index.
        if (J.parent == index) {
            J.parent = P;
            // The children keep their place: their offsets now start at the parent.
            addTo(J.offset, O);
        } else if (J.parent > index) {
            --J.parent;
        }
    }

    // Runs from the back so that an erase does not shift entries still to be visited. A limit on
    // the removed joint is dropped, whereas one that merely refers to it through a poly joint is
    // redirected to the parent.
    for (size_t n = limits.size(); n-- > 0;) {
        Joint::limit_t& l = limits[n];
        if (l.jointIndex == index) {
            limits.erase(limits.begin() + static_cast<long>(n));
            continue;
        }
        if (l.jointIndex > index) --l.jointIndex;
        if (l.polyLowerJoint >= 0) l.polyLowerJoint = remap(l.polyLowerJoint);
        if (l.polyUpperJoint >= 0) l.polyUpperJoint = remap(l.polyUpperJoint);
        VELLIM_CHECK(limits[n].jointIndex < (int)joints.size());
    }

    for (size_t n = proxies.size(); n-- > 0;) {
        Proxy& p = proxies[n];
        if (p.jointIndex == index) {
            p.jointIndex = P;
            addTo(p.position, O);
        } else if (p.jointIndex > index) {
            --p.jointIndex;
        }
        VELLIM_CHECK(proxies[n].getJointIndex() < (int)joints.size());
    }
    // The levels hold their own copies of the proxies, so they need the same correction as the
    // working list.
    for (ProxyLevel& l : hierarchy) {
        for (size_t n = l.proxies.size(); n-- > 0;) {
            Proxy& p = l.proxies[n];
            if (p.jointIndex == index) {
                p.jointIndex = P;
                addTo(p.position, O);
            } else if (p.jointIndex > index) {
                --p.jointIndex;
            }
            VELLIM_CHECK(l.proxies[n].getJointIndex() < (int)joints.size());
        }
    }

    for (auto& entry : namedPoseConstraints) {
        for (Constraint& c : entry.second) {
            // The offsets are adjusted before the remap. Afterwards the joint that used to be
            // index + 1 carries the number index and would wrongly pass this test.
            if (c.originJoint == index) addTo(c.originOffset, O);
            if (c.targetJoint == index) addTo(c.targetOffset, O);
            if (c.originJoint >= 0) c.originJoint = remap(c.originJoint);
            if (c.targetJoint >= 0) c.targetJoint = remap(c.targetJoint);
            VELLIM_CHECK(c.originJoint < (int)joints.size());
            VELLIM_CHECK(c.targetJoint < (int)joints.size());
        }
    }

    for (size_t n = markers.size(); n-- > 0;) {
        SkeletonMarker& mk = markers[n];
        if (mk.parentJoint == index)
            mk.parentJoint = P;
        else if (mk.parentJoint > index)
            --mk.parentJoint;
        VELLIM_CHECK(markers[n].parentJoint < (int)joints.size());
    }

    if (exportRoot >= 0) exportRoot = remap(exportRoot);

    for (Handle& h : handles) {
        if (h.jointIndex == index) addTo(h.position, O);
        if (h.jointIndex >= 0) h.jointIndex = remap(h.jointIndex);
    }

    for (auto& entry : subSkeletons) {
        SubSkeleton& s = entry.second;
        if (index >= s.jointOffset && index < s.jointOffset + s.numJoints)
            --s.numJoints;
        else if (s.jointOffset > index)
            --s.jointOffset;
        // A ball joint that lost one of its joints no longer exists.
        for (size_t b = s.ballJoints.size(); b-- > 0;) {
            // ballJointsDof runs parallel to ballJoints, so the entry at the same position goes
            // too, provided that list is long enough.
            Int3& t = s.ballJoints[b];
            if (t[0] == index || t[1] == index || t[2] == index) {
                s.ballJoints.erase(s.ballJoints.begin() + static_cast<long>(b));
                if (b < s.ballJointsDof.size()) s.ballJointsDof.erase(s.ballJointsDof.begin() + static_cast<long>(b));
                continue;
            }
            for (int32_t& i : t)
                if (i > index) --i;
        }
    }
}

void Skeleton::selectProxyLevel(uint32_t l) {
    VELLIM_CHECK(l < hierarchy.size());
    // Writes the working lists back to their level first, so edits made to them survive a switch.
    // Selecting the current level again stores and reloads the same data.
    if (currentLevel < hierarchy.size()) {
        ProxyLevel& current = hierarchy[currentLevel];
        current.proxies = proxies;
        current.classifiers = classifiers;
        current.origProxies = origProxies;
    }
    const ProxyLevel& next = hierarchy[l];
    proxies = next.proxies;
    classifiers = next.classifiers;
    origProxies = next.origProxies;
    currentLevel = l;
}

void Skeleton::resetProxiesToOrig() {
    // The two lists are paired by position, so differing lengths change nothing. Position and size
    // are restored; the joint index of a proxy is kept.
    if (origProxies.empty() || origProxies.size() != proxies.size()) return;
    for (size_t k = 0; k < proxies.size(); ++k) {
        proxies[k].position = Float3{origProxies[k][0], origProxies[k][1], origProxies[k][2]};
        proxies[k].size = origProxies[k][3];
    }
}
