/*
 * Turns the pairwise distances of a marker set into an identification order and a list of distance
 * constraints. Each measured pair is scored by how far the distance intervals of the other pairs
 * overlap its own, and the lowest score seeds the order. The set then grows by one marker at a
 * time, through the least ambiguous pair that touches it. getEntry hands out pointers into the
 * map, which stay valid as long as the entry remains there.
 */
#include "opt/markerset/MarkerSetRegistry.h"

#include <algorithm>

#include "core/misc/log.h"

namespace {

struct MarkerPair {
    int32_t i;
    int32_t j;
    float ambiguity;
};

} // namespace

// For [0, 10], the interval [-2, 4] covers 0.4, [2, 4] covers 0.2, [5, 12] covers 0.5 and [-1, 11]
// covers 1. A first interval of zero width meets neither dividing condition, so w is not zero
// where it divides.
float markerSetRegistry::coveredShare(float lo1, float hi1, float lo2, float hi2) {
    const float w = hi1 - lo1;
    if (hi2 > lo1 && hi1 > hi2) return lo1 > lo2 ? (hi2 - lo1) / w : (hi2 - lo2) / w;
    if (lo2 > lo1 && hi1 > lo2) return (hi1 - lo2) / w;
    if (lo1 > lo2 && hi2 > hi1) return 1.0f;
    return 0.0f;
}

const MarkerSetEntry* markerSetRegistry::getEntry(int32_t id) const {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
}

void markerSetRegistry::addMarkerSet(int32_t id, const FloatMatrix& D, const FloatMatrix& T) {
    if (entries.count(id)) {
        logWarning("marker set id %d already exists", id);
        return;
    }
    const int32_t n = D.rows;
    if (n < 0 || D.cols != n || T.rows != n || T.cols != n ||
        D.data.size() != size_t(n) * size_t(n) || T.data.size() != D.data.size()) {
        logWarning("marker set %d: distance matrix %d x %d and tolerance matrix %d x %d are not square matrices of one "
                   "size; the set stays empty",
                   id, D.rows, D.cols, T.rows, T.cols);
        // The id is registered all the same: getEntry then returns an empty entry instead of null,
        // and a later add of this id is refused.
        entries[id] = MarkerSetEntry();
        return;
    }
    // At the limit of 128 markers there are 8128 pairs, so the scoring below compares about 66
    // million times.
    if (n > MAX_MARKERS) {
        logWarning("marker set %d: %d markers are more than the %d a set may hold; the set stays empty", id, n,
                   MAX_MARKERS);
        entries[id].order.assign(size_t(n), -1);
        return;
    }

    std::vector<MarkerPair> pairs;
    // Pairs come from the upper triangle alone, each once with i < j. Constraints added later may
    // read the lower triangle too, so both matrices have to be symmetric.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            if (T(i, j) >= 0.0f) pairs.push_back(MarkerPair{i, j, 0.0f});
    for (MarkerPair& p : pairs) {
        const float lo1 = D(p.i, p.j) - T(p.i, p.j), hi1 = D(p.i, p.j) + T(p.i, p.j);
        float a = 0.0f;
        for (const MarkerPair& o : pairs) {
            if (&o == &p) continue;
            a += coveredShare(lo1, hi1, D(o.i, o.j) - T(o.i, o.j), D(o.i, o.j) + T(o.i, o.j));
        }
        p.ambiguity = a;
    }
    // Stable, so pairs of equal ambiguity keep their (i, j) order and the same input gives the
    // same marker order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const MarkerPair& a, const MarkerPair& b) { return a.ambiguity < b.ambiguity; });

    MarkerSetEntry& entry = entries[id];
    entry.order.assign(size_t(n), -1);
    if (pairs.empty()) {
        logWarning("marker set %d: no marker pair has a measured distance; the set stays empty", id);
        return;
    }

    // Inverse of entry.order: marker to position, -1 while not placed.
    std::vector<int32_t> position(size_t(n), -1);
    std::vector<uint8_t> used(size_t(n) * size_t(n), 0);
    auto markUsed = [&](int32_t i, int32_t j) { used[size_t(i) * n + j] = used[size_t(j) * n + i] = 1; };
    auto constraint = [&](int32_t i, int32_t j, int32_t a, int32_t b) {
        // A distance of 200 with a tolerance of 5 gets 20 here. The ambiguity scores above used
        // the unwidened tolerance.
        entry.constraints.push_back(
            DistanceConstraint{D(i, j), std::max(T(i, j), 0.1f * D(i, j)), std::min(a, b), std::max(a, b)});
        markUsed(i, j);
    };

    const MarkerPair first = pairs.front();
    pairs.erase(pairs.begin());
    constraint(first.i, first.j, 0, 1);
    entry.order[0] = first.i;
    entry.order[1] = first.j;
    position[size_t(first.i)] = 0;
    position[size_t(first.j)] = 1;
    int32_t placed = 2;

    while (!pairs.empty()) {
        bool linked = false;
        for (auto it = pairs.begin(); it != pairs.end();) {
            const bool pi = position[size_t(it->i)] >= 0, pj = position[size_t(it->j)] >= 0;
            if (pi && pj) {
                // Both markers are placed, and the loop at the end of the round has already given
                // them their constraint.
                it = pairs.erase(it);
                continue;
            }
            if (!pi && !pj) {
                ++it;
                continue;
            }
            const int32_t fresh = pi ? it->j : it->i;
            entry.order[size_t(placed)] = fresh;
            position[size_t(fresh)] = placed;
            ++placed;
            constraint(it->i, it->j, position[size_t(it->i)], position[size_t(it->j)]);
            pairs.erase(it);
            linked = true;
            break;
        }
        // The pairs left connect none of the placed markers: the rest of the
        // set cannot be reached.
        if (!linked) break;
        // Ties the new marker to the other placed ones; used skips the linking pair, which already
        // has its constraint.
        for (int32_t a = 0; a < placed; ++a)
            for (int32_t b = a + 1; b < placed; ++b) {
                const int32_t i = entry.order[size_t(a)], j = entry.order[size_t(b)];
                if (!used[size_t(i) * n + j]) constraint(i, j, a, b);
            }
    }
}
