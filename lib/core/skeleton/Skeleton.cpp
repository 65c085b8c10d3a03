/*
 * Implements copying, proxy and level access, and named poses for the full skeleton. Copying first
 * duplicates the members, which leaves the classifier pointers shared, and then replaces those
 * pointers with private copies. Named poses and their constraints live in two maps under the same
 * name; reads fill an output argument and return whether the name was found.
 */
#include "core/skeleton/Skeleton.h"

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"

// Starting with one level keeps currentLevel 0 a valid index, so getLevel(0) works on an empty
// skeleton.
Skeleton::Skeleton() : hierarchy(1) {}

Skeleton::Skeleton(const Skeleton& other)
    : SimpleSkeleton(other), hierarchy(other.hierarchy), currentLevel(other.currentLevel), proxies(other.proxies),
      origProxies(other.origProxies), classifiers(other.classifiers), mirrorProxies(other.mirrorProxies),
      subSkeletons(other.subSkeletons), handles(other.handles), namedPoses(other.namedPoses),
      namedPoseConstraints(other.namedPoseConstraints), streamJointNames(other.streamJointNames),
      streamJointOrientations(other.streamJointOrientations), globalOptTasks(other.globalOptTasks),
      proxyLimits(other.proxyLimits), markerPairFirst(other.markerPairFirst), markerPairSecond(other.markerPairSecond),
      fileName(other.fileName), version(other.version) {
    // Until this call both skeletons point at the same classifier objects, and changing one would
    // change the other. It has to come after the members are copied.
    deepCopyClassifiers();
}

Skeleton& Skeleton::operator=(const Skeleton& other) {
    if (this == &other) return *this;
    // The base assignment also draws the new uniqueId.
    SimpleSkeleton::operator=(other);
    hierarchy = other.hierarchy;
    currentLevel = other.currentLevel;
    proxies = other.proxies;
    origProxies = other.origProxies;
    classifiers = other.classifiers;
    mirrorProxies = other.mirrorProxies;
    subSkeletons = other.subSkeletons;
    handles = other.handles;
    namedPoses = other.namedPoses;
    namedPoseConstraints = other.namedPoseConstraints;
    streamJointNames = other.streamJointNames;
    streamJointOrientations = other.streamJointOrientations;
    globalOptTasks = other.globalOptTasks;
    proxyLimits = other.proxyLimits;
    markerPairFirst = other.markerPairFirst;
    markerPairSecond = other.markerPairSecond;
    fileName = other.fileName;
    version = other.version;
    deepCopyClassifiers();
    return *this;
}

Skeleton::~Skeleton() = default;

// Null pointers stay null. Each pointer is cloned separately, so if the skeleton and a level
// shared one object before, they hold two equal but independent ones afterwards.
void Skeleton::deepCopyClassifiers() {
    if (classifiers) classifiers = std::make_shared<HistogramClassifiers>(*classifiers);
    for (ProxyLevel& level : hierarchy)
        if (level.classifiers) level.classifiers = std::make_shared<HistogramClassifiers>(*level.classifiers);
}

void Skeleton::setProxies(const std::vector<Proxy>& newProxies, bool withOrig) {
    proxies = newProxies;
    // The original proxies are stored as x, y, z and size, in the same order as the proxies.
    // Without withOrig the earlier originals remain, and their count may then differ from the new
    // list.
    if (withOrig) {
        origProxies.resize(proxies.size());
        for (size_t k = 0; k < proxies.size(); ++k) {
            const Proxy& p = proxies[k];
            origProxies[k] = Float4{p.position[0], p.position[1], p.position[2], p.size};
        }
    }
}

// The reference points into hierarchy and is valid only until that vector is resized or replaced.
const ProxyLevel& Skeleton::getLevel(uint32_t l) const {
    VELLIM_CHECK(l < hierarchy.size());
    return hierarchy[l];
}

void Skeleton::setMarkerPairMatrices(const FloatMatrix& first, const FloatMatrix& second) {
    markerPairFirst = first;
    markerPairSecond = second;
}

bool Skeleton::getNamedPose(const std::string& poseName, std::vector<float>& pose) const {
    auto it = namedPoses.find(poseName);
    if (it == namedPoses.end()) {
        // An unknown name still yields a usable pose, with one zero per dof. A stored pose is
        // returned at its stored length, which is not compared with the dof count.
        pose.assign(dofs.size(), 0.0f);
        return false;
    }
    pose = it->second;
    return true;
}

bool Skeleton::namedPosesConstraints(const std::string& poseName, std::vector<Constraint>& constraints) const {
    auto it = namedPoseConstraints.find(poseName);
    if (it == namedPoseConstraints.end()) {
        // Clearing keeps constraints from an earlier call from being taken for this pose's.
        constraints.clear();
        return false;
    }
    constraints = it->second;
    return true;
}

void Skeleton::removeNamedPose(const std::string& poseName) {
    auto it = namedPoses.find(poseName);
    // Constraints are removed only together with a pose; those stored under a name without a pose
    // stay.
    if (it == namedPoses.end()) return;
    namedPoses.erase(it);
    namedPoseConstraints.erase(poseName);
}
