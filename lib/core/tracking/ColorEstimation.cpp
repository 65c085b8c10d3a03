/*
 * Builds colour histograms for the proxies of a posed skeleton and for the background.
 * estimateColors works on its own copy of the skeleton and first renders, for every view, an index
 * map telling which proxy owns each pixel. The background pass and the proxy pass then read those
 * maps, so they need no pose, and both feed the same classifiers object. All samples must be in
 * before finalize runs, once, at the end. Views without a mask add no samples.
 */
#include "core/tracking/ColorEstimation.h"

#include <set>

#include <opencv2/imgproc.hpp>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/vellimmath/CameraProjection.h"

namespace {

constexpr float INNER_FRACTION = 0.8f;
constexpr uint8_t PERSON = 128;
// Mask value of pixels that are neither person nor background.
constexpr uint8_t UNDECIDED = 96;
constexpr float BYTE_TO_UNIT = 1.0f / 255.0f;
constexpr size_t RESERVED_SAMPLES = 1000;
// The index value the background pass accepts. It differs from the -1 that the pyramid writes into
// cells shared by several proxies.
constexpr int NO_PROXY = -2;

Float3 sampleOf(const uint8_t* p) {
    return Float3{float(p[0]) * BYTE_TO_UNIT, float(p[1]) * BYTE_TO_UNIT, float(p[2]) * BYTE_TO_UNIT};
}

cv::Mat maskAtImageSize(ImageBuffer& maskImage, const cv::Size& size) {
    cv::Mat m = maskImage.convertToOpenCV();
    if (m.size() == size) return m;
    cv::Mat resized;
    cv::resize(m, resized, size, 0, 0, cv::INTER_LINEAR);
    return resized;
}

void estimateBackgroundColors(Skeleton* skel, const ColorEstimationView& view, int step, const cv::Mat& indexImage,
                              float sampleWeight) {
    if (!skel || !view.image || !view.mask) return;
    const uint32_t width = view.image->getWidth(), height = view.image->getHeight();
    VELLIM_CHECK(indexImage.cols == (int) width && indexImage.rows == (int) height);
    const cv::Mat image = view.image->convertToOpenCV();
    const cv::Mat mask = maskAtImageSize(*view.mask, image.size());
    std::vector<Float3> samples;
    for (int y = 0; y < image.rows; y += step)
        for (int x = 0; x < image.cols; x += step) {
            const uint8_t m = mask.ptr<uint8_t>(y)[size_t(x) * size_t(mask.channels())];
            if (m < PERSON && m != UNDECIDED && indexImage.at<int32_t>(y, x) == NO_PROXY)
                samples.push_back(sampleOf(image.ptr<uint8_t>(y) + size_t(x) * 3));
        }
    VELLIM_CHECK(skel != nullptr && skel->getClassifiers() != nullptr);
    skel->getClassifiers()->addBackgroundSamples(samples, sampleWeight);
}

// The matrices and rects come in by value because each level replaces them with half-size ones.
// Assigning to a cv::Mat parameter rebinds the local header and leaves the caller's image alone.
void accumulateProxyColors(Skeleton& skel, const ColorEstimationView& view, cv::Mat indexImage,
                           std::vector<PixelRect> rects, cv::Mat bestBodyPartImage, int levels,
                           const ColoringOptions& options) {
    if (!view.mask) return;
    VELLIM_CHECK(bestBodyPartImage.empty() ||
                 (bestBodyPartImage.cols == indexImage.cols && bestBodyPartImage.rows == indexImage.rows));
    cv::Mat image = view.image->convertToOpenCV().clone();
    cv::Mat mask = maskAtImageSize(*view.mask, image.size()).clone();
    const size_t n = rects.size();
    std::vector<std::vector<Float3>> colours(n);
    std::vector<std::vector<float>> weights(n);
    for (size_t p = 0; p < n; ++p) {
        colours[p].reserve(RESERVED_SAMPLES);
        weights[p].reserve(RESERVED_SAMPLES);
    }
    std::vector<int16_t> bodyPart(n);
    for (size_t p = 0; p < n; ++p) bodyPart[p] = skel.proxies[p].getBodyPartLabel();

    for (int level = 0; level < levels; ++level) {
        const int mc = mask.channels();
        for (size_t p = 0; p < n; ++p) {
            const int b = bodyPart[p];
            // A negative body-part label, or a view without a label image, turns the label test
            // off, so mask and index alone decide.
            const bool labelTest = b >= 0 && !bestBodyPartImage.empty();
            const PixelRect& R = rects[p];
            // The rect only limits the scan. Rects of neighbouring proxies can overlap, and the
            // index test below gives each pixel to one proxy at most.
            for (int y = R.y; y < R.y + R.height && y < image.rows; ++y)
                for (int x = R.x; x < R.x + R.width && x < image.cols; ++x) {
                    if (mask.ptr<uint8_t>(y)[size_t(x) * size_t(mc)] < PERSON) continue;
                    if (indexImage.at<int32_t>(y, x) != int32_t(p)) continue;
                    if (labelTest && bestBodyPartImage.at<int32_t>(y, x) != b) continue;
                    colours[p].push_back(sampleOf(image.ptr<uint8_t>(y) + size_t(x) * 3));
                    // Every level uses the same weight, so the finer levels dominate by count: a
                    // proxy covering 40 x 40 pixels gives up to 1600 samples, then about 400, 100
                    // and 25.
                    weights[p].push_back(options.sampleWeight);
                }
        }
        // The next level: everything halved.
        const int w = image.cols / 2, h = image.rows / 2;
        if (w <= 0 || h <= 0) break;
        cv::Mat smallImage, smallMask;
        cv::resize(image, smallImage, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        // Averaging turns the person test into a vote: three mask pixels of 255 and one of 0 give
        // 191, which passes, while one of four gives 64 and fails.
        cv::resize(mask, smallMask, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        image = smallImage;
        mask = smallMask;
        if (!bestBodyPartImage.empty()) {
            cv::Mat b;
            // Labels are identifiers, so an existing one has to be picked; averaging labels 3 and
            // 7 would invent label 5.
            cv::resize(bestBodyPartImage, b, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
            bestBodyPartImage = b;
        }
        cv::Mat smallIndex(h, w, CV_32SC1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int32_t a = indexImage.at<int32_t>(2 * y, 2 * x);
                const bool same = indexImage.at<int32_t>(2 * y, 2 * x + 1) == a &&
                                  indexImage.at<int32_t>(2 * y + 1, 2 * x) == a &&
                                  indexImage.at<int32_t>(2 * y + 1, 2 * x + 1) == a;
                // A coarse pixel keeps its proxy only when all four fine pixels agree: 4, 4, 4, 4
                // stays 4, but 4, 4, 4, 7 becomes -1, which equals no proxy index. This keeps
                // colours blended across a proxy border out of the histograms.
                smallIndex.at<int32_t>(y, x) = same ? a : -1;
            }
        indexImage = smallIndex;
        for (PixelRect& r : rects) r = {r.x / 2, r.y / 2, r.width / 2, r.height / 2};
    }

    HistogramClassifiers& model = *skel.getClassifiers();
    for (size_t k = n; k-- > 0;) {
        model.addSamples(k, colours[k], weights[k]);
        if (options.symmetric && !skel.mirrorProxies.empty()) {
            const int32_t q = skel.mirrorProxies[k];
            // A proxy that is its own mirror is left out here, otherwise its samples would count
            // twice.
            if (q >= 0 && size_t(q) != k) model.addSamples(size_t(q), colours[k], weights[k]);
        }
    }
}

} // namespace

std::shared_ptr<HistogramClassifiers> estimateColors(const Skeleton& skeleton,
                                                     const std::vector<ColorEstimationView>& views,
                                                     const ColoringOptions& options, const int32_t* cancel,
                                                     ColorEstimationCallback callback, void* context) {
    auto skel = std::make_shared<Skeleton>(skeleton);
    skel->buildLeftRightMap();
    // Without update the samples go into a new model sized for the proxies; with it they add to
    // the model the skeleton already carries.
    if (!options.update)
        skel->setClassifiers(std::make_shared<HistogramClassifiers>(skel->proxies.size(), options.histSize, true));
    SkeletonState state{std::shared_ptr<const Skeleton>(skel)};
    logNoteColored(6, "estimateColors symmetric=%s update=%s", options.symmetric ? "yes" : "no",
                   options.update ? "yes" : "no");

    struct Rendered {
        cv::Mat index;
        std::vector<PixelRect> rects;
    };
    std::vector<Rendered> rendered(views.size());
    std::vector<int32_t> labels;
    std::vector<float> depths;
    for (size_t v = 0; v < views.size(); ++v) {
        const ColorEstimationView& view = views[v];
        state.update(view.pose);
        VELLIM_CHECK(state.isValid());
        const auto& ps = state.getProxyState();
        ProxyState proxies;
        for (size_t k = 0; k < ps.position.size(); ++k) {
            proxies.centres.push_back(std::array<float, 3>{ps.position[k][0], ps.position[k][1], ps.position[k][2]});
            proxies.radii.push_back(ps.variance[k]);
        }
        const int W = int(view.image->getWidth()), H = int(view.image->getHeight());
        renderProxyLabels(proxies, view.camera, W, H, labels, depths, rendered[v].rects, INNER_FRACTION, true);
        // The Mat built on labels.data() only borrows the vector, which the next view's render
        // reuses, so the clone is what preserves this view's map.
        rendered[v].index = cv::Mat(H, W, CV_32SC1, labels.data()).clone();
        if (!view.mask) logWarning("estimateColors: image without mask!");
    }

    std::set<int32_t> handledCameras;
    for (size_t v = 0; v < views.size(); ++v) {
        const int32_t camera = views[v].image->getVideoFrame().camera;
        if (!handledCameras.insert(camera).second) continue;
        // The step applies to both axes, so fast mode tests about one pixel in nine.
        estimateBackgroundColors(skel.get(), views[v], options.fast ? 3 : 1, rendered[v].index, options.sampleWeight);
    }
    for (size_t v = 0; v < views.size(); ++v)
        accumulateProxyColors(*skel, views[v], rendered[v].index, rendered[v].rects, views[v].bodyPartLabels,
                              options.fast ? 2 : 4, options);

    // The callback fires once, before the cancel test, so it also runs for an estimate that is
    // then dropped. A null context suppresses it.
    if (callback && context) callback(context, int32_t(views.size()));
    if (cancel && *cancel != 0) return nullptr;
    VELLIM_CHECK(skel->getClassifiers() != nullptr);
    skel->getClassifiers()->finalize(options.classifierWeight, options.classifierThreshold, options.smoothHistograms);
    return skel->getClassifiers();
}
