// The synthetic tracking scene's box-mesh pictures against a projection the
// scene did not make: numpy's pinhole and radial lens, OpenCV's polygon fill.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <opencv2/imgproc.hpp>

#include "TrackingScene.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "testpaths.h"

namespace {

// Writes the array as raw bytes in the machine's own order with no header, so the reader has to
// know the element type and count. A failed ASSERT returns from this helper alone: the test is
// marked as failed, but its body goes on.
template <class T> void dump(const std::string& path, const T* data, size_t count) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (count) { ASSERT_EQ(std::fwrite(data, sizeof(T), count, f), count); }
    std::fclose(f);
}

} // namespace

// Renders the same pose twice, first without the lens and then with it. Each pass first checks the
// scene's pictures against one another, then writes mesh, cameras and masks to a folder and lets a
// script judge them by its exit status.
TEST(TrackingScene, BoxMeshAgreesWithAnIndependentProjection) {
    if (std::system("/usr/bin/python3 -c 'import numpy, cv2' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and cv2 is not available";
    std::vector<float> truth;
    auto character = trackingscene::loadDefaultHandsFaceMesh(orvanti_test::sourceDir(), truth);
    ASSERT_TRUE(character);
    // A pose off the rest pose, so that skinning moves the boxes, and off the
    // ring's centre, where the lens bends the picture by several pixels.
    std::vector<float> pose = truth;
    // The body's shape (shared dofs) stays; the root moves 1.5 m (its dofs count in metres).
    const Skeleton& skel = *character->skeleton;
    // Starts at 6, so the first six entries keep their true values here. The offsets cycle with
    // the index: entry 6 gains 0.2, entry 7 loses 0.1, entry 8 gains 0.05. The size test comes
    // first because a pose may be longer than the dof list.
    for (size_t i = 6; i < pose.size(); ++i)
        if (i >= skel.dofs.size() || !skel.dofs[i].isShared()) pose[i] += (i % 3 == 0 ? 0.2f : i % 3 == 1 ? -0.1f : 0.05f);
    pose[size_t(skel.getDofIndex("translate_x"))] += 1.5f;
    // Filled by the pass without the lens and read by the pass with it, so false has to stay first
    // in the loop below.
    std::vector<cv::Mat> plainMasks;
    for (bool distortion : {false, true}) {
        SCOPED_TRACE(distortion ? "with distortion" : "without distortion");
        trackingscene::SceneOptions options;
        options.distortion = distortion;
        const trackingscene::Scene scene = trackingscene::renderBoxScene(character, pose, options);
        ASSERT_TRUE(scene.posedMesh);
        ASSERT_EQ(scene.views.size(), 4u);
        EXPECT_EQ(scene.truth, pose);
        EXPECT_EQ(scene.skeleton, character->skeleton);

        // The person is painted where the mask says and nowhere else.
        for (size_t i = 0; i < scene.views.size(); ++i) {
            const trackingscene::SceneView& v = scene.views[i];
            int person = 0, outsideChanged = 0, insideGrey = 0;
            for (int y = 0; y < v.rgb.rows; ++y)
                for (int x = 0; x < v.rgb.cols; ++x) {
                    const bool in = v.mask.at<uint8_t>(y, x) == 255;
                    // True when all three channels equal the background exactly. Inside the mask
                    // this must not happen, outside it must.
                    const bool grey = v.rgb.at<cv::Vec3b>(y, x) == v.background.at<cv::Vec3b>(y, x);
                    person += in;
                    outsideChanged += !in && !grey;
                    insideGrey += in && grey;
                    if (in) { EXPECT_LT(v.depth.at<float>(y, x), 10000.0f); }
                }
            // Without a minimum area, an empty mask would pass the two zero counts below.
            EXPECT_GT(person, 3000) << "camera " << i;
            EXPECT_EQ(outsideChanged, 0) << "camera " << i;
            EXPECT_EQ(insideGrey, 0) << "camera " << i;
            EXPECT_EQ(cv::countNonZero(v.labels >= 0), 0);
        }

        // Each pass has its own folder, so the lens pass does not overwrite the files of the plain
        // one.
        const std::string dir = orvanti_test::binaryDir() + "/box_scene" + (distortion ? "_lens" : "");
        std::system(("mkdir -p '" + dir + "'").c_str());
        const MeshBuffer& mesh = *scene.posedMesh;
        dump(dir + "/vertices.f32", &mesh.vertices[0][0], mesh.vertices.size() * 3);
        dump(dir + "/faces.i32", &mesh.faces[0][0], mesh.faces.size() * 3);
        std::ofstream meta(dir + "/meta.txt");
        // Seventeen significant digits bring a double back unchanged from text.
        meta.precision(17);
        meta << options.width << ' ' << options.height << ' ' << scene.cameras.size() << '\n';
        for (size_t i = 0; i < scene.cameras.size(); ++i) {
            const trackingscene::SceneCamera& c = scene.cameras[i];
            // A camera's line holds 18 numbers: two focal lengths, the principal point, two lens
            // coefficients, then three rows of R, each followed by its entry of t. The script
            // reads by position, so the order matters.
            meta << c.K(0, 0) << ' ' << c.K(1, 1) << ' ' << c.K(0, 2) << ' ' << c.K(1, 2) << ' '
                 << c.distortion.at<double>(0, 0) << ' ' << c.distortion.at<double>(0, 1);
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k) meta << ' ' << c.R(r, k);
                meta << ' ' << c.t[r];
            }
            meta << '\n';
            // A clone is continuous in memory, so total() bytes from data cover the picture
            // without row padding.
            const cv::Mat m = scene.views[i].mask.clone();
            dump(dir + "/mask" + std::to_string(i) + ".u8", m.data, m.total());
        }
        // Flushes the text to disk before the script opens it.
        meta.close();
        // The lens moves the silhouettes by more than the check's pixel of slack.
        int bent = 0;
        for (size_t i = 0; i < scene.views.size(); ++i) {
            if (!distortion) {
                plainMasks.push_back(scene.views[i].mask.clone());
                continue;
            }
            cv::Mat near;
            // A 3x3 dilation grows the plain silhouette by one pixel on each side, diagonals
            // included. What the lens mask still has outside it moved by more than that.
            cv::dilate(plainMasks[i], near, cv::Mat::ones(3, 3, CV_8U));
            bent += cv::countNonZero(scene.views[i].mask & ~near);
        }
        // The sum runs over all four cameras. Were the lens ignored, both masks would be equal and
        // the count 0.
        if (distortion) { EXPECT_GT(bent, 100); }
        const std::string cmd =
            "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/box_scene_check.py' '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
}
