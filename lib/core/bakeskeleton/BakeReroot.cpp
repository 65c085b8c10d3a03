// Re-rooting of a reduced joint list: the re-root joint E is hung directly under
// the joint R that ends the root's complex joint, the path between them is
// reversed, and the root's complex joint moves to the mean place of E and its
// children. Afterwards parents precede children again, and joints that sit at
// their parent's place follow it directly.
#include <cmath>

#include "core/bakeskeleton/BakeInternal.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"

namespace {

// Two places are one when their squared distance is below this.
const float SAME_PLACE = 1e-6f;

bool samePlace(const Float3& a, const Float3& b) { return skelmath::squaredNorm(skelmath::sub(a, b)) < SAME_PLACE; }

// Renumbers every parent index and jointMap entry through fn.
template <typename Fn>
void renumber(std::vector<Joint>& J, std::vector<int32_t>& jointMap, Fn fn) {
    for (Joint& j : J) j.parent = fn(j.parent);
    for (int32_t& e : jointMap) e = fn(e);
}

// The joint on the path from E up to R whose parent is `of`; -1 when the walk
// reaches R or the top without meeting one.
int childOnPath(const std::vector<Joint>& J, int E, int R, int of) {
    for (int k = E; k >= 0 && k != R; k = J[static_cast<size_t>(k)].parent)
        if (J[static_cast<size_t>(k)].parent == of) return k;
    return -1;
}

} // namespace

namespace bake {

bool reroot(Work& work, BakeResult& result, const bakeSkeletonOptions& options, const Skeleton& input) {
    std::vector<Joint>& J = work.reduced;
    const int numInput = static_cast<int>(input.joints.size());
    const int chainEnd = options.rerootChainEnd - 1;
    int rerootJoint = options.rerootJoint;
    // The export root's last record may be one the bake removes (a foot's scale
    // record without motion); an earlier kept record of the same joint stands
    // at the same place and carries the same rotation.
    if (rerootJoint >= 0 && rerootJoint < numInput) {
        const int first = input.joints[static_cast<size_t>(rerootJoint)].complexJointIndex;
        int k = rerootJoint;
        while (k > first && !work.keep[static_cast<size_t>(k)]) --k;
        if (work.keep[static_cast<size_t>(k)]) rerootJoint = k;
    }
    result.rerootJoint = rerootJoint;

    // The walks below follow parents from E up to R: both joints must survive the
    // bake and R must lie above E, or the walks would leave the list.
    auto refuse = [&](const char* why) {
        logWarning("bakeSkeleton: re-rooting skipped (chain end %d, re-root joint %d): %s", chainEnd, rerootJoint, why);
        return false;
    };
    if (chainEnd < 0 || chainEnd >= numInput || rerootJoint < 0 || rerootJoint >= numInput)
        return refuse("joint index outside the skeleton");
    if (!work.keep[static_cast<size_t>(chainEnd)] || !work.keep[static_cast<size_t>(rerootJoint)])
        return refuse("the joint is removed by the bake");
    const int R = result.jointMap[static_cast<size_t>(chainEnd)];
    const int E = result.jointMap[static_cast<size_t>(rerootJoint)];
    if (E == R) return false; // the re-root joint already ends the root's complex joint
    bool above = false;
    for (int k = J[static_cast<size_t>(E)].parent; k >= 0; k = J[static_cast<size_t>(k)].parent)
        if (k == R) {
            above = true;
            break;
        }
    if (!above) return refuse("the chain end is not above the re-root joint");

    const int n = static_cast<int>(J.size());
    auto pos = [&](int k) -> Float3& { return J[static_cast<size_t>(k)].offset; };
    auto parentOf = [&](int k) -> int32_t& { return J[static_cast<size_t>(k)].parent; };

    // 1-2: absolute places, E's former children and the centre of the new top.
    std::vector<int> formerChildren;
    Float3 c{0, 0, 0};
    for (int k = 0; k < n; ++k) {
        const int p = parentOf(k);
        if (p >= 0) pos(k) = skelmath::add(pos(k), pos(p));
        if (p == E) {
            formerChildren.push_back(k);
            c = skelmath::add(c, pos(k));
        }
    }
    c = skelmath::scale(skelmath::add(c, pos(E)), 1.0f / static_cast<float>(formerChildren.size() + 1));

    // After the reversal each joint of the path carries the frame its parent on
    // the path had, R carries E's frame and the path's old first joint t carries
    // R's. Attachments follow the frames, not the joint records.
    std::vector<int> path; // E, E's parent, ..., t
    for (int k = E; k >= 0 && k != R; k = parentOf(k)) path.push_back(k);
    std::vector<int32_t> frameCarrier(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) frameCarrier[static_cast<size_t>(k)] = k;
    frameCarrier[static_cast<size_t>(E)] = R;
    for (size_t q = 1; q < path.size(); ++q) frameCarrier[static_cast<size_t>(path[q])] = path[q - 1];
    frameCarrier[static_cast<size_t>(R)] = path.back();
    work.attachMap = result.jointMap;
    for (int32_t& e : work.attachMap)
        if (e >= 0) e = frameCarrier[static_cast<size_t>(e)];

    // 3: the joints of the reversed path turn the other way.
    for (int k = E; k >= 0 && k != R; k = parentOf(k)) {
        Joint& j = J[static_cast<size_t>(k)];
        j.setAxis(Float3{-j.axis[0], -j.axis[1], -j.axis[2]});
    }

    // 4: R's other children go to the bottom of the path.
    const int t = childOnPath(J, E, R, R);
    std::vector<int> rootChildren;
    for (int k = 0; k < n; ++k)
        if (k != t && parentOf(k) == R) {
            parentOf(k) = t;
            rootChildren.push_back(k);
        }

    // 5: reverse the path one joint at a time.
    for (int guard = 0; guard <= n; ++guard) {
        const int f = childOnPath(J, E, R, R);
        if (f == E) {
            parentOf(E) = R;
            break;
        }
        const int g = f >= 0 ? childOnPath(J, E, R, f) : -1;
        if (g < 0) break;
        parentOf(g) = R;
        parentOf(f) = g;
        work.movedNames.insert(J[static_cast<size_t>(g)].name);
        work.movedNames.insert(J[static_cast<size_t>(f)].name);
    }

    // 6.
    for (int k : formerChildren) parentOf(k) = R;

    // Side branches of the joints between R and E follow the frames too: each
    // hangs from the path joint that now carries its parent's frame, as R's and
    // E's other children do after steps 4 and 6.
    // R's former children, hung under t in step 4, already have theirs.
    std::vector<char> settled(static_cast<size_t>(n), 0);
    for (int k : path) settled[static_cast<size_t>(k)] = 1;
    for (int k : rootChildren) settled[static_cast<size_t>(k)] = 2;
    for (int k = 0; k < n; ++k) {
        const int p = parentOf(k);
        if (settled[static_cast<size_t>(k)] || p < 0 || settled[static_cast<size_t>(p)] != 1) continue;
        parentOf(k) = frameCarrier[static_cast<size_t>(p)];
    }

    // 7: parents before children. Each swap moves one misplaced parent in
    // front; the bound only guards against a broken tree.
    std::vector<int32_t>& jointMap = result.jointMap;
    for (long guard = 0;; ++guard) {
        VELLIM_CHECK(guard <= static_cast<long>(n) * n + 1);
        int k = 0;
        while (k < n && parentOf(k) < k) ++k;
        if (k == n) break;
        const int p = parentOf(k);
        VELLIM_CHECK(p != k && p < n);
        auto swapped = [k, p](int32_t i) { return i == k ? p : (i == p ? k : i); };
        renumber(J, jointMap, swapped);
        for (int32_t& e : work.attachMap) e = swapped(e);
        std::swap(J[static_cast<size_t>(k)], J[static_cast<size_t>(p)]);
    }

    // 8: a joint at its parent's place moves directly behind the parent. A parent
    // whose next joint already is such a child keeps it there; otherwise two
    // coincident children would push each other back and forth for ever.
    for (bool moved = true; moved;) {
        moved = false;
        for (int j = n - 1; j >= 0; --j) {
            const int p = parentOf(j);
            if (p < 0 || j - p <= 1 || !samePlace(pos(j), pos(p))) continue;
            if (parentOf(p + 1) == p && samePlace(pos(p + 1), pos(p))) continue;
            Joint record = std::move(J[static_cast<size_t>(j)]);
            for (int k = j; k > p + 1; --k) J[static_cast<size_t>(k)] = std::move(J[static_cast<size_t>(k - 1)]);
            J[static_cast<size_t>(p + 1)] = std::move(record);
            auto shift = [p, j](int32_t i) { return (i > p && i < j) ? i + 1 : (i == j ? p + 1 : i); };
            for (int k = p + 1; k < n; ++k) parentOf(k) = shift(parentOf(k));
            for (int32_t& e : jointMap) e = shift(e);
            for (int32_t& e : work.attachMap) e = shift(e);
            moved = true;
        }
    }

    // 9: a child away from its parent's place hangs from the end of the stack of
    // joints at that place. Only a stack of p's own descendants that carry no
    // dofs can take it: hung below a joint that moves, or below a sibling that
    // merely sits at the same place, the child would move differently.
    for (int j = n - 1; j >= 0; --j) {
        const int p = parentOf(j);
        if (p < 0 || samePlace(pos(j), pos(p))) continue;
        int last = p;
        while (last + 1 < n && parentOf(last + 1) == last && samePlace(pos(last + 1), pos(p)) &&
               J[static_cast<size_t>(last + 1)].influences.empty())
            ++last;
        if (last != p && last < j) parentOf(j) = last;
    }

    // 10: the root's complex joint sits at the centre of the new top.
    for (int k = 0; k < n && J[static_cast<size_t>(k)].complexJointIndex == 0; ++k) pos(k) = c;

    // 11: back to offsets from the parent.
    for (int k = n - 1; k >= 0; --k) {
        const int p = parentOf(k);
        if (p >= 0) pos(k) = skelmath::sub(pos(k), pos(p));
    }
    return true;
}

} // namespace bake
