#pragma once
// The plain records a skeleton holds besides its joints.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/skeleton/SkeletonTypes.h"

class HistogramClassifiers;

struct Dof {
    enum Flags : uint8_t { ENABLED = 1, SHARED = 2, VIRTUAL = 4, BASIC = 8 };

    std::string name = "dof";
    float value = 1.0f;
    uint8_t flags = ENABLED;
    int32_t virtualSource = -1;

    bool isEnabled() const { return (flags & ENABLED) != 0; }
    bool isShared() const { return (flags & SHARED) != 0; }
    bool isVirtual() const { return (flags & VIRTUAL) != 0; }
    bool isBasic() const { return (flags & BASIC) != 0; }
};

// A marker fixed to a joint.
struct SkeletonMarker {
    std::string name;
    Float3 offset{0, 0, 0};
    int32_t parentJoint = -1;
    bool locked = false;
    float weight = 1.0f;
    Float3 color{0, 0, 0};
};

// A Gaussian blob attached to a joint.
struct Proxy {
    Float3 position{0, 0, 0};
    float size = 0.0f;
    int32_t jointIndex = 0;
    bool locked = false;
    std::string name = "blob";
    int16_t label = -2;

    int32_t getJointIndex() const { return jointIndex; }
    int32_t getParent() const { return jointIndex; }
    // Body-part label of the proxy from its name, computed once and cached.
    int16_t getBodyPartLabel();
};

struct ProxyLevel {
    std::vector<Proxy> proxies;
    std::shared_ptr<HistogramClassifiers> classifiers;
    std::vector<Float4> origProxies;
};

// The ranges of one actor inside a merged skeleton.
struct SubSkeleton {
    int32_t dofOffset = 0;
    int32_t numDofs = 0;
    int32_t jointOffset = 0;
    int32_t numJoints = 0;
    int32_t proxyOffset = 0;
    int32_t numProxies = 0;
    int32_t markerOffset = 0;
    int32_t numMarkers = 0;
    std::vector<Int3> ballJointsDof;
    std::vector<Int3> ballJoints;
    // Name of the actor's own skeleton, the prefix of its dof names ("<name>.")
    // in the merged skeleton; empty for a skeleton that holds only itself.
    std::string actorName;
};

struct Handle {
    int32_t jointIndex = -1;
    Float3 position{0, 0, 0};
    Float4 orientation{0, 0, 0, 1};
    int32_t tag = 0;
};

struct GlobalOptTask {
    std::string name;
    int32_t actorId = -1;
    std::vector<std::vector<int32_t>> chains;
    std::vector<float> poses;
    std::vector<std::array<uint32_t, 3>> triples;
};
