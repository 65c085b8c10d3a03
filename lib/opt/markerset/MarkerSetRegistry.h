#pragma once
// Recognition data of rigid marker sets. From the mean distance and the
// tolerance of every marker pair, an entry holds the order in which to
// identify the markers (starting with the pair whose distance is least
// ambiguous among all pairs) and the distance constraints between identified
// markers, each between two positions of that order.
//
// Matrices are n x n (n = the distance matrix's row count); a negative
// tolerance marks a pair without a measured distance. Every constraint's
// tolerance is at least a tenth of its distance. Markers that no measured pair
// connects to the first pair stay at -1 in the order.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/skeleton/SkeletonTypes.h"

struct DistanceConstraint {
    float distance = 0.0f;
    float tolerance = 0.0f;
    int32_t first = 0;  // position in the order
    int32_t second = 0; // position in the order, above first
};

struct MarkerSetEntry {
    std::vector<DistanceConstraint> constraints;
    std::vector<int32_t> order;
};

class markerSetRegistry {
public:
    // Largest marker set: the ambiguity of every pair is measured against
    // every other pair, which grows with the fourth power of the count.
    static constexpr int32_t MAX_MARKERS = 128;

    // Adds the entry for id; an id already present is kept (with a warning).
    // Matrices of different or non-square sizes, sets above MAX_MARKERS and sets
    // without a measured pair leave an empty entry (order all -1) and a warning.
    void addMarkerSet(int32_t id, const FloatMatrix& distances, const FloatMatrix& tolerances);
    void clear() { entries.clear(); }
    // Share of the interval [lo1, hi1] that [lo2, hi2] covers, as the
    // ambiguity of a pair counts it: strict comparisons, so identical
    // intervals count 0 for each other and a nested one counts 1.
    static float coveredShare(float lo1, float hi1, float lo2, float hi2);
    // Null when id is not registered.
    const MarkerSetEntry* getEntry(int32_t id) const;

    std::map<int32_t, MarkerSetEntry> entries;
};
