/*
 * Checks Camera through its public interface: the test bodies build fresh cameras, change them
 * through setters, lookAt or orbit, and compare the matrices, lens answers and codes read back
 * with values worked out by hand. Two helpers carry the geometry: one pushes a world point through
 * the projection matrix, the other multiplies the two pose matrices and expects the identity.
 * Tests that expect a warning first create a log-capturing guard, which fills a vector shared by
 * the whole file. The last test reads the exported plugin record byte by byte, so its offsets pin
 * that binary layout.
 */
#include "core/camera/Camera.h"

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "platform/lenskit/LensKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Lives outside LogCapture because the callback is a plain function with no object to write to.
// Two guards alive at once would therefore share it, and the second would wipe what the first had
// collected.
std::vector<std::string> captured;
void capture(int, const std::string& text) { captured.push_back(text); }

// Must be constructed before the call whose message is wanted. The destructor unregisters the
// callback, also when a fatal assertion leaves the test early, so later tests do not keep
// appending.
struct LogCapture {
    LogCapture() {
        captured.clear();
        addLogCallback(capture);
    }
    ~LogCapture() { removeLogCallback(capture); }
    bool saw(const std::string& needle) const {
        for (const auto& l : captured)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
};

// Returns image coordinates with both axes in units of the image width, so the centre is (0.5,
// aspect / 2). The division has no guard: a point with w = 0, in the camera's own plane, gives no
// finite result.
CamVec2 projectNormalised(const Camera& c, float x, float y, float z) {
    const CamMat4& P = c.getProjection();
    float u = P(0, 0) * x + P(0, 1) * y + P(0, 2) * z + P(0, 3);
    float v = P(1, 0) * x + P(1, 1) * y + P(1, 2) * z + P(1, 3);
    float w = P(2, 0) * x + P(2, 1) * y + P(2, 2) * z + P(2, 3);
    return {u / w, v / w};
}

// Multiplies world-to-camera by camera-to-world and compares each entry with the identity. With
// the default tolerance, the first three columns allow 1e-4 and the translation column 1e-2.
void expectInverse(const Camera& c, float tol = 1e-4f) {
    const CamMat4& A = c.getWorldToCamera();
    const CamMat4& B = c.getCameraToWorld();
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += A(r, k) * B(k, col);
            // The translation column carries world-unit magnitudes.
            EXPECT_NEAR(s, r == col ? 1.0f : 0.0f, col == 3 ? tol * 100 : tol) << r << "," << col;
        }
}

} // namespace

TEST(Camera, DefaultCameraLooksAtOriginFromItsDefaultPose) {
    Camera c;
    EXPECT_EQ(c.name, "Camera");
    CamVec2 o = projectNormalised(c, 0, 0, 0);
    EXPECT_NEAR(o.x, 0.5f, 1e-5f);
    EXPECT_NEAR(o.y, 0.5f, 1e-5f);
    CamVec3 p = c.getPosition();
    // 1767.77 is 2500 / sqrt(2): the camera stands 2500 units from the origin, equally far back
    // and up, which gives the 45 degree downward view.
    EXPECT_NEAR(p.x, -1767.77f, 0.05f);
    EXPECT_NEAR(p.y, 1767.77f, 0.05f);
    EXPECT_NEAR(p.z, 0.0f, 1e-3f);
    EXPECT_EQ(c.getOrientation(), 1);
    CamVec2 s = c.getSensorSize();
    EXPECT_FLOAT_EQ(s.x, 10);
    EXPECT_FLOAT_EQ(s.y, 10);
    EXPECT_EQ(c.getDistortionModel(), "OpenCV");
    EXPECT_EQ(c.getDistortion().size(), 8u);
    expectInverse(c);
    // Right vector along world +z, looking 45 degrees down.
    EXPECT_NEAR(c.getCameraToWorld()(2, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(c.getViewDirection().y, -0.7071f, 1e-4f);
}

TEST(Camera, SensorSizeSetsAspectAndEffectiveHeight) {
    Camera c;
    c.setSensorSize(36, 24);
    // Aspect here is height over width, 24 / 36, not the more usual inverse.
    EXPECT_NEAR(c.getImageAspect(), 0.6667f, 1e-4f);
    EXPECT_FLOAT_EQ(c.getSensorSize().y, 24);
    // A zero height falls back to aspect 1, and the reported height is then width times aspect,
    // 36, instead of the stored zero.
    c.setSensorSize(36, 0);
    EXPECT_FLOAT_EQ(c.getImageAspect(), 1);
    EXPECT_FLOAT_EQ(c.getSensorSize().y, 36);
    c.setSensorSize(0, 24); // no aspect from a zero width
    EXPECT_FLOAT_EQ(c.getImageAspect(), 1);
}

TEST(Camera, NonFiniteIntrinsicsAndRotationAreRepaired) {
    Camera c;
    CamMat3 K;
    // One NaN is enough to replace focal lengths and principal point together, not just the bad
    // entry.
    K(0, 0) = NAN;
    c.setIntrinsics(K);
    EXPECT_FLOAT_EQ(c.getIntrinsics()(0, 0), 0.9f);
    EXPECT_FLOAT_EQ(c.getIntrinsics()(1, 1), 0.9f);
    EXPECT_FLOAT_EQ(c.getIntrinsics()(0, 2), 0.5f);
    EXPECT_FLOAT_EQ(c.getIntrinsics()(1, 2), 0.5f);

    CamMat4 W;
    // A single infinite entry resets the whole 3x3 rotation to the identity but keeps the
    // translation. The position is then minus the translation, which gives z = -30 below.
    W(0, 1) = INFINITY;
    W(0, 3) = 10;
    W(1, 3) = 20;
    W(2, 3) = 30;
    c.setWorldToCamera(W);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) EXPECT_FLOAT_EQ(c.getWorldToCamera()(r, col), r == col ? 1.0f : 0.0f);
    // The camera-to-world matrix follows the repaired rotation.
    expectInverse(c);
    EXPECT_NEAR(c.getPosition().z, -30.0f, 1e-4f);

    // Starts again from a clean matrix so the NaN is gone. Zero is finite and takes another path:
    // it becomes 1, not the 0.9 used for non-finite input.
    K = CamMat3();
    K(0, 0) = 0;
    K(1, 1) = 0;
    c.setIntrinsics(K);
    EXPECT_FLOAT_EQ(c.getIntrinsics()(0, 0), 1);
    EXPECT_FLOAT_EQ(c.getIntrinsics()(1, 1), 1);
}

TEST(Camera, UnknownModelFallsBackToOpenCVWithWarning) {
    LogCapture log;
    Camera c;
    c.setDistortionModel("Foo");
    EXPECT_EQ(c.getDistortionModel(), "OpenCV");
    EXPECT_TRUE(log.saw("unknown distortion model Foo, falling back to OpenCV"));
}

TEST(Camera, TooManyParametersWarnSetTheFirstAndKeepTheList) {
    LogCapture log;
    Camera c;
    c.setDistortionModel("Nuke");
    c.setDistortionParameters({0.1f, 0.2f, 0.3f});
    EXPECT_TRUE(log.saw("invalid number of distortion parameters: found 3 parameters but plugin has 2"));
    EXPECT_EQ(c.getDistortion().size(), 3u);
    // The cast is unchecked and needed to reach getParameterValue; it holds only while the
    // selected model derives from ldp_builtin.
    auto* model = static_cast<ldpk::ldp_builtin*>(c.getLensModel());
    double v = 0;
    ASSERT_TRUE(model->getParameterValue("Radial Distortion 2", v));
    // The stored float 0.2f differs from the double 0.2 by about 3e-9, hence a tolerance instead
    // of equality.
    EXPECT_NEAR(v, 0.2, 1e-7);
    // A short list sets the rest to the defaults and stays short.
    c.setDistortionParameters({0.4f});
    ASSERT_TRUE(model->getParameterValue("Radial Distortion 2", v));
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(c.getDistortion().size(), 1u);
}

TEST(Camera, NonFiniteFocalLengthIsAFailedCheck) {
    Camera c;
    try {
        // The focal length is scaled by the sensor width, so an infinite width makes the product
        // non-finite and trips the check.
        c.setSensorSize(INFINITY, 10);
        FAIL() << "expected a failed check";
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
        // The message carries the checked expression as source text, so renaming focalLength or
        // sensorSize in that check changes what this line must look for.
        EXPECT_NE(std::string(e.what()).find("ISFINITE(focalLength * sensorSize[0])"), std::string::npos);
    }
}

TEST(Camera, CopiesOwnTheirLensModel) {
    Camera a;
    a.setDistortionModel("Vicon");
    a.setDistortionParameters({0.01f, 0, 0, 0.5f, 0.5f});
    Camera b(a);
    EXPECT_NE(a.getLensModel(), b.getLensModel());
    EXPECT_EQ(b.getDistortionModel(), "Vicon");
    EXPECT_EQ(b.getDistortion(), a.getDistortion());
    // Starts with a different name and the default model, so the assignment has to replace an
    // existing lens model, whereas b above is built by the copy constructor.
    Camera c("other");
    c = a;
    EXPECT_NE(c.getLensModel(), a.getLensModel());
    CamVec2 p{0.2f, 0.3f};
    // Equal results from separate model objects show that the parameters reached the copy's own
    // model, not only its stored list.
    CamVec2 pa = a.distortPoint(p), pc = c.distortPoint(p);
    EXPECT_FLOAT_EQ(pa.x, pc.x);
    EXPECT_FLOAT_EQ(pa.y, pc.y);
}

TEST(Camera, FieldOfViewUsesNormalisedFocalLengths) {
    Camera c;
    c.setSensorSize(36, 24);
    // fx = 0.5 image widths: the width is seen under 90 degrees.
    c.setFocalLength(0.5f, 1.0f);
    CamVec2 fov = c.getFieldOfView();
    EXPECT_NEAR(fov.x, M_PI / 2, 1e-5);
    // The vertical angle is derived from the aspect and the same 0.5: 2 * atan(0.6667), about 67.4
    // degrees.
    EXPECT_NEAR(fov.y, 2 * std::atan((24.0 / 36.0) / (2 * 0.5)), 1e-5);
    // Unchanged by the sensor width in millimetres.
    c.setSensorSize(3.6f, 2.4f);
    EXPECT_NEAR(c.getFieldOfView().x, M_PI / 2, 1e-5);
}

TEST(Camera, LookAtAndOrientationCodes) {
    Camera c;
    // A 90 degree view gives a focal length of 1 / (2 * tan(45°)) = 0.5 image widths, and aspect
    // 0.75 puts the image centre at v = 0.375.
    c.lookAt({0, 0, -10}, {0, 0, 0}, {0, 1, 0}, float(M_PI / 2), float(M_PI / 2), 0.75f);
    CamVec2 o = projectNormalised(c, 0, 0, 0);
    EXPECT_NEAR(o.x, 0.5f, 1e-6f);
    EXPECT_NEAR(o.y, 0.375f, 1e-6f);
    EXPECT_NEAR(c.getIntrinsics()(0, 0), 0.5f, 1e-6f);
    // A point to the world's right (+x seen from -z looking at +z is to the left: right = view x up).
    CamVec2 r = projectNormalised(c, 0, 1, 0);
    EXPECT_LT(r.y, o.y); // world up is image up
    c.updateOrientation();
    EXPECT_EQ(c.getOrientation(), 1);
    // Only the up vector changes in these cases, so the code depends on roll alone: a half turn
    // gives 3, the two quarter turns 6 and 8. updateOrientation is called after each lookAt,
    // before the code is read.
    c.lookAt({0, 0, -10}, {0, 0, 0}, {0, -1, 0}, 1, 1, 1);
    c.updateOrientation();
    EXPECT_EQ(c.getOrientation(), 3);
    c.lookAt({0, 0, -10}, {0, 0, 0}, {1, 0, 0}, 1, 1, 1); // rolled: right vector points up
    c.updateOrientation();
    EXPECT_EQ(c.getOrientation(), 6);
    c.lookAt({0, 0, -10}, {0, 0, 0}, {-1, 0, 0}, 1, 1, 1);
    c.updateOrientation();
    EXPECT_EQ(c.getOrientation(), 8);
    for (int code = 1; code <= 8; ++code) {
        c.setOrientation(code);
        EXPECT_EQ(c.getOrientation(), code);
    }
    // The loop left the code at 8, so reading 1 shows that an out-of-range value resets it and
    // does not keep the previous one.
    c.setOrientation(42);
    EXPECT_EQ(c.getOrientation(), 1);
}

TEST(Camera, OrbitKeepsPivotDistanceAndInverse) {
    Camera c;
    CamVec3 pivot{100, 0, 50};
    auto dist = [&](const Camera& cam) {
        CamVec3 p = cam.getPosition();
        return std::sqrt((p.x - pivot.x) * (p.x - pivot.x) + (p.y - pivot.y) * (p.y - pivot.y) +
                         (p.z - pivot.z) * (p.z - pivot.z));
    };
    float before = dist(c);
    c.orbit(pivot, 0.3f, -0.2f);
    // The pivot is about 2572 units away, so 0.05 leaves room only for float rounding.
    EXPECT_NEAR(dist(c), before, 0.05f);
    expectInverse(c);
}

TEST(Camera, InterpolationEndsAtBothCamerasAndFoldsOrientation) {
    Camera a, b;
    a.lookAt({-100, 30, -500}, {0, 30, 0}, {0, 1, 0}, 1, 1, 1); // level views: orthonormal poses
    b.lookAt({300, 80, -400}, {10, 80, 0}, {0, 1, 0}, 0.8f, 0.8f, 1);
    // Gives b a non-default orientation, so the end camera has something to fold into its rotation
    // and must come back with code 1.
    b.setOrientation(6);
    Camera s = interpolateCameras(a, b, 0);
    Camera e = interpolateCameras(a, b, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(s.getPosition()[i], a.getPosition()[i], 0.05f);
        EXPECT_NEAR(e.getPosition()[i], b.getPosition()[i], 0.05f);
    }
    EXPECT_EQ(e.getOrientation(), 1);
    // b's image orientation (a quarter turn) is folded into the rotation: the
    // right vector of the result is b's right vector turned into its image frame.
    const CamMat4& C = e.getCameraToWorld();
    const CamMat4& B = b.getCameraToWorld();
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(C(r, 0), B(r, 1), 1e-4f); // G = Rc * O^T with O rows [0 1], [-1 0]
        EXPECT_NEAR(C(r, 2), B(r, 2), 1e-4f);
    }
    EXPECT_FLOAT_EQ(e.getIntrinsics()(0, 0), b.getIntrinsics()(0, 0));

    // Parallel views: the focus comes from the projected midpoint.
    Camera p, q;
    // Both cameras look along +z from x = 0 and x = 10, so their viewing axes never meet and
    // cannot supply a common focus point.
    p.lookAt({0, 0, 0}, {0, 0, 10}, {0, 1, 0}, 1, 1, 1);
    q.lookAt({10, 0, 0}, {10, 0, 10}, {0, 1, 0}, 1, 1, 1);
    Camera m = interpolateCameras(p, q, 0.5f);
    EXPECT_NEAR(m.getPosition().x, 5, 1e-4f);
    EXPECT_NEAR(m.getPosition().z, 0, 1e-4f);
    expectInverse(m);
}

TEST(Camera, DistortAndUndistortPointRoundTrip) {
    Camera c;
    c.setSensorSize(36, 24);
    c.setDistortionParameters({-0.2f, 0.05f, 0.001f, -0.001f, 0.01f, 0, 0, 0});
    CamVec2 p{0.3f, 0.4f};
    bool ok = false;
    CamVec2 d = c.distortPoint(p, &ok);
    EXPECT_TRUE(ok);
    // Takes the distorted point d, not p, so the two calls have to cancel out.
    CamVec2 u = c.undistortPoint(d, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(u.x, p.x, 1e-5f);
    EXPECT_NEAR(u.y, p.y, 1e-5f);
}

TEST(Camera, PluginRecordLayout) {
    Camera c("a-rather-long-camera-name-that-exceeds-thirty-one");
    c.setSensorSize(36, 24);
    c.setDistortionParameters({0.1f, 0.2f, 0, 0, 0, 0, 0, 0});
    uint8_t rec[Camera::PLUGIN_CAMERA_RECORD_SIZE];
    // Fills the record with a recognisable byte, so that anything toPluginCamera leaves alone can
    // be told from a written zero.
    std::memset(rec, 0xAB, sizeof(rec));
    c.toPluginCamera(rec);
    // Copies the bytes out because the record is a plain byte array, which may not be read through
    // a float pointer.
    auto f = [&](size_t off) {
        float v;
        std::memcpy(&v, rec + off, 4);
        return v;
    };
    // The name field holds 31 characters plus the terminator; longer names are cut.
    EXPECT_EQ(rec[31], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec)), c.name.substr(0, 31));
    EXPECT_EQ(rec[32], 0xAB); // bytes 32-35 untouched
    EXPECT_NEAR(f(36), c.getPosition().x, 1e-3f);
    EXPECT_FLOAT_EQ(f(60), 36);
    EXPECT_FLOAT_EQ(f(64), 24);
    // Lengths in the record are in millimetres: 0.9 image widths times 36 is 32.4, and the
    // principal point 0.5 times 36 is 18.
    EXPECT_NEAR(f(68), 36 * 0.9f, 1e-4f);
    EXPECT_NEAR(f(72), 18, 1e-4f);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 80)), "OpenCV");
    EXPECT_FLOAT_EQ(f(100), 0.2f);
    // The pose is stored column by column with three rows each: entry (0, 3) is float 9, byte 36.
    // Its twelve floats take 48 bytes, so the intrinsics follow at 264.
    EXPECT_FLOAT_EQ(f(216 + 36), c.getWorldToCamera()(0, 3));
    EXPECT_FLOAT_EQ(f(264), 0.9f);
    // The angles rebuild the camera's rotation as Rz(a) Ry(b) Rx(c).
    float ax = f(48) / 57.29578f, ay = f(52) / 57.29578f, az = f(56) / 57.29578f;
    float cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az),
          sz = std::sin(az);
    // The first column and bottom row suffice for the comparison. In this pose C(2, 0) is 1, so
    // sin(b) is -1 and cos(b) is near 0, where a and c turn about the same axis.
    float R00 = cz * cy, R10 = sz * cy, R20 = -sy, R21 = cy * sx, R22 = cy * cx;
    const CamMat4& C = c.getCameraToWorld();
    EXPECT_NEAR(R00, C(0, 0), 1e-4f);
    EXPECT_NEAR(R10, C(1, 0), 1e-4f);
    EXPECT_NEAR(R20, C(2, 0), 1e-4f);
    EXPECT_NEAR(R21, C(2, 1), 1e-4f);
    EXPECT_NEAR(R22, C(2, 2), 1e-4f);
}
