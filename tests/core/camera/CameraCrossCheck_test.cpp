// Checks the camera model against OpenCV's own functions and numpy through
// tests/tools/camera_crosscheck.py; skipped when Python, numpy or OpenCV's
// Python bindings are missing.
#include "CameraTestUtil.h"

#include "core/camera/DistortionMap.h"
#include "core/vellimmath/CameraProjection.h"
#include "testpaths.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const PYTHON = "/usr/bin/python3";

// Writes a JSON array. Nine significant digits are enough to restore any float exactly, so
// printing adds no error to the comparison.
std::string list(const float* v, size_t n) {
    std::ostringstream s;
    s.precision(9);
    s << "[";
    for (size_t i = 0; i < n; ++i) s << (i ? ", " : "") << v[i];
    s << "]";
    return s.str();
}

// Flattens row by row; the reader has to rebuild the matrix in the same order.
std::string rows3(const CamMat3& m) {
    float v[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) v[r * 3 + c] = m(r, c);
    return list(v, 9);
}

// Writes bare values without a header, in the machine's byte order. Image dimensions travel
// separately in case.json.
void writeRaw(const std::filesystem::path& p, const void* data, size_t n) {
    std::ofstream f(p, std::ios::binary);
    f.write(static_cast<const char*>(data), std::streamsize(n));
}

// Projects without lens distortion; callers that want the distorted position apply distortPoint
// afterwards. The result is in units of the image width on both axes, so a 4:3 image spans 0 to 1
// by 0 to 0.75. X must not have zero depth, since h[2] is the divisor.
CamVec2 project(const Camera& c, const CamVec3& X) {
    const CamMat4& P = c.getProjection();
    float h[3];
    for (int r = 0; r < 3; ++r) h[r] = P(r, 0) * X.x + P(r, 1) * X.y + P(r, 2) * X.z + P(r, 3);
    return {h[0] / h[2], h[1] / h[2]};
}

Camera lensCamera() {
    Camera c("cross");
    c.setSensorSize(36, 27);
    // The focal lengths differ and the centre is off the middle, so swapped axes or an assumed
    // central principal point would show up.
    CamMat3 K;
    K(0, 0) = 0.85f;
    K(1, 1) = 0.86f;
    K(0, 2) = 0.51f;
    K(1, 2) = 0.37f;
    c.setIntrinsics(K);
    // A level view keeps the rotation orthonormal (look-at does not re-orthogonalise up).
    c.lookAt({300, 1000, -2500}, {0, 1000, 0}, {0, 1, 0}, 1, 1, 0.75f); // sets K again: restore it
    c.setIntrinsics(K);
    c.setSensorSize(36, 27);
    // The last three values are zero, so the first five describe the lens completely; the test
    // passes on only those five.
    c.setDistortionParameters({-0.28f, 0.09f, 0.001f, -0.0015f, -0.02f, 0, 0, 0});
    return c;
}

} // namespace

TEST(CameraCrossCheck, AgreesWithOpenCVAndNumpy) {
    if (access(PYTHON, X_OK) != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 not installed";
    const int W = 320, H = 240;
    Camera cam = lensCamera();
    // 27 / 36 and 240 / 320 are both 0.75. If they differed, normalised positions and pixels would
    // not match on the vertical axis.
    ASSERT_NEAR(cam.getImageAspect(), 0.75f, 1e-6f);
    std::mt19937 rng(11);
    // The box surrounds the point the camera looks at. With the camera at z = -2500 and z limited
    // to -600 to 600, every point lies in front of it.
    std::uniform_real_distribution<float> ux(-900, 900), uy(300, 1500), uz(-600, 600);
    std::vector<float> pts, proj;
    for (int i = 0; i < 300; ++i) {
        CamVec3 X{ux(rng), uy(rng), uz(rng)};
        CamVec2 p = project(cam, X);
        // Allows a margin of 0.1 around the image, which is 1 wide and 0.75 high.
        if (p.x < -0.1f || p.x > 1.1f || p.y < -0.1f || p.y > 0.85f) continue; // keep the lens's valid field
        CamVec2 d = cam.distortPoint(p);
        pts.insert(pts.end(), {X.x, X.y, X.z});
        proj.insert(proj.end(), {d.x, d.y});
    }
    // Counts floats, three per point, so this asks for more than 100 of the 300 random points to
    // remain.
    ASSERT_GT(pts.size(), 300u);

    // Maps and an undistorted synthetic image.
    std::vector<float> mx(W * H), my(W * H), dx(W * H), dy(W * H);
    sampleDistortionMaps(cam, W, H, mx.data(), my.data(), dx.data(), dy.data());
    cv::Mat src(H, W, CV_8UC3);
    // The first channel changes by at most 100 * 0.07 = 7 per pixel, ahead of 100 * 0.05 = 5 and
    // 60 * 0.04 = 2.4 in the others. The value goes into case.json, so it has to follow any change
    // to the pattern below.
    const float gradient = 100 * 0.07f; // steepest change per pixel of the pattern
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            src.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(128 + 100 * std::sin(x * 0.07f)), uchar(128 + 100 * std::cos(y * 0.05f)),
                                                uchar(128 + 60 * std::sin((x + y) * 0.04f)));
    TestCamera device;
    device.setCalibration(cam, false, true);
    cv::Mat und = device.undistortMat(0, src, true);
    ASSERT_EQ(und.size(), src.size());

    // Triangulation from three cameras with slightly noisy observations.
    CamVec3 truth{120, 950, 80};
    Camera a, b, c;
    a.lookAt({0, 950, -3000}, {0, 950, 0}, {0, 1, 0}, 1, 1, 0.75f);
    b.lookAt({2500, 950, -1500}, {0, 950, 0}, {0, 1, 0}, 1.1f, 1.1f, 0.75f);
    c.lookAt({-2000, 950, 2000}, {0, 950, 0}, {0, 1, 0}, 0.9f, 0.9f, 0.75f);
    std::vector<const Camera*> cams{&a, &b, &c};
    std::vector<CamVec2> obs;
    // The deviation is in image widths. For the first camera, with focal length 1 and a depth of
    // 3080, 2e-4 means about 0.6 units sideways, well inside the limit of 5 checked below.
    std::normal_distribution<float> noise(0, 2e-4f);
    for (const Camera* k : cams) {
        CamVec2 p = project(*k, truth);
        obs.push_back({p.x + noise(rng), p.y + noise(rng)});
    }
    CamVec3 tri;
    ASSERT_TRUE(triangulateRays(cams, obs, tri));
    EXPECT_NEAR(tri.x, truth.x, 5);
    EXPECT_NEAR(tri.y, truth.y, 5);
    EXPECT_NEAR(tri.z, truth.z, 5);

    // The process id keeps test processes that run at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("orvanti_camera_crosscheck_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        CamMat3 K, R;
        CamVec3 t;
        cam.getParameters(K, R, t);
        const std::vector<float>& d = cam.getDistortion();
        float dist[5] = {d[0], d[1], d[2], d[3], d[4]};
        float tt[3] = {t.x, t.y, t.z};
        float tr[3] = {tri.x, tri.y, tri.z};
        // The stream has to be closed before the script starts, or the end of the JSON could still
        // sit in its buffer; the enclosing block ends its life in time.
        std::ofstream f(dir / "case.json");
        f << "{\"width\": " << W << ", \"height\": " << H << ", \"K\": " << rows3(K) << ", \"R\": " << rows3(R)
          << ", \"t\": " << list(tt, 3) << ", \"dist\": " << list(dist, 5) << ", \"gradient\": " << gradient
          << ", \"points\": " << list(pts.data(), pts.size()) << ", \"projected\": " << list(proj.data(), proj.size())
          << ", \"tri_result\": " << list(tr, 3) << ", \"tri_cameras\": [";
        for (size_t i = 0; i < cams.size(); ++i) {
            // Reuses K, R and t, which is possible only because the values of the lens camera have
            // already been written above.
            cams[i]->getParameters(K, R, t);
            float ti[3] = {t.x, t.y, t.z};
            float pi[2] = {obs[i].x, obs[i].y};
            f << (i ? ", " : "") << "{\"K\": " << rows3(K) << ", \"R\": " << rows3(R) << ", \"t\": " << list(ti, 3)
              << ", \"point\": " << list(pi, 2) << "}";
        }
        f << "]}\n";
    }
    writeRaw(dir / "ux.f32", mx.data(), mx.size() * 4);
    writeRaw(dir / "uy.f32", my.data(), my.size() * 4);
    writeRaw(dir / "source.u8", src.data, src.total() * 3);
    // writeRaw needs the rows without gaps. A freshly allocated matrix such as src has none, but
    // the returned one could be a view with padding, which clone() removes.
    cv::Mat undC = und.isContinuous() ? und : und.clone();
    writeRaw(dir / "undistorted.u8", undC.data, undC.total() * 3);

    std::string cmd = std::string(PYTHON) + " " + ORVANTI_TEST_TOOLS + "/camera_crosscheck.py " + dir.string();
    int status = std::system(cmd.c_str());
    // Removed before the checks, because a failing ASSERT leaves the function at once and would
    // leave the directory behind.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status));
    // system() returns a wait status, not the exit code, hence the macros. Exit code 77 is the
    // script's signal that a Python module is missing and must not count as a difference.
    if (WEXITSTATUS(status) == 77) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "numpy or OpenCV for Python not installed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "camera_crosscheck.py reported a difference";
}

TEST(CameraCrossCheck, TriangulationHitsTheTruePointWithoutNoise) {
    CamVec3 truth{-40, 1000, 150};
    Camera a, b, c;
    a.lookAt({0, 1000, -3000}, {0, 1000, 0}, {0, 1, 0}, 1, 1, 0.75f);
    b.lookAt({2500, 1000, -1500}, {0, 1000, 0}, {0, 1, 0}, 1, 1, 0.75f);
    c.lookAt({-2000, 1000, 2000}, {0, 1000, 0}, {0, 1, 0}, 1, 1, 0.75f);
    std::vector<const Camera*> cams{&a, &b, &c};
    std::vector<CamVec2> obs;
    for (const Camera* k : cams) obs.push_back(project(*k, truth));
    CamVec3 out;
    ASSERT_TRUE(triangulateRays(cams, obs, out));
    // Exact observations allow a limit a hundred times tighter than in the noisy case above.
    EXPECT_NEAR(out.x, truth.x, 0.05f);
    EXPECT_NEAR(out.y, truth.y, 0.05f);
    EXPECT_NEAR(out.z, truth.z, 0.05f);
}

TEST(CameraBase, UndistortImageMarksCopiesAndRefusesTwice) {
    TestCamera plain;
    plain.setCalibration(Camera("plain"), false, true);
    cv::Mat m(24, 32, CV_8UC3, cv::Scalar(10, 20, 30));
    auto img = ImageBuffer::fromColorImage(m, false, 1000, videoframe_t{0, 0}, FULL);
    img->setCreationTime(555);
    auto out = plain.undistortImage(img, true);
    ASSERT_TRUE(out);
    // The caller still holds img, so the mark has to go on a new image even though no pixel
    // changes.
    EXPECT_NE(out, img);
    EXPECT_TRUE(out->isUndistorted());
    EXPECT_EQ(out->getCreationTime(), 555);
    EXPECT_EQ(plain.undistortImage(out, true), out); // already undistorted: itself back

    TestCamera lens;
    lens.setCalibration(lensCamera(), false, true);
    auto out2 = lens.undistortImage(img, true);
    ASSERT_TRUE(out2);
    EXPECT_TRUE(out2->isUndistorted());
    // Going through a real lens map keeps the size and the creation time of the source.
    EXPECT_EQ(out2->getWidth(), 32u);
    EXPECT_EQ(out2->getCreationTime(), 555);
    EXPECT_EQ(lens.undistortImage(nullptr, true), nullptr);
}

// Without lens distortion the pixels are the answer already: an image the
// caller gives up and no one else holds is marked and handed back; any other
// image is copied, so that no other holder sees its image change.
TEST(CameraBase, UndistortImageWithoutDistortionCopiesOnlyWhatOthersHold) {
    struct Case {
        const char* name;
        bool givenUp;
        bool otherHolder;
        bool sameImage;
    };
    const Case cases[] = {{"kept by the caller", false, false, false},
                          {"given up, no other holder", true, false, true},
                          {"given up, held elsewhere", true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestCamera plain;
        plain.setCalibration(Camera("plain"), false, true);
        cv::Mat m(24, 32, CV_8UC3, cv::Scalar(10, 20, 30));
        // One odd pixel in a uniform image lets the comparison below notice a copy that is shifted
        // or merely filled with one colour.
        m.at<cv::Vec3b>(5, 7) = cv::Vec3b(200, 100, 50);
        auto img = ImageBuffer::fromColorImage(m, false, 1000, videoframe_t{0, 3}, FULL);
        img->setCreationTime(555);
        // Kept as a bare address for comparison only, since img is empty once it has been moved
        // from.
        ImageBuffer* const source = img.get();
        std::shared_ptr<ImageBuffer> other = c.otherHolder ? img : nullptr;
        // Stays null when the image is given up; another shared pointer here would itself be a
        // holder and force a copy.
        std::shared_ptr<ImageBuffer> kept = c.givenUp ? nullptr : img;
        // Moving hands over the caller's reference. In the second case it is the only one and the
        // same image comes back; in the third, other still holds one, so a copy must be returned.
        auto out = c.givenUp ? plain.undistortImage(std::move(img), true) : plain.undistortImage(img, true);
        ASSERT_TRUE(out);
        EXPECT_EQ(out.get() == source, c.sameImage);
        EXPECT_TRUE(out->isUndistorted());
        EXPECT_EQ(out->getCreationTime(), 555);
        EXPECT_EQ(out->getVideoFrame().frame, 3);
        ASSERT_EQ(out->getWidth(), 32u);
        ASSERT_EQ(out->getHeight(), 24u);
        EXPECT_EQ(cv::norm(out->convertToOpenCV(), m, cv::NORM_INF), 0.0);
        // What another holder (or the caller) still has is the image as it was.
        for (const auto& held : {other, kept})
            if (held) {
                EXPECT_FALSE(held->isUndistorted());
                EXPECT_NE(held, out);
            }
    }
}
