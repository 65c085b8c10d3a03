/*
 * Checks the look-at calibration reader through text files: a stored two-camera sample and short
 * texts written to a temporary path. The reader gets a camera map plus one image width and height
 * per video stream, and the tests look at the cameras, the return value or the exception. The
 * sizes matter because the aspect, height over width, enters both the fields of view and the
 * principal point.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"
#include "io/calibration/CalibrationTextFixtures.h"
#include "io/calibration/LookAtCalibration.h"

using namespace calib_test;

namespace {

// The two aspects differ, 500 / 1000 = 0.5 and 600 / 800 = 0.75, so a value computed with the
// wrong camera's size shows up.
const std::vector<int32_t> kWidths{1000, 800}, kHeights{500, 600};

CalibrationMap readText(const std::string& text, const std::vector<int32_t>& widths = kWidths,
                        const std::vector<int32_t>& heights = kHeights) {
    const std::string path = tempPath("case.gcalib");
    writeFile(path, text);
    CalibrationMap map;
    // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
    // function that returns a map.
    EXPECT_TRUE(readLookAtCalibration(path, map, widths, heights));
    return map;
}

} // namespace

TEST(LookAtCalibration, TwoCamerasWithInheritedValues) {
    CalibrationMap map;
    // If the reader only added to the map, this entry would raise the size below from 2 to 3.
    map[9][0] = Camera("stale");
    ASSERT_TRUE(readLookAtCalibration(std::string(ORVANTI_TEST_DATA) + "/calibration/two_cameras.gcalib", map,
                                      kWidths, kHeights));
    ASSERT_EQ(map.size(), 2u);
    ASSERT_EQ(map[0].size(), 1u);
    ASSERT_EQ(map[1].size(), 1u);
    const Camera& a = map[0][0];
    const Camera& b = map[1][0];
    EXPECT_EQ(a.name, "Camera_0");
    EXPECT_EQ(b.name, "Camera_1");
    // x is mirrored and metres become millimetres.
    EXPECT_NEAR(a.getPosition().x, -1000, 1e-3);
    EXPECT_NEAR(a.getPosition().y, 2000, 1e-3);
    EXPECT_NEAR(a.getPosition().z, 3000, 1e-3);
    EXPECT_NEAR(b.getPosition().x, 1000, 1e-3);
    // Both look at the origin.
    for (const Camera* c : {&a, &b}) {
        const CamVec3 p = c->getPosition(), v = c->getViewDirection();
        const float n = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        EXPECT_NEAR(v.x, -p.x / n, 1e-5);
        EXPECT_NEAR(v.y, -p.y / n, 1e-5);
        EXPECT_NEAR(v.z, -p.z / n, 1e-5);
        // Up is +y: the down column points below the horizon.
        EXPECT_LT(c->getCameraToWorld()(1, 1), 0);
    }
    // The fields of view are divided by the aspect of the camera they were read for (0.5).
    EXPECT_NEAR(a.getIntrinsics()(0, 0), 1 / (2 * std::tan(1.8f / 2)), 1e-5);
    EXPECT_NEAR(a.getIntrinsics()(1, 1), 1 / (2 * std::tan(1.2f / 2)), 1e-5);
    EXPECT_NEAR(a.getIntrinsics()(1, 2), 0.25f, 1e-6);
    // Had 1.8 * 0.5 = 0.9 been divided by the second camera's own 0.75, the angle would be 1.2 and
    // the focal length larger.
    EXPECT_NEAR(b.getIntrinsics()(0, 0), a.getIntrinsics()(0, 0), 1e-6);
    EXPECT_NEAR(b.getIntrinsics()(1, 2), 0.375f, 1e-6); // the second camera's own aspect
}

TEST(LookAtCalibration, FileWithoutCamerasIsEmpty) {
    // An $eye block ahead of any $cam is skipped without an error, unlike the two field-of-view
    // keys, which throw there.
    EXPECT_TRUE(readText("# nothing\n$eye\n1 2 3\nother words\n").empty());
    CalibrationMap map;
    LogCapture log;
    EXPECT_FALSE(readLookAtCalibration(tempPath("missing.gcalib"), map, kWidths, kHeights));
}

TEST(LookAtCalibration, MalformedContentIsRefused) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {"$cam\n0\n$eye\n1 2\n", "Expected eye vector, found 1 2"},
        {"$cam\n0\n$at\n1 2 3 4\n", "Expected at vector, found 1 2 3 4"},
        {"$cam\n0\n$up\n", "Expected up vector, found "},
        {"$cam\n0\n$fov_horiz\n1 2\n", "Expected fov horiz, found 1 2"},
        {"$cam\n0\n$fov_vert\n\n", "Expected fov vert, found "},
        {"$fov_horiz\n0.5\n$cam\n0\n", "$fov_horiz before the first $cam"},
        {"$fov_vert\n0.5\n", "$fov_vert before the first $cam"},
        {"$cam\n0\n$cam\n1\n$cam\n2\n", "camera 2 has no image size (2 video streams)"},
    };
    const std::string path = tempPath("bad.gcalib");
    for (const auto& c : cases) {
        writeFile(path, c.text);
        CalibrationMap map;
        try {
            readLookAtCalibration(path, map, kWidths, kHeights);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const VellimException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(e.getCode(), -1);
        }
    }
    // A zero image size is refused too.
    writeFile(path, "$cam\n0\n");
    CalibrationMap map;
    // One $cam and one size, so the count fits and only the zero width, the divisor of the aspect,
    // is left to refuse.
    EXPECT_THROW(readLookAtCalibration(path, map, {0}, {480}), VellimException);
}

TEST(LookAtCalibration, MalformedInputGivesCleanErrors) {
    const std::string valid = readFile(std::string(ORVANTI_TEST_DATA) + "/calibration/two_cameras.gcalib");
    const std::string path = tempPath("robust.gcalib");
    // The lambda catches nothing and ignores the result, so exceptions go on to the helper. The
    // map is new for each text, so no cameras carry over.
    expectCleanOnMalformed(valid, [&](const std::string& text) {
        writeFile(path, text);
        CalibrationMap map;
        readLookAtCalibration(path, map, kWidths, kHeights);
    });
}
