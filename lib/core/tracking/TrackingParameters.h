#pragma once
// Every setting of a tracking run, and its key=value text form.
//
// 53 scalar fields are bound to text keys through trackingParameterMap. The
// same text form serves tracking parameter files, the presets kept in the
// settings store ("tracking/livePreset_0" ...) and the parameter dump in the
// log. Written files hold one "key=value" line per key in ascending byte
// order of the keys; floats keep two decimals.
//
// Reading: lines are split at '=', blanks and line ends; a piece that begins
// with '#' or "//" ends the line. Numbers read like a C stream read: leading
// blanks are skipped and the number stops at the first character that does
// not belong to it ("12abc" reads 12). A value that does not start with a
// number, or lies outside the field's range, is refused with a warning and
// the field keeps its value.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/misc/Rational.h"

class Skeleton;
class SkeletonState;
class VellimOStream;

// The image-energy block of the tracking parameters.
struct gaussOptParameters {
    gaussOptParameters();

    float pruningThreshold;
    float textureThreshold;
    float pixelResolution;
    float colorRelativeWeight;
    float bodyPartRelativeWeight;
    float markerRelativeWeight;
    float feetWeight;
    bool useSilhouettes;
    bool useDynamicLighting;
    bool useSigmoidEnergy;
    bool usePreciseMode;
    bool useBackgroundSubtraction;
    bool useNegativeBlobs;
    bool useNegativeEnergyPruning;
    bool useImplicitNegativeEnergy;
    float negativeEnergyWeight;
};

// An IMU fixed to a joint of an actor.
struct imuAttachment {
    uint64_t imuId = 0;
    int32_t actorId = 0;
    float weight = 0;
    float positionWeight = 0;
    float speedWeight = 0;
    std::string jointName;
    std::string stopJointName;
    std::array<float, 4> rotationOffset{0, 0, 0, 1}; // unit quaternion x, y, z, w
};

// One actor of a run: its skeleton (shared) and starting dof values (owned).
struct trackingSkeletonEntry {
    int32_t actorId = 0;
    std::shared_ptr<Skeleton> skeleton;
    std::vector<float> dofValues;
};

class trackingParameterMap;

class trackingParameters {
public:
    trackingParameters();

    gaussOptParameters goParams;
    float limitWeight = 1.0f;
    float smoothnessWeight = 0.0f;
    float floorWeight = 1.0f;
    float markerWeight = 1.0f;
    int32_t resolution = 0;
    int32_t minIterations = 30;
    int32_t maxIterations = 500;
    float convergence = 0.0f;
    float maximumMovementSpeed = 10.0f;
    int32_t failureRecoveryMode = 4;
    bool useColorModelUpdating = false;
    bool useInt8AI = true;
    int32_t polyOrder = 0;
    float intervalMultiplier = 1.0f;
    bool useARTags = false;
    int32_t numAiTasksPerActor = -2;
    float solveFractionOfFrame = 0.9f;
    float faceBBoxFilterFactor = 0.95f;
    int32_t multisampling = 1;
    bool liveFilterIsFilterOn = true;
    float liveFilterMinCutoff = 1.0f;
    float liveFilterBeta = 3.0f;
    float liveFilterDCutoff = 4.0f;
    int32_t liveFilterFloorContactMode = 1;
    bool liveFilteringDofs = false;
    bool offlineFilterIsFilterOn = true;
    float offlineFilterButterworthCutoffFrequency = 5.0f;
    int32_t offlineFilterFloorContactMode = 1;
    float offlineFilterAdaptiveMinCutoffFreq = 1.0f;
    float offlineFilterAdaptiveMaxCutoffFreq = 10.0f;
    float offlineFilterAdaptiveBeta = 1.5f;
    float offlineFilterAdaptiveDCutoff = 2.0f;
    std::unordered_set<uint64_t> trackedIds;
    std::vector<imuAttachment> imuAttachments;
    std::map<uint64_t, int32_t> deviceActors;
    std::map<uint64_t, std::shared_ptr<SkeletonState>> deviceStates;
    bool glovesDriveWrists = true;
    std::vector<trackingSkeletonEntry> trackingSkeletons;
    Rational maximumTrackingFramerate{250, 1};
    std::map<int32_t, std::vector<float>> actorPoses;
    bool forge1IsRefinement = false;
    float forge1RefinementWeight = 0.0f;
    bool forge1UseCuda = true;
    int32_t forge1Scale = 0;
    std::string debugDirectory;

    // Applies the values to the record the key table is bound to, in ascending
    // key order. Unknown keys and values that do not read are skipped with a
    // warning; a rational with more than two parts fails the check.
    static void readFromFile(const trackingParameterMap& map, const std::map<std::string, std::string>& values);
    // One line per key through the stream's printf.
    static void writeToFile(const trackingParameters& params, VellimOStream& out);
    // The same lines as note-level log lines.
    static void print(const trackingParameters& params);
    // Whitespace-separated key=value tokens; a later key wins.
    static std::map<std::string, std::string> readLine(const std::string& text);
    // The defaults with a parameter file or a preset text applied. Malformed
    // input throws before any value is applied.
    static trackingParameters loadFromFile(const std::string& path);
    static trackingParameters loadFromString(const std::string& text);
};

// Binds each key to one field of one record; lives no longer than the record.
class trackingParameterMap {
public:
    explicit trackingParameterMap(trackingParameters& params);

    std::map<std::string, float*> floatMap;
    std::map<std::string, int32_t*> intMap;
    std::map<std::string, bool*> boolMap;
    std::map<std::string, Rational*> rationalMap;
    std::map<std::string, std::string*> textMap;
};

// Largest parameter file read; presets and real files are a few kilobytes.
constexpr int64_t MAX_PARAMETER_FILE_SIZE = 1 << 20;

// Reads "key=value" lines of a parameter file into a map (a later key wins).
// An unreadable file or a line without exactly two parts fails a check.
std::map<std::string, std::string> readParameterFile(const std::string& path);
