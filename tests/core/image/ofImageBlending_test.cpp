// Blending two camera views for a flight: the ends of the flight, the size and
// level steps, the joint check and, at mid-flight, an independent warp by
// OpenCV's Python bindings (tests/tools/image_blend_check.py).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ofImageBlending.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "ImageBufferTestUtil.h"
#include "testpaths.h"

using skeltest::addBallJoint;
using skeltest::addJoint;

namespace {

// A standing person with the joints the blend follows and a proxy sphere on
// most segments; withHead false leaves out "HeadEE".
std::shared_ptr<Skeleton> blendSkeleton(bool withHead, float proxyRadius = 80) {
    auto s = std::make_shared<Skeleton>();
    // Three translation joints in a row carry the root, and the ball joints hang below them.
    // Offsets add up along the chain, so in the zero pose HeadEE stands at 1000 + 250 + 250 + 100
    // + 180 = 1780.
    int j = addJoint(*s, "Hips_tx", -1, 't', 'x', {0, 1000, 0});
    j = addJoint(*s, "Hips_ty", j, 't', 'y');
    j = addJoint(*s, "Hips_tz", j, 't', 'z');
    const int hips = addBallJoint(*s, "Hips", j, {0, 0, 0});
    const int spine = addBallJoint(*s, "Spine", hips, {0, 250, 0});
    const int neck = addBallJoint(*s, "Neck", spine, {0, 250, 0});
    const int head = addBallJoint(*s, "Head", neck, {0, 100, 0});
    if (withHead) addJoint(*s, "HeadEE", head, 'a', '-', {0, 180, 0}, false);
    std::vector<int> bodies = {hips, spine, neck, head};
    for (int side = 0; side < 2; ++side) {
        const std::string S = side == 0 ? "Left" : "Right";
        const float x = side == 0 ? -1.0f : 1.0f;
        const int arm = addBallJoint(*s, S + "Arm", spine, {x * 180, 200, 0});
        const int fore = addBallJoint(*s, S + "ForeArm", arm, {x * 280, 0, 0});
        const int up = addBallJoint(*s, S + "UpLeg", hips, {x * 90, -60, 0});
        const int leg = addBallJoint(*s, S + "Leg", up, {0, -420, 0});
        // The foot's index is not kept, so feet get no proxy: the list ends with 4 trunk and head
        // joints plus 4 per side, 12 in all. The zero-pose foot height is 1000 - 60 - 420 - 420 =
        // 100.
        addBallJoint(*s, S + "Foot", leg, {0, -420, 0});
        bodies.insert(bodies.end(), {arm, fore, up, leg});
    }
    for (int b : bodies) {
        Proxy p;
        p.jointIndex = b;
        p.size = proxyRadius;
        s->proxies.push_back(p);
    }
    s->finalize();
    return s;
}

SkeletonState posed(std::shared_ptr<Skeleton> s) {
    SkeletonState state(s);
    // One zero per degree of freedom, counted from the skeleton itself, so the same helper serves
    // the skeletons with and without HeadEE.
    state.update(std::vector<float>(size_t(s->getNumDofs()), 0.0f));
    return state;
}

// The default aspect is height over width, 480 / 640 = 0.75, which fits the 4:3 pictures used
// throughout. Both views aim at the same point, at height 900 on the person's axis.
Camera cameraAt(const CamVec3& eye, float aspect = 0.75f) {
    Camera c("view");
    c.lookAt(eye, CamVec3{0, 900, 0}, CamVec3{0, 1, 0}, 0.9f, 0.7f, aspect);
    return c;
}

std::shared_ptr<ImageBuffer> picture(int w, int h, int seed, int level = 0) {
    cv::Mat m = makeTestPicture(w, h);
    // Something with edges, so that a warp shows.
    for (int k = 0; k < 12; ++k) {
        // The seed shifts the pattern, so two pictures never share it by accident: for k = 0, seed
        // 1 centres the disc at (37, 106) and seed 2 at (74, 212). The remainders keep centres
        // inside the picture.
        const cv::Point c((37 * (k + seed)) % w, (53 * (k + 2 * seed)) % h);
        cv::circle(m, c, 10 + (k * 7) % 30, cv::Scalar((k * 40) % 255, (seed * 70) % 255, 200), -1, cv::LINE_AA);
    }
    videoframe_t f;
    f.camera = seed;
    // Camera and frame both derive from the seed, which lets a test tell whose metadata a result
    // carries: seed 2 gives camera 2, frame 12.
    f.frame = 10 + seed;
    auto img = ImageBuffer::fromColorImage(m, true, 0, f, level);
    // The region is given in level 0 pixels, hence the shift: a 640 wide picture at level 1 would
    // cover 1280. At level 0 it equals the picture size.
    img->roiWidth = w << level;
    img->roiHeight = h << level;
    return img;
}

// The clone matters: a snapshot taken before a blend must not share pixels with the image, or a
// later comparison would compare the image with itself.
cv::Mat mat(const std::shared_ptr<ImageBuffer>& img) { return img->convertToOpenCV().clone(); }

// Members are initialised in the order they are declared, so skeleton has to stay ahead of state,
// which is built from it. The cameras stand on opposite sides of the person, at x = -3500 and x =
// 3000.
struct Scene {
    std::shared_ptr<Skeleton> skeleton = blendSkeleton(true);
    SkeletonState state = posed(skeleton);
    Camera a = cameraAt(CamVec3{-3500, 1600, 3500});
    Camera b = cameraAt(CamVec3{3000, 1400, 4000});
};

TEST(ofImageBlending, TheFlightsEndsGiveTheTwoImages) {
    Scene s;
    auto A = picture(640, 480, 1), B = picture(640, 480, 2);
    const cv::Mat a = mat(A), b = mat(B);
    // The tolerance is zero: at either end not even a rounding step from resampling is accepted.
    EXPECT_EQ(maxAbsDifference(mat(ofImageBlending(A, B, 0.0f, s.state, s.a, s.b).result), a), 0);
    EXPECT_EQ(maxAbsDifference(mat(ofImageBlending(A, B, 1.0f, s.state, s.a, s.b).result), b), 0);
    // The result is a copy of B: its camera and frame, not its pixels.
    std::shared_ptr<ImageBuffer> mid = ofImageBlending(A, B, 0.5f, s.state, s.a, s.b);
    EXPECT_NE(mid, B);
    EXPECT_EQ(mid->getCamera(), 2);
    EXPECT_EQ(mid->getVideoFrame().frame, 12);
    EXPECT_EQ(maxAbsDifference(mat(B), b), 0) << "B itself stays as it was";
    EXPECT_GT(maxAbsDifference(mat(mid), b), 20);
}

TEST(ofImageBlending, SizesAndLevels) {
    Scene s;
    // Each row gives the sizes of A and B with their level, then the expected size and level. In
    // the last row B is halved from 1280 to 640 and so meets A's size, while the result reports
    // level 1.
    const struct {
        int aw, ah, bw, bh, level;
        int outW, outH, outLevel;
    } cases[] = {
        {320, 240, 400, 300, 0, 400, 300, 0},   // different sizes blend at B's
        {1280, 960, 1280, 960, 0, 640, 480, 1},  // one level down
        {2560, 1920, 2560, 1920, 0, 1280, 960, 1}, // still only one level down
        {640, 480, 1280, 960, 0, 640, 480, 1},
    };
    for (const auto& c : cases) {
        auto A = picture(c.aw, c.ah, 3, c.level), B = picture(c.bw, c.bh, 4, c.level);
        std::shared_ptr<ImageBuffer> out = ofImageBlending(A, B, 0.3f, s.state, s.a, s.b);
        ASSERT_TRUE(out);
        EXPECT_EQ(int(out->getWidth()), c.outW) << c.bw;
        EXPECT_EQ(int(out->getHeight()), c.outH) << c.bw;
        EXPECT_EQ(out->getScale(), c.outLevel) << c.bw;
    }
}

TEST(ofImageBlending, ChecksAndAPersonWithoutProxySizes) {
    Scene s;
    auto A = picture(320, 240, 5), B = picture(320, 240, 6);
    const SkeletonState headless = posed(blendSkeleton(false));
    try {
        (void)ofImageBlending(A, B, 0.5f, headless, s.a, s.b);
        // Reached only when nothing was thrown. ADD_FAILURE records the failure without leaving
        // the test, so the checks below still run.
        ADD_FAILURE() << "a skeleton without HeadEE passed the joint check";
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
        EXPECT_NE(std::string(e.what()).find("headIndex >= 0"), std::string::npos) << e.what();
    }
    EXPECT_THROW((void)ofImageBlending(nullptr, B, 0.5f, s.state, s.a, s.b), VellimException);
    EXPECT_THROW((void)ofImageBlending(A, B, 0.5f, SkeletonState(), s.a, s.b), VellimException);
    cv::Mat small(10, 10, CV_8UC3), out;
    // The constructor accepts views of different sizes, but this static step is called directly
    // with 320x240 against 10x10 and has to refuse.
    EXPECT_THROW(ofImageBlending::warpAndBlend(mat(A), small, out, 0.5f, s.state, s.a, s.b), VellimException);

    // With every proxy radius at zero the blend returns B exactly, even halfway through the
    // flight.
    const SkeletonState flat = posed(blendSkeleton(true, 0.0f));
    EXPECT_EQ(maxAbsDifference(mat(ofImageBlending(A, B, 0.5f, flat, s.a, s.b).result), mat(B)), 0);
}

void writeRow(std::ofstream& f, const char* name, const double* v, int n) {
    f << name;
    for (int i = 0; i < n; ++i) f << ' ' << v[i];
    f << '\n';
}

TEST(ofImageBlending, MidFlightAgreesWithAnIndependentWarp) {
    // The probe's exit status decides whether the comparison can run at all, before any picture is
    // made.
    if (std::system("/usr/bin/python3 -c 'import cv2, numpy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "OpenCV's Python bindings are missing";
    Scene s;
    auto A = picture(640, 480, 7), B = picture(640, 480, 8);
    const float t = 0.5f;
    std::shared_ptr<ImageBuffer> out = ofImageBlending(A, B, t, s.state, s.a, s.b);

    // The process id keeps test processes running at the same time out of each other's files.
    const std::string dir = testing::TempDir() + "/blend_check_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    cv::Mat bgr;
    // The buffers hold RGB while imwrite expects BGR. PNG is lossless, so the script sees exactly
    // the pixels blended here.
    cv::cvtColor(mat(A), bgr, cv::COLOR_RGB2BGR);
    cv::imwrite(dir + "/a.png", bgr);
    cv::cvtColor(mat(B), bgr, cv::COLOR_RGB2BGR);
    cv::imwrite(dir + "/b.png", bgr);
    cv::cvtColor(mat(out), bgr, cv::COLOR_RGB2BGR);
    cv::imwrite(dir + "/out.png", bgr);

    // The person as the blend sees it: joints, proxy spheres and extent.
    const Skeleton& sk = *s.skeleton;
    const auto& joints = s.state.jointPositions().jointPositions;
    std::ofstream f(dir + "/scene.txt");
    // Seventeen significant digits bring a double back unchanged when the script reads it.
    f.precision(17);
    auto joint = [&](const char* name, const char* row) {
        const Float3& p = joints[size_t(sk.getJointIndex(name))];
        const double v[3] = {p[0], p[1], p[2]};
        writeRow(f, row, v, 3);
    };
    joint("HeadEE", "head");
    joint("LeftFoot_rx", "leftFoot");
    joint("RightFoot_rx", "rightFoot");
    const auto& proxies = s.state.getProxyState();
    for (size_t i = 0; i < proxies.position.size(); ++i) {
        const double v[4] = {proxies.position[i][0], proxies.position[i][1], proxies.position[i][2],
                             proxies.variance[i]};
        writeRow(f, "proxy", v, 4);
    }
    const double extent = s.state.getExtent(-1), tt = t;
    writeRow(f, "extent", &extent, 1);
    writeRow(f, "t", &tt, 1);
    for (const Camera* c : {&s.a, &s.b}) {
        double P[12], C[4];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k) P[r * 4 + k] = c->getProjection()(r, k);
        // The fourth column of camera-to-world is the camera's centre in homogeneous form. The
        // projection above is flattened row by row, so element (1, 2) lands at index 6.
        for (int r = 0; r < 4; ++r) C[r] = c->getCameraToWorld()(r, 3);
        writeRow(f, "projection", P, 12);
        writeRow(f, "centre", C, 4);
    }
    // Closing flushes the buffered rows, which must be on disk before the script starts.
    f.close();

    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/image_blend_check.py' '" + dir +
                            "' > '" + dir + "/result.txt'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream r(dir + "/result.txt");
    // The starting values fail both expectations, so an empty result file cannot pass.
    double p999 = 1e9, moved = 0;
    r >> p999 >> moved;
    EXPECT_LE(p999, 1.0) << "99.9th percentile of the grey-level difference";
    EXPECT_GT(moved, 2.0) << "the mid-flight image differs from both ends";
}

} // namespace
