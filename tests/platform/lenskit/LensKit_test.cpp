/*
 * Runs single points through lens models created by name and compares the result with each model's
 * formula worked out by hand. The expected values are computed in lens coordinates, centred and
 * measured in half diagonals, and fromLens turns them into the unit coordinates that undistort and
 * distort take. Two of the tests also send the undistorted point back through distort and expect
 * the starting point.
 */
#include "platform/lenskit/LensKit.h"
#include "platform/lenskit/LensKitModels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The name must be one createKitModel knows, because the result is used at once. The tests set the
// model's own parameters after initializeParameters and do not call it again, so later changes
// have to take effect by themselves.
std::shared_ptr<ldpk::ldp_builtin> model(const char* name, double w = 3.6, double h = 2.4, double f = 3.5) {
    auto m = ldpk::createKitModel(name);
    m->setParameterValue("tde4_focal_length_cm", f);
    m->setParameterValue("tde4_filmback_width_cm", w);
    m->setParameterValue("tde4_filmback_height_cm", h);
    m->initializeParameters();
    return m;
}

// Unit coordinates of a point given in lens coordinates (half diagonals).
void fromLens(double lx, double ly, double& x, double& y, double w = 3.6, double h = 2.4) {
    // One radius scales both axes, and only the division by width or height differs. On the
    // default filmback it is 2.1633 cm, so (0.4, -0.3) becomes about (0.7404, 0.2296), and the
    // lens centre becomes (0.5, 0.5).
    double r = 0.5 * std::sqrt(w * w + h * h);
    x = lx * r / w + 0.5;
    y = ly * r / h + 0.5;
}

} // namespace

TEST(LensKit, BuiltinNamesInOrder) {
    EXPECT_STREQ(ldpk::builtinName(0), "tde4_focal_length_cm");
    EXPECT_STREQ(ldpk::builtinName(5), "tde4_pixel_aspect");
    EXPECT_STREQ(ldpk::builtinName(6), "tde4_custom_focus_distance_cm");
    // The null after the seventh name marks the end of the list.
    EXPECT_EQ(ldpk::builtinName(7), nullptr);
    EXPECT_FALSE(ldpk::createKitModel("OpenCV"));
}

TEST(LensKit, ClassicModelFollowsItsPolynomial) {
    auto m = model("3DE_Classic_LD_Model");
    m->setParameterValue("Distortion", 0.1);
    m->setParameterValue("Anamorphic Squeeze", 2.0);
    m->setParameterValue("Curvature X", 0.02);
    m->setParameterValue("Curvature Y", -0.03);
    m->setParameterValue("Quartic Distortion", 0.01);
    double lx = 0.4, ly = -0.3, x, y, ux, uy;
    fromLens(lx, ly, x, y);
    ASSERT_TRUE(m->undistort(x, y, ux, uy));
    double x2 = lx * lx, y2 = ly * ly, q = x2 * x2 + 2 * x2 * y2 + y2 * y2;
    // The squeeze of 2 divides the x terms: 0.1 / 2 = 0.05, (0.1 + 0.02) / 2 = 0.06 and 0.01 / 2 =
    // 0.005. In y, Curvature Y changes only the mixed term, 0.1 - 0.03 = 0.07.
    double ex = lx * (1 + 0.05 * x2 + 0.06 * y2 + 0.005 * q);
    double ey = ly * (1 + 0.07 * x2 + 0.1 * y2 + 0.01 * q);
    double exu, eyu;
    fromLens(ex, ey, exu, eyu);
    EXPECT_NEAR(ux, exu, 1e-12);
    EXPECT_NEAR(uy, eyu, 1e-12);
    double bx, by;
    ASSERT_TRUE(m->distort(ux, uy, bx, by));
    EXPECT_NEAR(bx, x, 1e-10);
    EXPECT_NEAR(by, y, 1e-10);
}

TEST(LensKit, RadialStandardIsRadialAlongAnAxisWithoutDecentring) {
    auto m = model("3DE_Radial_Standard_Degree4");
    m->setParameterValue("Distortion - Degree 2", 0.1);
    m->setParameterValue("Quartic Distortion - Degree 4", 0.02);
    double x, y, ux, uy;
    fromLens(0.5, 0, x, y);
    ASSERT_TRUE(m->undistort(x, y, ux, uy));
    double ex, ey;
    // With r = 0.5 the factor is 1 + 0.025 + 0.00125 = 1.02625, which moves the point to 0.513125.
    fromLens(0.5 * (1 + 0.1 * 0.25 + 0.02 * 0.0625), 0, ex, ey);
    EXPECT_NEAR(ux, ex, 1e-12);
    EXPECT_NEAR(uy, 0.5, 1e-12);
}

TEST(LensKit, FisheyeTurnsEquisolidIntoRectilinear) {
    // Focal 3.5 cm on a 3.6 x 2.4 filmback: half diagonal 2.1633 cm.
    auto m = model("3DE_Radial_Fisheye_Degree8");
    double r = 0.5 * std::sqrt(3.6 * 3.6 + 2.4 * 2.4), f = 3.5 / r;
    double theta = 0.5; // radians off the axis
    // In half diagonals f is 1.618, so the same ray lies at 0.8005 in the fisheye image and at
    // 0.8839 in the rectilinear one.
    double rd = 2 * f * std::sin(theta / 2), ru = f * std::tan(theta);
    double x, y, ux, uy;
    fromLens(rd, 0, x, y);
    ASSERT_TRUE(m->undistort(x, y, ux, uy));
    double ex, ey;
    fromLens(ru, 0, ex, ey);
    EXPECT_NEAR(ux, ex, 1e-12);
    double bx, by;
    ASSERT_TRUE(m->distort(ux, uy, bx, by));
    EXPECT_NEAR(bx, x, 1e-10);
    // Beyond 90 degrees there is no rectilinear image.
    fromLens(2 * f * std::sin(0.8), 0, x, y);
    // The radius stands for an angle of 1.6 radians, about 91.7 degrees, where the tangent has
    // turned negative and would put the point on the opposite side.
    EXPECT_FALSE(m->undistort(x, y, ux, uy));
}

TEST(LensKit, AnamorphicDegree6UsesTheHarmonics) {
    auto m = model("3DE_Anamorphic_Degree6");
    m->setParameterValue("Cx22 - Degree 2", 0.1);
    m->setParameterValue("Cy66 - Degree 6", 0.2);
    // On the x axis phi = 0: every cosine is 1.
    double lx = 0.5, x, y, ux, uy, ex, ey;
    fromLens(lx, 0, x, y);
    ASSERT_TRUE(m->undistort(x, y, ux, uy));
    fromLens(lx * (1 + 0.1 * 0.25), 0, ex, ey);
    EXPECT_NEAR(ux, ex, 1e-12);
    // On the y axis phi = 90 degrees: cos(2 phi) = -1, cos(6 phi) = -1.
    fromLens(0, lx, x, y);
    ASSERT_TRUE(m->undistort(x, y, ux, uy));
    // Only the sixth-degree term acts on y: 0.25 cubed is 0.015625, so 0.5 shrinks to 0.4984375.
    fromLens(0, lx * (1 - 0.2 * std::pow(0.25, 3)), ex, ey);
    EXPECT_NEAR(uy, ey, 1e-12);
}

TEST(LensKit, AnamorphicStandardRotatesAndSqueezes) {
    auto m = model("3DE_Anamorphic_Standard_Degree4");
    m->setParameterValue("Squeeze-X", 1.1);
    m->setParameterValue("Lens Rotation", 30.0);
    double x, y, ux, uy, ex, ey;
    fromLens(0.3, 0.2, x, y);
    ASSERT_TRUE(m->undistort(x, y, ux, uy));
    fromLens(0.33, 0.2, ex, ey); // no polynomial terms: rotation cancels, x squeezed
    // The squeeze must act outside the rotated frame. Applied between the rotation and its
    // undoing, it would also shift y away from 0.2.
    EXPECT_NEAR(ux, ex, 1e-12);
    EXPECT_NEAR(uy, ey, 1e-12);
}
