// Snapping a default skeleton onto the person seen in one frame: the snap
// skeleton and its first pose at the search location, the frame's masks, the
// person's pose from the initial-pose step, then the finish: two refining
// optimisation phases when scaling, the colour model and the clean-up for
// tracking.
#include <cmath>

#include <opencv2/imgcodecs.hpp>

#include "core/buffer/PoseBuffer.h"
#include "core/graph/Node.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/VellimOStream.h"
#include "core/tracking/BodyPartBuffer.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "opt/actorinit/ActorInitialization.h"

namespace {

const char* yesNo(bool b) { return b ? "yes" : "no"; }

// The size test runs first so that the unsigned subtraction cannot wrap for a string shorter than
// the suffix.
bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Clears only the ENABLED bit of the matching dofs and keeps their other flags. It must run after
// any loop that enables dofs in bulk, or that loop would switch them on again.
void clearFilteringDofs(Skeleton& s) {
    for (Dof& d : s.dofs)
        if (endsWith(d.name, "_filtering")) d.flags = uint8_t(d.flags & ~Dof::ENABLED);
}

// Requests whose radius reaches this far have no search location.
constexpr float NO_LOCATION_RADIUS = 500000.0f; // mm

// The joint whose position the test against tracked actors compares.
constexpr int DISTANCE_JOINT = 5;

// Replaces entries in place and leaves null ones null, so an index into the list still means the
// same image afterwards.
void replaceNotReady(std::vector<std::shared_ptr<ImageBuffer>>& images) {
    for (auto& image : images)
        if (image && !image->hasData()) image = image->makeShared();
}

} // namespace

// Hands the work to mInitialPoseProvider when one is set and returns its answer unchanged;
// snapPoseDNN ends the snap with false on a null pose. The skeleton pointer and the pose list
// arrive by value, so emptying them here does not affect the caller's own.
std::shared_ptr<PoseBuffer> ActorInitialization::snapInitialPoseWithMarkers(std::shared_ptr<Skeleton> snapSkeleton,
                                                                            snapParams_t request,
                                                                            std::vector<multiposeData_t> poses,
                                                                            int64_t timestamp, int64_t window,
                                                                            debugOutput_t, std::shared_ptr<VellimOStream>,
                                                                            int& result) {
    if (mInitialPoseProvider) return mInitialPoseProvider(snapSkeleton, request, poses, timestamp, window, result);
    // Only a body-part detector can place the first pose; without one there is
    // nothing to snap from.
    snapSkeleton.reset();
    poses.clear();
    // The condition is false on every run, so reaching this line is itself the failure; the string
    // only carries the message.
    VELLIM_CHECK(0 && "ActorInitialization: Running initial snap with markers without AI");
    return nullptr;
}

// Works on a copy, so the dof flags and names changed for the snap do not reach defaultSkeleton.
// The returned reference is output itself.
std::shared_ptr<Skeleton>& ActorInitialization::prepareSnapSkeleton(std::shared_ptr<Skeleton>& output,
                                                                    std::shared_ptr<Skeleton> defaultSkeleton,
                                                                    bool scaling, bool scalingDofsOnlyBasic) {
    VELLIM_CHECK(defaultSkeleton != nullptr);
    output = std::make_shared<Skeleton>(*defaultSkeleton);
    output->subSkeletons.clear();
    assignActorId(output, 0);
    // Shared dofs are the scaling ones. With scaling and scalingDofsOnlyBasic, a shared dof that
    // is not basic is switched off and the rest are on; without scaling every shared dof is off
    // and only the pose dofs move.
    for (Dof& d : output->dofs) {
        const bool scalingDof = d.isShared();
        bool optimised;
        if (scaling)
            optimised = scalingDofsOnlyBasic ? (!scalingDof || d.isBasic()) : true;
        else
            optimised = !scalingDof;
        d.flags = uint8_t(optimised ? (d.flags | Dof::ENABLED) : (d.flags & ~Dof::ENABLED));
    }
    if (scaling) output->resetProxiesToOrig();
    // Has to follow the loop above, which enables the filtering dofs along with the other pose
    // dofs.
    clearFilteringDofs(*output);
    return output;
}

// Places the body in two steps: x and z from the requested location, then y so that the lowest
// proxy touches height 0. The caller's values are changed in place, and of pose only the images
// are read, for their timestamps.
std::shared_ptr<PoseBuffer>& ActorInitialization::makeSnapPose(std::shared_ptr<PoseBuffer>& output,
                                                              const std::shared_ptr<Skeleton>& snapSkeleton,
                                                              std::vector<float>& values, const multiposeData_t& pose,
                                                              const snapParams_t& request) {
    int64_t timestamp = 0, window = 0;
    std::vector<std::shared_ptr<Buffer>> buffers(pose.images.begin(), pose.images.end());
    meanTimestampAndWindow(buffers, timestamp, window);
    // The default radius of 1000000 mm lies above the limit, so a request without a location keeps
    // the x and z already in values. Otherwise millimetres become dof units: 1500 mm is stored as
    // 1.5.
    if (request.radius < NO_LOCATION_RADIUS) {
        const int txId = snapSkeleton->getDofIndex("translate_x"), tzId = snapSkeleton->getDofIndex("translate_z");
        VELLIM_CHECK(txId >= 0 && tzId >= 0);
        values[size_t(txId)] = request.location[0] * 0.001f;
        values[size_t(tzId)] = request.location[2] * 0.001f;
    }
    // The state must be computed after x and z are set and before y is corrected, because the
    // correction is measured from it.
    SkeletonState state(snapSkeleton.get(), values);
    const bool valid = state.isValid();
    VELLIM_CHECK(valid);
    // The lowest point of the body: the bottom of the lowest proxy sphere.
    float lowest = 1000000.0f;
    const SkeletonState::ProxyState& proxies = state.getProxyState();
    for (size_t k = 0; k < proxies.position.size() && k < proxies.variance.size(); ++k)
        lowest = std::min(lowest, proxies.position[k][1] - proxies.variance[k]);
    logNote("snapPose lowest point: %g", double(lowest));
    const int tyId = snapSkeleton->getDofIndex("translate_y");
    VELLIM_CHECK(tyId >= 0);
    // The state measures in millimetres and the dof in thousands of them. A proxy centred at
    // height 120 with variance 40 has its bottom at 80, so translate_y drops by 0.08; a bottom at
    // -50 raises it by 0.05.
    values[size_t(tyId)] -= lowest * 0.001f;
    output = std::make_shared<PoseBuffer>(values, timestamp, window);
    output->setEndTimestamp(TIMESTAMP_MAX);
    output->subposes.clear();
    return output;
}

// Runs a whole snap: skeleton and first pose, masks, the initial-pose step, snapPoseFinish, then
// the distance test against tracked actors. It returns false without cameras, without an initial
// pose, or when the result stands too close to someone tracked. In that last case outputSkeleton
// and outputPose are already filled, so callers must go by the return value.
bool ActorInitialization::snapPoseDNN(const std::shared_ptr<Skeleton>& defaultSkeleton, std::vector<float> scalingPose,
                                      const std::unordered_map<uint32_t, std::shared_ptr<ImageBuffer>>& images,
                                      const std::vector<std::array<float, 3>>& trackedCharactersLocations,
                                      const snapParams_t& request, std::shared_ptr<Skeleton>& outputSkeleton,
                                      multiposeData_t& outputPose, const debugOutput_t& debug) {
    // Held until the method returns, so the optimisation and colouring in snapPoseFinish run under
    // this lock too.
    VellimMutexLocker lock(mLock);
    logNote("ActorInitialization::snapPoseDNN: do scaling: %s", yesNo(request.doScaling));
    std::shared_ptr<VellimOStream> stream;
    if (debug.enabled) {
        stream = openDebugInfoFile(debug);
        printParameters(stream, scalingPose, std::map<uint32_t, std::shared_ptr<ImageBuffer>>(images.begin(), images.end()),
                        {}, trackedCharactersLocations, request);
    }
    // A NaN or infinite value would spread through every joint position computed from the pose, so
    // it is caught before the skeleton state is built.
    for (size_t i = 0; i < scalingPose.size(); ++i)
        VELLIM_CHECK(!std::isnan(scalingPose[i]) && !std::isinf(scalingPose[i]));
    if (mCameras.empty()) {
        logImportant("ActorInitialization::snapPoseDNN: no cameras!");
        return false;
    }
    std::shared_ptr<Skeleton> snapSkeleton;
    // The last argument limits scaling to the basic scaling dofs.
    prepareSnapSkeleton(snapSkeleton, defaultSkeleton, request.doScaling, true);
    if (request.doScaling) snapSkeleton->name = "unknown";

    multiposeData_t md;
    // The order follows the unordered map and not the camera ids, so nothing later may take an
    // index in md.images for a camera.
    for (const auto& entry : images) md.images.push_back(entry.second);
    logNote("converting normal images");
    replaceNotReady(md.images);
    // md is the source of the images and md.pose receives the result. scalingPose is moved to the
    // search location by this call.
    makeSnapPose(md.pose, snapSkeleton, scalingPose, md, request);
    for (size_t d = 0; d < snapSkeleton->dofs.size(); ++d)
        if (snapSkeleton->dofs[d].isShared())
            logNote("md.pose[%s] = %g", snapSkeleton->dofs[d].name.c_str(), double(md.pose->pose[d]));
    {
        std::set<std::pair<uint32_t, int32_t>> provided;
        updateMasks(md, provided, request.useOnlyProvidedMasks);
    }
    if (debug.enabled) {
        std::vector<std::shared_ptr<BodyPartBuffer>> parts;
        for (const auto& entry : md.bodyParts) parts.push_back(entry.second);
        if (!parts.empty()) {
            try {
                cv::imwrite(formatString("%s/snapPoseDNN_bodyparts.png", debug.folder.c_str()),
                            BodyPartBuffer::visualize(md.images, parts, "bodyParts"));
            } catch (const cv::Exception&) {
                // Debug pictures only.
            }
        }
    }

    // The list holds a copy of md, so replacing poses[0].pose below leaves md.pose as it was,
    // while both share the same image buffers.
    std::vector<multiposeData_t> poses{md};
    int initialResult = 0;
    std::shared_ptr<PoseBuffer> initial = snapInitialPoseWithMarkers(snapSkeleton, request, poses, md.pose->getTimestamp(),
                                                                     md.pose->getLength(), debug, stream, initialResult);
    poses[0].pose = initial;
    if (!initial) return false;
    // The pose is read by dof index from here on, so its length must match the skeleton that was
    // handed to the provider.
    VELLIM_CHECK(initial->pose.size() == snapSkeleton->dofs.size());
    logNote("converting mask images");
    replaceNotReady(poses[0].masks);

    const bool result = snapPoseFinish(snapSkeleton, request, outputSkeleton, poses, outputPose, {}, debug, stream);

    SkeletonState state(outputSkeleton.get(), outputPose.pose->pose);
    const bool valid = state.isValid();
    VELLIM_CHECK(valid);
    // Falls back to the last joint on a small skeleton: with 4 joints it takes joint 3. A skeleton
    // without joints gives -1, which the check below rejects.
    const int joint = std::min(DISTANCE_JOINT, outputSkeleton->getNumJoints() - 1);
    VELLIM_CHECK(joint >= 0);
    const Float3 p = state.jointPositions().jointPositions[size_t(joint)];
    // A scaling snap and a plain snap have separate minimum distances, both set on the object.
    const float threshold = request.doScaling ? mSnapScaleDistance : mSnapSimpleDistance;
    for (const auto& t : trackedCharactersLocations) {
        // Only the ground plane counts, so height differences are ignored. Offsets of 300 and 400
        // give a distance of 500, which fails a threshold of 600; a distance equal to the
        // threshold passes.
        const float dx = p[0] - t[0], dz = p[2] - t[2];
        if (threshold > std::sqrt(dx * dx + dz * dz)) {
            logWarning("ActorInitialization::snapPoseDNN: snap failed (too close to an already tracked actor)");
            return false;
        }
    }
    return result;
}

// Turns the initial pose into the final result. When scaling, two optimisation phases refine
// skeleton and pose; otherwise the snap skeleton and the initial pose are taken over as they are.
// Both ways then share the colouring and the clean-up. snapSkeleton is a reference and points to
// the phase 1 skeleton afterwards when scaling ran.
bool ActorInitialization::snapPoseFinish(std::shared_ptr<Skeleton>& snapSkeleton, snapParams_t request,
                                         std::shared_ptr<Skeleton>& outputSkeleton,
                                         std::vector<multiposeData_t>& poses, multiposeData_t& outputPose,
                                         const std::map<uint32_t, std::shared_ptr<ImageBuffer>>&, debugOutput_t debug,
                                         const std::shared_ptr<VellimOStream>& stream) {
    VELLIM_CHECK(!poses.empty() && poses[0].pose != nullptr);
    // Keeps the initial pose reachable, since the scaling branch overwrites poses[0].pose with
    // each phase's result.
    const std::shared_ptr<PoseBuffer> initialPose = poses[0].pose;
    outputPose = poses[0];
    for (const auto& entry : outputPose.bodyParts)
        if (entry.second) logNote("snapPoseFinish: bp[%d] ~ %d", entry.second->cudaDeviceId, int(entry.second->cameraId));

    if (debug.enabled) {
        writeDebugImages(formatString("%s/SnappedPoses", debug.folder.c_str()), poses, snapSkeleton);
        snapSkeleton->writeSkeletonFile(formatString("%s/snappedSkeleton.skel", debug.folder.c_str()), true);
        snapSkeleton->writeParametersFile(formatString("%s/snappedSkeleton.dofs", debug.folder.c_str()),
                                          initialPose->pose);
    }

    if (request.doScaling) {
        {
            std::set<std::pair<uint32_t, int32_t>> provided;
            updateMasks(poses[0], provided, request.useOnlyProvidedMasks);
        }
        multiposeResult_t phase1 = runMultiposeOptimization(snapSkeleton, poses, SnapActor(request, 1));
        // An empty pose list ends the snap with false before the error text is looked at; an error
        // that comes with poses raises.
        if (phase1.poses.empty()) return false;
        if (!phase1.error.empty()) raiseError("%s", phase1.error.c_str());
        // Phase 2 must start from the skeleton and pose of phase 1, so both are stored back before
        // it runs.
        snapSkeleton = phase1.skeleton;
        poses[0].pose = phase1.poses[0];
        poses[0].energy = phase1.energy;
        if (debug.enabled)
            writeDebugImages(formatString("%s/SnappedPoses_refined", debug.folder.c_str()), poses, snapSkeleton);

        multiposeResult_t phase2 = runMultiposeOptimization(snapSkeleton, poses, SnapActor(request, 2));
        if (!phase2.error.empty()) raiseError("%s", phase2.error.c_str());
        if (phase2.poses.empty()) return false;
        outputSkeleton = phase2.skeleton;
        poses[0].pose = phase2.poses[0];
        poses[0].energy = phase2.energy;
        outputPose = poses[0];
        if (debug.enabled) {
            outputSkeleton->writeSkeletonFile(formatString("%s/optimizedVariances.skel", debug.folder.c_str()), true);
            outputSkeleton->writeParametersFile(formatString("%s/optimizedVariances.dofs", debug.folder.c_str()),
                                                outputPose.pose->pose);
            writeDebugImages(formatString("%s/SnapPose_OptimizedVariances", debug.folder.c_str()), poses,
                             outputSkeleton);
        }
    } else {
        // The output is the same object as snapSkeleton here, not a copy, so the clean-up below
        // changes both.
        outputSkeleton = snapSkeleton;
        outputPose = poses[0];
        outputPose.pose = initialPose;
    }
    releaseOptimizationGraph();

    const bool hasImage = !poses[0].images.empty();
    // A colour model is learned only when the request came without colours. SnapActor gave the
    // image term weight 0 in that case, so the phases above did not depend on the colours that are
    // found here.
    if (!request.hasColors && hasImage) {
        colorParams_t colors;
        colors.symmetric = request.symmetricColoring;
        for (int i = 0; i < 3; ++i) colors.histogramSize[i] = request.histogramSize[i];
        colors.classifierWeight = request.foregroundWeight;
        colors.classifierThreshold = request.simThreshold;
        colors.smoothHistograms = false;
        colors.update = request.updateColorModel;
        colors.fast = true;
        colors.sampleWeight = 1.0f;
        // colorActor takes a pointer to a cancel flag. This one is constant zero, so the colouring
        // of a snap cannot be cancelled.
        const std::atomic<int> notCancelled{0};
        colorActor(outputSkeleton, poses, colors, debug.enabled ? debug.folder : std::string(), &notCancelled);
    }

    // Undoes the selection made in prepareSnapSkeleton, so the skeleton leaves with its scaling
    // dofs enabled as well. The filtering dofs are cleared afterwards because this loop enables
    // them too.
    for (Dof& d : outputSkeleton->dofs) d.flags = uint8_t(d.flags | Dof::ENABLED);
    clearFilteringDofs(*outputSkeleton);
    for (const char* name : {"Snap_USERPROVIDED__", "Snap_THEONLYSNAPPOSE__", "Snap_THEONLYSNAPPOSE_FIXED_ORIENTATION__"})
        outputSkeleton->removeNamedPose(name);
    outputSkeleton->subSkeletons.clear();

    {
        SkeletonState state(outputSkeleton.get(), outputPose.pose->pose);
        // The height is only logged next to the requested range; a person outside minHeight to
        // maxHeight is not rejected here.
        logNote("outputHeight: %g, heightRange: (%g -> %g)", double(state.isValid() ? state.getExtent(-1) : 0.0f),
                double(request.minHeight), double(request.maxHeight));
    }

    // Needs the classifiers of the colouring step above, hence the same conditions on colours and
    // images plus the test for null.
    if (request.estimateTorsoColor && !request.hasColors && hasImage && outputSkeleton->getClassifiers()) {
        const HistogramClassifiers& model = *outputSkeleton->getClassifiers();
        float sum[3] = {0, 0, 0};
        int k = 0;
        for (size_t i = 0; i < outputSkeleton->proxies.size(); ++i) {
            const Joint* j = outputSkeleton->getJoint(outputSkeleton->proxies[i].jointIndex);
            if (!j || j->name.find("Spine") == std::string::npos) continue;
            // Histograms are looked up by proxy index, so the model must have an entry for each
            // spine proxy.
            VELLIM_CHECK(i < model.histograms.size());
            const Float3 mean = model.getColor(i);
            for (int c = 0; c < 3; ++c) sum[c] += mean[size_t(c)];
            ++k;
        }
        // Averages the colours over the spine proxies and writes them into the name, cut to
        // integers. Two proxies with red 0.25 and 0.75 give 1.0 * 255 / 2 = 127.5, so R127.
        // Without a spine proxy the name stays as it was.
        if (k > 0)
            outputSkeleton->name = formatString("TorsoColor_R%d_G%d_B%d", int(sum[0] * 255.0f / float(k)),
                                                int(sum[1] * 255.0f / float(k)), int(sum[2] * 255.0f / float(k)));
    }
    if (stream) stream->printf("Snap was successfull!\n");
    return true;
}
