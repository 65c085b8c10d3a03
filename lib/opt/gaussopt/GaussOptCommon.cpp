/*
 * Feeds one frame at a time to a CPU compute core and turns the core's image energy and raw
 * gradient into this term's share of the optimiser's sum. updateInputs pulls the ports, rebuilds
 * the camera and background lookups and has to prepare the core before iterations are scored. In
 * an iteration the similarity computation is started once, early through prepareDerivatives or
 * else by derivatives, with similarityStarted telling which. energy runs the same path and drops
 * the gradient, while process publishes similarity buffers instead. An optional testing core
 * scores the same poses, and both results go to a log file.
 */
#include "opt/gaussopt/GaussOptCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "core/buffer/GaussImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/tracking/CpuCore.h"
#include "opt/optimizer/Optimizer.h"

namespace {

constexpr float LOWEST_PRUNING = 150.0f;
constexpr float HIGHEST_PRUNING = 250.0f;
constexpr float IMAGE_SHARE = 0.6f;
// The source type of depth images, which a comparison core leaves out.
constexpr uint32_t FLOAT_IMAGE_SOURCE = 1;

double seconds() { return double(getTime()) * 1e-6; }

// Runs f, adding its wall time to total.
template <class F> auto timedInto(double& total, F&& f) {
    const double start = seconds();
    // The time is added in a destructor, so it is counted after f has produced its result and also
    // when f throws.
    struct Adder {
        double& total;
        double start;
        ~Adder() { total += seconds() - start; }
    } adder{total, start};
    return f();
}

} // namespace

GaussOptCommon::GaussOptCommon() = default;

GaussOptCommon::~GaussOptCommon() {
    if (testing.file) std::fclose(testing.file);
}

// Has to run before setParameters, which reads asyncSimilarity to decide on precise mode. A device
// index of 0 or more raises an error; a negative one gives a CPU core.
void GaussOptCommon::createCore(int32_t deviceIndex, bool asynchronous, const std::string& /*taskLabel*/) {
    asyncSimilarity = asynchronous;
    if (deviceIndex >= 0) raiseError("Compiled without Cuda. This should never happen!");
    core = std::make_shared<CpuCore>();
}

// Keeps the caller's settings but forces the limits the term works with. A threshold of 100
// becomes 150; 300 becomes 250, or stays 300 when silhouettes are used. A synchronous core gets
// precise mode whatever was asked for.
void GaussOptCommon::setParameters(const gaussOptParameters& p) {
    parameters = p;
    if (parameters.pruningThreshold < LOWEST_PRUNING) {
        logWarning("GaussOpt: pruning threshold %g is too low, setting to 150.0f", double(p.pruningThreshold));
        parameters.pruningThreshold = LOWEST_PRUNING;
    } else if (parameters.pruningThreshold > HIGHEST_PRUNING && !parameters.useSilhouettes) {
        logWarning("GaussOpt: pruning threshold %g is too high, setting to 250.0f", double(p.pruningThreshold));
        parameters.pruningThreshold = HIGHEST_PRUNING;
    }
    if (!asyncSimilarity) parameters.usePreciseMode = true;
    if (parameters.colorRelativeWeight == 0.0f) parameters.useNegativeBlobs = false;
}

void GaussOptCommon::useSilhouetteOnly() {
    const bool any = parameters.colorRelativeWeight > 0.0f || parameters.bodyPartRelativeWeight > 0.0f ||
                     parameters.markerRelativeWeight > 0.0f;
    weight = any ? 1.0f : 0.0f;
}

// The new core starts without the parameters and frame of the old one, so updateInputs has to run
// before it is asked for an energy. The time spent so far is logged before the counter returns to
// zero.
void GaussOptCommon::resetCore() {
    const int32_t device = core ? core->getDeviceIndex() : -1;
    if (device >= 0) raiseError("This should never happen!");
    core = std::make_shared<CpuCore>();
    logVerbose("device %d (%s): productive time per process = %g", device, device >= 0 ? "GPU" : "CPU", coreTime);
    coreTime = 0.0;
}

// Guards the core calls of an iteration: without a camera, or with a skeleton that has no degrees
// of freedom or no proxies, there is nothing to score. Passing it also keeps the division by the
// camera count in derivatives from dividing by zero.
bool GaussOptCommon::hasScorableSkeleton() const {
    if (skeletonReceiver.data.empty() || cameraReceiver.data.empty()) return false;
    const auto& skel = skeletonReceiver.data[0]->skeleton;
    return skel && skel->getNumDofs() > 0 && skel->getNumProxies() > 0;
}

bool GaussOptCommon::updateInputs() {
    VELLIM_CHECK(start <= end);
    for (ReceiverBase* r : getReceivers()) r->pull(start, end);
    const double runStart = seconds();

    // The camera map holds plain pointers into the buffers of cameraReceiver, so it is rebuilt
    // after each pull and is valid only while those buffers are held. Of two entries with the same
    // camera number the later one wins.
    camerasById.clear();
    backgroundsById.clear();
    for (const auto& c : cameraReceiver.data)
        if (c) camerasById[c->cameraNumber] = &c->camera;
    for (const auto& b : backgroundReceiver.data)
        if (b) backgroundsById[b->getCameraNumber()] = b;
    if (camerasById.empty()) return false;
    if (skeletonReceiver.data.empty()) {
        logWarning("GaussOptCommon %s: no skeleton", name.c_str());
        return false;
    }
    if (!passiveSkeletonReceiver.data.empty()) VELLIM_CHECK(passiveSkeletonReceiver.data.size() == 1);
    if (!passivePoseReceiver.data.empty()) VELLIM_CHECK(passivePoseReceiver.data.size() == 1);
    const std::shared_ptr<Skeleton> skeleton = skeletonReceiver.data[0]->skeleton;
    if (!skeleton || skeleton->getNumDofs() == 0 || skeleton->getNumProxies() == 0) return false;
    std::shared_ptr<ColorTransformationsBuffer> ct;
    if (!ctReceiver.data.empty()) {
        VELLIM_CHECK(ctReceiver.data.size() == 1);
        ct = ctReceiver.data[0];
    }
    VELLIM_CHECK(skeletonReceiver.data.size() == 1);
    VELLIM_CHECK(poseReceiver.data.size() == 1);
    VELLIM_CHECK(core != nullptr);

    images.clear();
    core->parameters = parameters;
    for (const auto& bpBuffer : bodyPartReceiver.data) VELLIM_CHECK(bpBuffer->getCudaDeviceId() >= 0);
    images = imageReceiver.data;
    polyOrder = owner ? owner->polyOrder : 0;
    multiPose = owner ? owner->multiPose : false;
    timedInto(coreTime, [&] {
        core->prepareFrame(polyOrder, skeleton, poseReceiver.data[0].get(), camerasById, images, backgroundsById, ct,
                           uint32_t(poseIndex));
        return 0;
    });

    // The second core gets the same frame without the depth images. The log is reopened under the
    // current frame number and the iteration count starts again at zero.
    if (testing.core) {
        testing.core->parameters = parameters;
        std::vector<std::shared_ptr<ImageBuffer>> colourImages;
        for (const auto& im : images)
            if (im->getSourceType() != FLOAT_IMAGE_SOURCE) colourImages.push_back(im);
        testing.core->prepareFrame(polyOrder, skeleton, poseReceiver.data[0].get(), camerasById, colourImages,
                                   backgroundsById, ct, uint32_t(poseIndex));
        char fileName[1024];
        std::snprintf(fileName, sizeof fileName, testing.fileNamePattern.c_str(), frameCounter);
        if (testing.file) std::fclose(testing.file);
        testing.file = std::fopen(fileName, "w");
        VELLIM_CHECK(testing.file != nullptr);
        iterationCounter = 0;
        ++frameCounter;
    }

    if (writeDebugImages == 1) {
        writeDebugImageFiles();
        writeDebugImages = 0;
    }

    const double elapsed = seconds() - runStart;
    totalTime += elapsed;
    maxTime = std::max(maxTime, elapsed);

    // The images must be strictly more than 60 percent of the cameras: with 5 cameras 3 images are
    // too few and 4 are enough. The test comes after the core is prepared, so process, which
    // ignores the result, can still publish buffers.
    if (!(float(images.size()) > IMAGE_SHARE * float(camerasById.size()))) {
        logWarning("gaussOptCommon: not enough images for optimization (%d)", int(images.size()));
        return false;
    }
    return true;
}

// Relies on the core returning one similarity buffer per image in the order of images, since index
// j picks both. The skeleton is drawn in the start pose from the pose port. The first image's
// blobs go to 0_blobs.png.
void GaussOptCommon::writeDebugImageFiles() {
    const auto& skeleton = skeletonReceiver.data[0]->skeleton;
    const SkeletonState posed(std::shared_ptr<const Skeleton>(skeleton), poseReceiver.data[0]->pose);
    const std::pair<int, const char*> kinds[] = {{0, "blobs"}, {2, "blobsDNN"}, {1, "proxies"}, {3, "proxiesDNN"}};
    for (const auto& kind : kinds) {
        std::vector<std::shared_ptr<GaussImageBuffer>> gauss;
        std::vector<std::shared_ptr<SimilarityBuffer>> simBuffers;
        core->getBuffers(kind.first, gauss, simBuffers);
        VELLIM_CHECK(simBuffers.size() == images.size());
        for (size_t j = 0; j < images.size(); ++j) {
            const cv::Mat image = images[j]->convertToOpenCV();
            auto cit = camerasById.find(images[j]->getVideoFrame().camera);
            VELLIM_CHECK(cit != camerasById.end());
            cv::Mat picture;
            renderSimilarityImage(*simBuffers[j], picture, image, posed, *cit->second);
            char fileName[2048];
            std::snprintf(fileName, sizeof fileName, "%s/%u_%s.png", debugImageDir.c_str(), unsigned(j), kind.second);
            logNote("writting image: %s", fileName);
            try {
                cv::imwrite(fileName, picture);
            } catch (const cv::Exception&) {
                // A folder that cannot take the picture only loses the picture.
            }
        }
    }
}

void GaussOptCommon::startSimilarity(const TimedStates& states) {
    // Set even when there is nothing to score, so derivatives does not try again in the same
    // iteration.
    similarityStarted = true;
    if (!hasScorableSkeleton()) return;
    timedInto(coreTime, [&] {
        core->prepareEnergy(polyOrder, multiPose, states);
        return 0;
    });
}

void GaussOptCommon::prepareDerivatives(size_t /*gradientSize*/, const TimedStates& states) {
    if (asyncSimilarity) startSimilarity(states);
}

// Adds this term's gradient to what gradient already holds and returns the energy. The energy is
// divided by the camera count, the gradient by each actor's visibility.
float GaussOptCommon::derivatives(std::vector<float>& gradient, const TimedStates& states) {
    if (!similarityStarted) startSimilarity(states);
    // Cleared before the early return below, so the next iteration starts its own similarity pass.
    similarityStarted = false;
    if (!hasScorableSkeleton()) return 0.0f;
    gradientBuffer.assign(gradient.size(), 0.0f);
    lastEnergy = timedInto(coreTime, [&] {
        return core->computeEnergyAndGradient(polyOrder, multiPose, gradientBuffer, states, weight);
    });

    const auto& skeleton = skeletonReceiver.data[0]->skeleton;
    const auto& actors = skeleton->getSubSkeletons();
    std::unordered_map<int32_t, float> normaliser;
    if (actors.empty()) normaliser[0] = 0.0f;
    for (const auto& a : actors) normaliser[int32_t(a.first)] = 0.0f;
    for (const auto& v : core->actorVisibility) normaliser[v.first] += v.second;
    // An actor with summed visibility 4 gets the factor 0.25; one with 1 is held at 2.5 and gets
    // 0.4, so a barely seen actor cannot receive an exploding factor.
    for (auto& n : normaliser) n.second = 1.0f / std::max(n.second, SMALLEST_VISIBILITY);
    const float w = 1.0f / float(cameraReceiver.data.size());

    std::vector<float> scratch;
    // With a testing core the contribution goes to a zeroed scratch vector first, so the log shows
    // this term alone and not what gradient held before; the logging loop then adds it to
    // gradient.
    std::vector<float>& target = testing.core ? (scratch.assign(gradient.size(), 0.0f), scratch) : gradient;
    const float result = w * lastEnergy;
    if (!actors.empty()) {
        for (const auto& a : actors) {
            const float k = normaliser[int32_t(a.first)];
            for (int32_t i = a.second.dofOffset; i < a.second.dofOffset + a.second.numDofs; ++i)
                if (i >= 0 && size_t(i) < target.size() && size_t(i) < gradientBuffer.size())
                    target[size_t(i)] += k * gradientBuffer[size_t(i)];
        }
    } else {
        const float k = normaliser[0];
        for (size_t i = 0; i < target.size(); ++i) target[i] += k * gradientBuffer[i];
    }

    if (testing.core) {
        std::vector<float> second(gradient.size(), 0.0f);
        float secondEnergy = testing.core->computeEnergyAndGradient(polyOrder, multiPose, second, states, weight) * w;
        for (float& g : second) g *= w;
        VELLIM_CHECK(testing.file != nullptr);
        std::fprintf(testing.file, "============== FRAME %u ITER %u =================================\n", frameCounter,
                     iterationCounter);
        std::fprintf(testing.file, "energy: %g <---> %g (diff: %g)\n", double(result), double(secondEnergy),
                     std::fabs(double(result) - double(secondEnergy)));
        for (size_t i = 0; i < target.size(); ++i) {
            std::fprintf(testing.file, "%u: %g <---> %g (diff: %g)\n", unsigned(i), double(target[i]),
                         double(second[i]), std::fabs(double(target[i]) - double(second[i])));
            gradient[i] += target[i];
        }
        std::fprintf(testing.file, "\n");
        ++iterationCounter;
    }
    return result;
}

// Sizes the gradient as parameters per state times states: 40 parameters and 3 states give 120
// entries. Since it goes through derivatives, it also uses up a similarity pass already started
// and adds an entry to the testing log.
double GaussOptCommon::energy(const TimedStates& states) {
    size_t n = 0;
    if (!states.empty()) {
        const auto& s = states.begin()->second.state;
        if (s && s->getRawSkeleton()) n = s->getNumParameters() * states.size();
    }
    std::vector<float> gradient(n, 0.0f);
    return double(derivatives(gradient, states));
}

void GaussOptCommon::process(int64_t startTime, int64_t endTime) {
    logNote("gaussOpt received %u images", unsigned(imageReceiver.data.size()));
    start = startTime;
    end = endTime;
    if (poseReceiver.data.empty() || skeletonReceiver.data.empty() || cameraReceiver.data.empty() ||
        imageReceiver.data.empty())
        return;
    updateInputs();
    similarityEmitter.clearCache();
    std::vector<std::shared_ptr<GaussImageBuffer>> gauss;
    std::vector<std::shared_ptr<SimilarityBuffer>> sims;
    core->getBuffers(similarityKind, gauss, sims);
    // One entry per view, whatever size the owner gave the port.
    if (similarityEmitter.getCacheSize() < sims.size()) similarityEmitter.setCacheSize(unsigned(sims.size()));
    for (const auto& s : sims) similarityEmitter.addEntry(s, false);
}

int64_t GaussOptCommon::getTimeHorizon() {
    if (images.empty()) return INT64_MAX;
    int64_t horizon = INT64_MIN;
    for (const auto& im : images) horizon = std::max(horizon, im->getEndTimestamp());
    return horizon;
}

bool GaussOptCommon::getTimestamps(std::set<int64_t>& out) {
    out.clear();
    for (const auto& im : images) out.insert(im->getTimestamp());
    return true;
}

// Nulling the pointer keeps the destructor and the next updateInputs from closing the file twice.
void GaussOptCommon::finishOptimization() {
    if (testing.core && testing.file) {
        std::fclose(testing.file);
        testing.file = nullptr;
    }
}
