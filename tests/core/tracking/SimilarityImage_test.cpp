// The similarity debug picture: its layout and colours, and a look at one of
// a rendered scene (written beside the test binary).
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "core/buffer/GaussImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/VellimException.h"
#include "core/tracking/GaussTestRig.h"

using namespace gausstest;

namespace {

// A skeleton of n proxies in a row 3 m ahead of camera 0 of the ring.
std::shared_ptr<Skeleton> row(int n) {
    auto s = std::make_shared<Skeleton>();
    const int j = addJoint(*s, "tx", -1, 't', {0, 900, 0}, {1, 0, 0});
    for (int i = 0; i < n; ++i) addProxy(*s, j, {float(i * 60 - 270), 0, 0}, 40, "p" + std::to_string(i));
    s->finalize();
    return s;
}

} // namespace

TEST(SimilarityImage, TilesAndColours) {
    trackingscene::SceneOptions o;
    o.width = 1000;
    o.height = 600;
    const auto cams = trackingscene::cameraRing(o);
    auto skel = row(10);
    const SkeletonState st(std::shared_ptr<const Skeleton>(skel), std::vector<float>{0});
    const cv::Mat image(600, 1000, CV_8UC3, cv::Scalar(40, 40, 40));

    auto gauss = std::make_shared<GaussImageBuffer>(videoframe_t{0, 0}, 1000, 600, 0);
    SimilarityBuffer sim(gauss, 0);
    cv::Mat out;
    renderSimilarityImage(sim, out, image, st, cams[0].record);
    EXPECT_EQ(out.size(), cv::Size(1605, 1605)); // b = 200, tiles of 401, 4 per row
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);

    // One Gaussian on proxy 5's centre with similarity 0, one on proxy 0 with 1.
    const auto& ps = st.getProxyState();
    auto centreOf = [&](int k) {
        const CamMat4& M = cams[0].record.getProjection();
        float q[4];
        for (int r = 0; r < 4; ++r)
            q[r] = M(r, 0) * ps.position[size_t(k)][0] + M(r, 1) * ps.position[size_t(k)][1] +
                   M(r, 2) * ps.position[size_t(k)][2] + M(r, 3);
        return std::array<float, 4>{q[0] / q[2], q[1] / q[2], 0.004f, 0.004f * 0.004f};
    };
    gauss->gaussians = {centreOf(5), centreOf(0)};
    sim.groupSimilarities = {SimilarityEntry{0.0f, 0, 5}, SimilarityEntry{1.0f, 1, 0}};
    renderSimilarityImage(sim, out, image, st, cams[0].record);
    // Tile centres: proxy 5 at tile (1, 1), proxy 0 at (0, 0); after the
    // channel swap the red byte is last.
    EXPECT_EQ(out.at<cv::Vec3b>(401 + 200, 401 + 200), cv::Vec3b(0, 0, 127));
    EXPECT_EQ(out.at<cv::Vec3b>(200, 200), cv::Vec3b(254, 255, 255));

    sim.groupSimilarities.push_back(SimilarityEntry{0.5f, 0, 10});
    EXPECT_THROW(renderSimilarityImage(sim, out, image, st, cams[0].record), VellimException);
}

TEST(SimilarityImage, PictureOfARenderedScene) {
    std::vector<float> truth;
    auto skel = defaultCharacter(truth, false);
    CoreRig rig;
    rig.build(trackingscene::renderDiscScene(skel, truth, {}), true);
    rig.prepare(truth);
    cv::Mat out;
    const cv::Mat image = rig.images[0]->convertToOpenCV();
    renderSimilarityImage(*rig.core.simBuffers[0], out, image, rig.core.skeletonState, *rig.cameras[0]);
    EXPECT_EQ(out.cols, out.rows);
    EXPECT_GT(cv::countNonZero(out.reshape(1)), 1000);
    cv::imwrite(orvanti_test::binaryDir() + "/similarity_debug.png", out);
}
