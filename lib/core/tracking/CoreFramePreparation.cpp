// The per-frame set-up of the compute core: projections, pruning radii,
// visibility, body-part groups and image cells.
#include <algorithm>
#include <cmath>

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/tracking/CoreBase.h"

namespace {

// A proxy this close to a camera (mm) or behind it is not projected.
constexpr float NEAR_LIMIT = 200.0f;
// Given to a proxy that prepareView cannot project. It still enters the sum behind the view's mean
// radius, so it influences the cap applied to the other proxies.
constexpr float BEHIND_RADIUS = 0.1f;
// The sign matters: the visibility test in prepareView requires a sigma above 0, so a proxy
// carrying this value is not counted as seen.
constexpr float BEHIND_SIGMA = -0.05f;
constexpr float LARGEST_PRUNING_RADIUS = 0.3f;
constexpr int LARGEST_PIXEL_STEP = 32;

// Returns the homogeneous product undivided. Callers divide the first two entries by the third,
// which is the depth, and have to handle a depth of zero themselves.
std::array<float, 4> project(const Camera& cam, const Float3& p) {
    const CamMat4& M = cam.getProjection();
    std::array<float, 4> q;
    for (int r = 0; r < 4; ++r) q[size_t(r)] = ((M(r, 0) * p[0] + M(r, 1) * p[1]) + M(r, 2) * p[2]) + M(r, 3);
    return q;
}

bool finite(float v) { return std::isfinite(v); }

// Remainder with the sign of the dividend (C++'s %).
int floorStep(int v, int s) { return v - v % s; }

} // namespace

// A pair without an entry gets unit gains, which leave colours unchanged. When gains are not kept
// per camera the lookup uses -1 in place of the camera id, so such entries have to be stored under
// -1 to be found.
std::array<float, 3> ColorTransformationsBuffer::getGains(int32_t cameraId, int32_t actorId) const {
    const int32_t key = perCamera ? cameraId : -1;
    auto it = gains.find({key, actorId});
    return it == gains.end() ? std::array<float, 3>{1, 1, 1} : it->second;
}

// Encloses the discs (centre, pruning radius) of the given proxies, in coordinates divided by the
// image width. Each index must be valid in both arrays. With no indices the starting limits
// remain, and since cv::Rect2f sorts its two corners the result spans -100000 to 100000 on both
// axes; the caller's clamping then turns that into the whole region of interest.
cv::Rect2f projectedGroupBounds(const std::vector<std::array<float, 4>>& proxies2d, const std::vector<float>& radii,
                                const std::vector<uint32_t>& indices) {
    float minX = 100000.0f, minY = 100000.0f, maxX = -100000.0f, maxY = -100000.0f;
    for (uint32_t i : indices) {
        const float x = proxies2d[i][0], y = proxies2d[i][1], r = radii[i];
        minX = std::min(minX, x - r);
        maxX = std::max(maxX, x + r);
        minY = std::min(minY, y - r);
        maxY = std::max(maxY, y + r);
    }
    return cv::Rect2f(cv::Point2f(minX, minY), cv::Point2f(maxX, maxY));
}

// The steps depend on each other in this order: the posed skeleton feeds the projections of
// prepareView, those feed the visibility sums and radii, the groups need the posed proxies, and
// the cells need both views and groups. The camera pointers are copied, not owned, and
// computeEnergy reads them again later, so the cameras must outlive the use of this frame. An
// empty image list returns before anything is changed.
void CoreBase::prepareFrame(uint32_t polyOrder, const std::shared_ptr<Skeleton>& skeleton,
                            const PoseBuffer* initialPose, const std::unordered_map<int32_t, const Camera*>& cameras,
                            const std::vector<std::shared_ptr<ImageBuffer>>& images,
                            const std::unordered_map<int32_t, std::shared_ptr<BackgroundModelBuffer>>& backgrounds,
                            const std::shared_ptr<ColorTransformationsBuffer>& colorTransformations,
                            uint32_t poseIndex_) {
    VELLIM_CHECK(initialPose != nullptr);
    if (images.empty()) return;
    cameras_ = cameras;
    backgroundModels = backgrounds;
    poseIndex = poseIndex_;
    skeletonState.setSkeleton(skeleton);
    skeletonState.update(initialPose->pose);
    if (!skeleton || skeleton->joints.empty() || skeleton->dofs.empty() || skeleton->proxies.empty()) return;
    const size_t N = skeletonState.getNumProxies();

    timestampToTimestampIndex.clear();
    // With order 0 all images share index 0, so one pose explains them and computeEnergy produces
    // a single block of gradients. Otherwise each distinct timestamp gets an index in order of
    // first appearance: images at 100, 100 and 140 give the timestamps {100, 140} and the indices
    // 0, 0 and 1.
    if (polyOrder == 0) {
        timestamps.assign(1, images[0]->getTimestamp());
        for (const auto& im : images) timestampToTimestampIndex[im->getTimestamp()] = 0;
    } else {
        timestamps.clear();
        for (const auto& im : images)
            if (timestampToTimestampIndex.emplace(im->getTimestamp(), int32_t(timestamps.size())).second)
                timestamps.push_back(im->getTimestamp());
    }

    proxyActor.resize(N, 0);
    actorVisibility.clear();
    const auto& actors = skeleton->getSubSkeletons();
    if (!actors.empty()) {
        for (const auto& a : actors) {
            // prepareView adds to these sums once per view, so they have to be reset to zero
            // before the first view is prepared.
            actorVisibility[int32_t(a.first)] = 0.0f;
            for (int32_t i = a.second.proxyOffset; i < a.second.proxyOffset + a.second.numProxies; ++i)
                if (i >= 0 && size_t(i) < N) proxyActor[size_t(i)] = int32_t(a.first);
        }
    } else {
        std::fill(proxyActor.begin(), proxyActor.end(), 0);
        actorVisibility[0] = 0.0f;
    }

    VELLIM_CHECK(parameters.pruningThreshold > 10.0f);

    // Clearing before resizing yields fresh entries; a plain resize would keep the previous
    // frame's background in a view whose camera no longer has one.
    viewData.clear();
    viewData.resize(images.size());
    // Shared by the calls below so that the undistortion warning appears at most once per frame,
    // not once per image.
    bool warned = false;
    for (size_t j = 0; j < images.size(); ++j) {
        viewData[j].image = images[j];
        prepareView(j, warned);
    }

    // Visibility as a share of each actor's total proxy size.
    const std::vector<float>& variance = skeletonState.getProxyState().variance;
    // Runs after the last view, because the sums collect over the views and are not divided by
    // their number; the result can therefore exceed 1. With proxy sizes 30 and 50, the first seen
    // in two views and the second in one, it is (2 x 30 + 50) / 80 = 1.375. The floor on the total
    // avoids a division by zero for an actor without proxies.
    auto normalise = [&](int32_t actor, size_t first, size_t count) {
        float T = 0.0f;
        for (size_t i = first; i < first + count && i < N; ++i) T += variance[i];
        if (T < 0.000001f) T = 0.000001f;
        actorVisibility[actor] /= T;
    };
    if (actors.empty()) normalise(0, 0, N);
    else
        for (const auto& a : actors) normalise(int32_t(a.first), size_t(std::max(0, a.second.proxyOffset)),
                                               size_t(std::max(0, a.second.numProxies)));

    // Starts with one group per actor, or a single group of all proxies when the skeleton has no
    // sub-skeletons. Merging must be finished before the cells are built, since a cell stores its
    // group's index and is placed by it.
    bodyPartGroups.clear();
    if (actors.empty()) {
        BodyPartGroup g;
        g.actors = {0};
        for (size_t i = 0; i < skeleton->proxies.size(); ++i) g.proxies.push_back(uint32_t(i));
        computeGroupBox(g);
        bodyPartGroups.push_back(std::move(g));
    } else {
        for (const auto& a : actors) {
            BodyPartGroup g;
            g.actors = {a.first};
            for (int32_t i = 0; i < a.second.numProxies; ++i) g.proxies.push_back(uint32_t(a.second.proxyOffset + i));
            computeGroupBox(g);
            bodyPartGroups.push_back(std::move(g));
        }
        mergeOverlappingGroups();
    }

    // The cells come first because computeSimilarities, which the concrete core overrides, works
    // from them.
    buildImageCells(colorTransformations.get());
    computeSimilarities();
}

// Fills one view's projections and radii and adds this view's share to actorVisibility. The
// skeleton state must already be posed. A missing camera is fatal, whereas a missing background
// merely leaves the visibility test without a mask.
void CoreBase::prepareView(size_t j, bool& warned) {
    ViewData& vd = viewData[j];
    ImageBuffer& I = *vd.image;
    if (!I.isUndistorted() && !warned) {
        logWarning("Expected undistorted images in gaussopt");
        warned = true;
    }
    const int32_t cam = I.getVideoFrame().camera;
    auto cfit = cameras_.find(cam);
    if (cfit == cameras_.end())
        logWarning("cfit == cameras_.end() (imgId = %u, cameraId = %u)", unsigned(j), unsigned(cam));
    VELLIM_CHECK(cfit != cameras_.end());
    vd.camera = cfit->second;
    auto bit = backgroundModels.find(cam);
    if (bit != backgroundModels.end()) vd.background = bit->second;

    // Both axes are divided by the width, so x and y share one scale and y ends at height / width.
    // A full 1920 x 1080 region becomes (0, 0, 1, 0.5625).
    const float k = 1.0f / float(I.getWidth());
    const float x0 = float(I.roiLeft) * k, y0 = float(I.roiTop) * k;
    const float x1 = float(I.roiLeft + I.roiWidth) * k, y1 = float(I.roiTop + I.roiHeight) * k;
    vd.roi = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) - std::min(x0, x1),
              std::max(y0, y1) - std::min(y0, y1)};

    const size_t numProxies = skeletonState.getNumProxies();
    vd.proxies2d.assign(numProxies, {0, 0, 0, 0});
    vd.pruningRadii.assign(numProxies, 0.0f);
    VELLIM_CHECK(skeletonState.isValid());
    VELLIM_CHECK(skeletonState.getProxyState().position.size() == numProxies);
    VELLIM_CHECK(skeletonState.getProxyState().variance.size() == numProxies);

    const Camera& camera = *vd.camera;
    const float f = camera.getFocalLength();
    const CamVec3 o = camera.getPosition();
    const CamVec3 a = camera.getViewDirection();
    const auto& ps = skeletonState.getProxyState();
    float S = 0.0f;
    for (size_t i = 0; i < numProxies; ++i) {
        const Float3& p = ps.position[i];
        const float v = ps.variance[i];
        const std::array<float, 4> q = project(camera, p);
        const float c = 1.0f / q[2];
        // Stored as x, y, depth and sigma, the last being the proxy's size in image widths. A size
        // of 50 at depth 3000 with focal length 1.2 gives 50 x 1.2 / 3000 = 0.02. A depth of 0 is
        // allowed to pass here and is caught by the test below.
        vd.proxies2d[i] = {q[0] * c, q[1] * c, q[2], v * f * c};
        Float3 d{p[0] - o.x, p[1] - o.y, p[2] - o.z};
        const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (dist * dist > 0.0f)
            for (float& e : d) e /= dist;
        const float da = d[0] * a.x + d[1] * a.y + d[2] * a.z;
        // A centre on the camera plane (depth 0) or a projection that is not a
        // number would spread infinities into radii, bounds and cells: such a
        // proxy counts as behind the camera like one with a negative depth.
        const bool unusable = !(q[2] > 0.0f) || !finite(vd.proxies2d[i][0]) || !finite(vd.proxies2d[i][1]) ||
                              !finite(vd.proxies2d[i][3]);
        if (da < 0.0f || dist < NEAR_LIMIT || unusable) {
            vd.pruningRadii[i] = BEHIND_RADIUS;
            vd.proxies2d[i][3] = BEHIND_SIGMA;
        } else {
            // Finds a direction perpendicular to the viewing ray, along which the proxy can be
            // shifted sideways. If the ray lies within about 6 degrees of the y axis (sine squared
            // below 0.01) the product gets too short to normalise reliably, and the x axis takes
            // over.
            Float3 t{d[1] * 0 - d[2] * 1, d[2] * 0 - d[0] * 0, d[0] * 1 - d[1] * 0}; // d x (0, 1, 0)
            if (t[0] * t[0] + t[1] * t[1] + t[2] * t[2] < 0.01f)
                t = {d[1] * 0 - d[2] * 0, d[2] * 1 - d[0] * 0, d[0] * 0 - d[1] * 1}; // d x (1, 0, 0)
            const float tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
            if (tl * tl > 0.0f)
                for (float& e : t) e /= tl;
            // The radius is measured by projecting a point moved sideways by the proxy's size plus
            // the threshold and taking its image distance from the centre. On the optical axis,
            // size 50 and threshold 100 at depth 3000 with focal length 1.2 give 150 x 1.2 / 3000
            // = 0.06.
            const float reach = v + parameters.pruningThreshold;
            const Float3 e{p[0] + t[0] * reach, p[1] + t[1] * reach, p[2] + t[2] * reach};
            const std::array<float, 4> q2 = project(camera, e);
            const float xe = q2[0] / q2[2], ye = q2[1] / q2[2];
            const float dx = xe - vd.proxies2d[i][0], dy = ye - vd.proxies2d[i][1];
            const float r = std::sqrt(dx * dx + dy * dy);
            // Written so that a radius that is not a number fails the comparison and becomes the
            // largest radius, keeping it out of the sum below.
            vd.pruningRadii[i] = r < LARGEST_PRUNING_RADIUS ? r : LARGEST_PRUNING_RADIUS;
        }
        S += vd.pruningRadii[i];
    }

    cv::Mat B;
    if (vd.background) B = vd.background->getImage();
    for (size_t i = 0; i < numProxies; ++i) {
        const auto& q = vd.proxies2d[i];
        // The condition is negated as a whole so that coordinates that are not numbers fail it too
        // and the proxy is skipped.
        if (!(q[0] >= vd.roi[0] && q[1] >= vd.roi[1] && q[0] <= vd.roi[0] + vd.roi[2] &&
              q[1] <= vd.roi[1] + vd.roi[3] && q[3] > 0.0f))
            continue;
        // Without a mask, lying inside the region of interest is enough to count as visible.
        if (B.empty()) {
            actorVisibility[proxyActor[i]] += ps.variance[i];
            continue;
        }
        // Both coordinates are scaled by the column count because both were divided by the image
        // width; using the rows for y would misplace it. With 640 columns, (0.5, 0.25) reads
        // column 320, row 160. The proxy counts where the mask byte is 0.
        const int px = int(float(B.cols) * q[0] - 0.5f + 0.5f);
        const int py = int(float(B.cols) * q[1] - 0.5f + 0.5f);
        if (px >= 0 && px < B.cols && py >= 0 && py < B.rows && B.at<uint8_t>(py, px) == 0)
            actorVisibility[proxyActor[i]] += ps.variance[i];
    }

    // Caps outliers at twice the mean, which needs the complete sum and so a second pass. Radii
    // 0.02, 0.02, 0.02 and 0.3 have mean 0.09, so the last one drops to 0.18. The early return of
    // prepareFrame on an empty proxy list keeps the divisor above zero.
    const float m = (S / float(numProxies)) * 2.0f;
    for (float& r : vd.pruningRadii)
        if (r > m) r = m;
}

// The box lies in world space and is widened by each proxy's size. A group without proxies keeps
// its inverted limits (minimum 1e8, maximum -1e8), which fail the overlap test, so it is not
// merged.
void CoreBase::computeGroupBox(BodyPartGroup& group) const {
    group.boxMin = {1e8f, 1e8f, 1e8f};
    group.boxMax = {-1e8f, -1e8f, -1e8f};
    const auto& ps = skeletonState.getProxyState();
    for (uint32_t i : group.proxies) {
        for (int a = 0; a < 3; ++a) {
            group.boxMin[size_t(a)] = std::min(group.boxMin[size_t(a)], ps.position[i][size_t(a)] - ps.variance[i]);
            group.boxMax[size_t(a)] = std::max(group.boxMax[size_t(a)], ps.position[i][size_t(a)] + ps.variance[i]);
        }
    }
}

// Boxes that merely touch count as overlapping. With x ranges [0, 10], [20, 30] and [8, 22] and
// the other axes shared, group 0 misses group 1, absorbs group 2 and grows to [0, 22]; the rescan
// from k + 1 then absorbs [20, 30] as well.
void CoreBase::mergeOverlappingGroups() {
    auto overlaps = [](const BodyPartGroup& k, const BodyPartGroup& j) {
        for (size_t a = 0; a < 3; ++a)
            if (!(k.boxMin[a] <= j.boxMax[a] && k.boxMax[a] >= j.boxMin[a])) return false;
        return true;
    };
    for (size_t k = 0; k < bodyPartGroups.size(); ++k) {
        for (size_t j = k + 1; j < bodyPartGroups.size(); ++j) {
            if (!overlaps(bodyPartGroups[k], bodyPartGroups[j])) continue;
            BodyPartGroup& K = bodyPartGroups[k];
            BodyPartGroup& J = bodyPartGroups[j];
            for (size_t a = 0; a < 3; ++a) {
                K.boxMin[a] = std::min(K.boxMin[a], J.boxMin[a]);
                K.boxMax[a] = std::max(K.boxMax[a], J.boxMax[a]);
            }
            K.proxies.insert(K.proxies.end(), J.proxies.begin(), J.proxies.end());
            K.actors.insert(K.actors.end(), J.actors.begin(), J.actors.end());
            // Group J has to be copied out before this line, as erasing invalidates its reference.
            // K stays valid because it sits before the erased element.
            bodyPartGroups.erase(bodyPartGroups.begin() + std::ptrdiff_t(j));
            j = k; // the grown box may now reach groups it missed before
        }
    }
}

// Averages the proxies in front of the camera and at least NEAR_LIMIT away. If none qualifies it
// returns a point on the view axis at that distance, so buildImageCells still gets a usable depth.
Float3 CoreBase::computeGroupCentre(const BodyPartGroup& group, const Camera& camera) const {
    const CamVec3 o = camera.getPosition();
    const CamVec3 a = camera.getViewDirection();
    const auto& ps = skeletonState.getProxyState();
    Float3 sum{0, 0, 0};
    int n = 0;
    for (uint32_t i : group.proxies) {
        const Float3& p = ps.position[i];
        Float3 d{p[0] - o.x, p[1] - o.y, p[2] - o.z};
        const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (dist * dist > 0.0f)
            for (float& e : d) e /= dist;
        if (d[0] * a.x + d[1] * a.y + d[2] * a.z > 0.0f && dist >= NEAR_LIMIT) {
            for (size_t c = 0; c < 3; ++c) sum[c] += p[c];
            ++n;
        }
    }
    if (n > 0) return {sum[0] / float(n), sum[1] / float(n), sum[2] / float(n)};
    return {o.x + NEAR_LIMIT * a.x, o.y + NEAR_LIMIT * a.y, o.z + NEAR_LIMIT * a.z};
}

void CoreBase::buildImageCells(const ColorTransformationsBuffer* ct) {
    const size_t V = viewData.size();
    // One cell per group and view, stored group by group: group g in view j is at g * V + j. Cells
    // that turn out empty keep their slot so this addressing holds.
    imageCells.assign(bodyPartGroups.size() * V, ImageCell());
    for (size_t g = 0; g < bodyPartGroups.size(); ++g) {
        const BodyPartGroup& group = bodyPartGroups[g];
        for (size_t j = 0; j < V; ++j) {
            ImageCell& cell = imageCells[g * V + j];
            const ViewData& vd = viewData[j];
            const ImageBuffer& I = *vd.image;
            const int W = int(I.getWidth()), H = int(I.getHeight());
            if (ct) {
                // A merged group has several actors but a single set of gains, so theirs are
                // averaged. Without colour transformations the cell keeps its default gains.
                std::array<float, 3> sum{0, 0, 0};
                for (uint32_t actor : group.actors) {
                    const auto gains = ct->getGains(I.getVideoFrame().camera, int32_t(actor));
                    for (size_t c = 0; c < 3; ++c) sum[c] += gains[c];
                }
                const float n = float(group.actors.size());
                for (size_t c = 0; c < 3; ++c) cell.colorGains[c] = sum[c] / n;
            }
            cell.viewIndex = uint32_t(j);
            cell.groupIndex = uint32_t(g);
            const Float3 centre = computeGroupCentre(group, *vd.camera);
            const float z = project(*vd.camera, centre)[2];
            // U is the image size, in image widths, of a 10 mm length at the group's depth, and mu
            // is the number of mm one pixel covers there. Focal length 1.2, depth 3000 and width
            // 1000 give U = 0.004 and mu = 2.5; a pixelResolution of 10 then yields a step of 4.
            float U = vd.camera->getFocalLength() * 10.0f / z;
            if (!finite(U) || U == 0.0f) U = 0.01f;
            const float mu = W != 0 ? 10.0f / (float(W) * U) : 0.001f;
            cell.weight = 0.01f / U;
            float n = parameters.pixelResolution / mu;
            if (!(n > 1.0f)) n = 1.0f;
            const int s = std::min(LARGEST_PIXEL_STEP, int(std::floor(n + 0.5f)));
            cell.pixelStep = s;

            const int rx = I.roiLeft, ry = I.roiTop;
            const int rw = std::min(I.roiWidth, W), rh = std::min(I.roiHeight, H);
            auto ceilDiv = [](int a, int b) { return int(std::ceil(double(a) / b)); };
            auto floorDiv = [](int a, int b) { return int(std::floor(double(a) / b)); };
            // Rounding inwards keeps to blocks lying wholly inside the region. From pixel 5 to 95
            // with step 8 the steps run from 1 to 11, which is pixels 8 to 88.
            cell.roiSteps = cv::Rect(cv::Point(ceilDiv(rx, s), ceilDiv(ry, s)),
                                     cv::Point(floorDiv(rx + rw, s), floorDiv(ry + rh, s)));
            const cv::Rect roi(rx, ry, rw, rh);
            VELLIM_CHECK(roi.x >= 0 && roi.y >= 0 && roi.br().x <= (int)vd.image->getWidth() &&
                         roi.br().y <= (int)vd.image->getHeight());
            const int L0 = s * cell.roiSteps.x, T0 = s * cell.roiSteps.y;
            const int R0 = s * (cell.roiSteps.x + cell.roiSteps.width);
            const int B0 = s * (cell.roiSteps.y + cell.roiSteps.height);

            const cv::Rect2f b = projectedGroupBounds(vd.proxies2d, vd.pruningRadii, group.proxies);
            // Bounds far outside the image stay representable as int.
            auto toPixel = [](float v) { return int(std::max(-1e9f, std::min(1e9f, v))); };
            const int xs = toPixel(b.x * float(W)), ys = toPixel(b.y * float(W));
            const int xe = toPixel(float(W) * (b.x + b.width)), ye = toPixel(float(W) * (b.y + b.height));
            // floorStep snaps to the block grid and one spare block is added on each side: with
            // step 8, bounds 37 and 61 become 24 and 72. Clamping to the block-aligned region
            // comes last. The division truncates towards zero, so negative bounds snap upwards,
            // but the clamp at L0 and T0 absorbs that.
            int left = std::max(L0, std::min(R0 - s, floorStep(xs, s) - s));
            int top = std::max(T0, std::min(B0 - s, floorStep(ys, s) - s));
            int right = std::max(L0, std::min(R0, floorStep(xe, s) + 2 * s));
            int bottom = std::max(T0, std::min(B0, floorStep(ye, s) + 2 * s));
            // A group left of or above the region ends here with no extent; zeroing the four edges
            // gives it a plain empty rectangle.
            if (right <= left || bottom <= top) left = top = right = bottom = 0;
            cell.rect = cv::Rect(left, top, right - left, bottom - top);
            // The divisions are exact, because each edge is a multiple of the step.
            cell.rectSteps = cv::Rect(cv::Point(left / s, top / s), cv::Point(right / s, bottom / s));
        }
    }
}
