#include "core/camera/LensModels.h"

#include "core/camera/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A 36 x 24 mm camera with a principal point off the image centre.
Camera makeCamera(const std::string& model, const std::vector<float>& params, float cx = 0.52f, float cy = 0.31f) {
    Camera c;
    c.setSensorSize(36, 24);
    CamMat3 K;
    K(0, 0) = 0.8f;
    K(1, 1) = 0.82f;
    K(0, 2) = cx;
    K(1, 2) = cy;
    c.setIntrinsics(K);
    c.setDistortionModel(model);
    c.setDistortionParameters(params);
    return c;
}

struct ModelCase {
    const char* model;
    std::vector<float> params;
    float tolerance; // image widths
};

// Moderate lenses of every own and kit model. The Vicon centre sits a little
// off the principal point.
std::vector<ModelCase> roundTripCases() {
    return {
        {"OpenCV", {-0.25f, 0.08f, 0.002f, -0.001f, -0.01f, 0, 0, 0}, 2e-5f},
        {"Nuke", {-0.05f, 0.01f}, 2e-5f},
        {"SynthEyes", {-0.04f, 0.01f}, 2e-5f},
        {"PFBarrel", {-0.06f, 0.01f, 1.3f}, 2e-5f},
        {"OptiTrack", {-0.3f, 0.1f, 0.0f, 0.002f, -0.001f}, 1e-3f},
        {"Vicon", {-0.2f, 0.05f, 0.0f, 0.515f, 0.322f}, 2e-5f},
        {"Motive", {}, 0.0f},
        {"3DE_Classic_LD_Model", {-0.05f, 1.1f, 0.01f, -0.01f, 0.005f}, 2e-5f},
        {"3DE_Anamorphic_Degree6",
         {-0.05f, -0.04f, 0.01f, 0.005f, 0.01f, 0.008f, 0.002f, 0.001f, 0.001f, 0.0005f, 0.001f, 0.001f, 0, 0, 0, 0,
          0, 0},
         2e-5f},
        {"3DE_Radial_Fisheye_Degree8", {0.01f, -0.002f, 0.0f, 0.0f}, 2e-5f},
        {"3DE_Radial_Standard_Degree4", {-0.05f, 0.002f, -0.001f, 0.01f, 0.0f, 0.0f, 20.0f, 0.02f}, 2e-5f},
        {"3DE_Anamorphic_Standard_Degree4",
         {-0.05f, -0.04f, 0.01f, 0.005f, 0.01f, 0.008f, 0.002f, 0.001f, 0.001f, 0.0005f, 0.5f, 1.02f, 0.99f},
         2e-5f},
    };
}

} // namespace

class LensRoundTrip : public ::testing::TestWithParam<ModelCase> {};

// distort(undistort(p)) and undistort(distort(p)) give p back over a grid that
// covers the whole image, corners included.
TEST_P(LensRoundTrip, IdentityOverTheImage) {
    const ModelCase& mc = GetParam();
    Camera c = makeCamera(mc.model, mc.params);
    ASSERT_EQ(c.getDistortionModel(), mc.model);
    const float a = c.getImageAspect();
    float worst = 0;
    int moved = 0;
    for (int j = 0; j <= 20; ++j)
        for (int i = 0; i <= 20; ++i) {
            CamVec2 p{i / 20.0f, a * j / 20.0f};
            bool ok1 = false, ok2 = false;
            CamVec2 d = c.distortPoint(p, &ok1);
            CamVec2 back = c.undistortPoint(d, &ok2);
            if (std::string(mc.model) == "Motive") {
                EXPECT_FALSE(ok1);
                EXPECT_FALSE(ok2);
            } else {
                ASSERT_TRUE(ok1 && ok2) << mc.model << " at " << p.x << "," << p.y;
            }
            worst = std::max(worst, std::max(std::fabs(back.x - p.x), std::fabs(back.y - p.y)));
            CamVec2 u = c.undistortPoint(p, &ok1);
            CamVec2 again = c.distortPoint(u, &ok2);
            if (std::string(mc.model) != "Motive") ASSERT_TRUE(ok1 && ok2) << mc.model;
            worst = std::max(worst, std::max(std::fabs(again.x - p.x), std::fabs(again.y - p.y)));
            if (std::fabs(d.x - p.x) + std::fabs(d.y - p.y) > 1e-3f) ++moved;
        }
    EXPECT_LE(worst, mc.tolerance) << mc.model;
    if (std::string(mc.model) != "Motive") EXPECT_GT(moved, 100) << mc.model << " barely distorts";
}

INSTANTIATE_TEST_SUITE_P(AllModels, LensRoundTrip, ::testing::ValuesIn(roundTripCases()),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             std::string n = info.param.model;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(LensModels, ZeroParametersAreTheIdentity) {
    // Vicon's default centre is the principal point.
    for (const char* model : {"OpenCV", "Nuke", "SynthEyes", "PFBarrel", "OptiTrack", "Vicon", "3DE_Classic_LD_Model",
                              "3DE_Radial_Standard_Degree4", "3DE_Anamorphic_Standard_Degree4"}) {
        Camera c = makeCamera(model, {});
        for (CamVec2 p : {CamVec2{0.1f, 0.05f}, CamVec2{0.9f, 0.6f}, CamVec2{0.52f, 0.31f}}) {
            CamVec2 d = c.distortPoint(p), u = c.undistortPoint(p);
            EXPECT_NEAR(d.x, p.x, 1e-6f) << model;
            EXPECT_NEAR(d.y, p.y, 1e-6f) << model;
            EXPECT_NEAR(u.x, p.x, 1e-6f) << model;
            EXPECT_NEAR(u.y, p.y, 1e-6f) << model;
        }
    }
    // A squeeze alone changes nothing in PFBarrel.
    Camera pf = makeCamera("PFBarrel", {0, 0, 2});
    CamVec2 d = pf.distortPoint({0.2f, 0.5f});
    EXPECT_NEAR(d.x, 0.2f, 1e-6f);
    EXPECT_NEAR(d.y, 0.5f, 1e-6f);
}

TEST(LensModels, OpenCVMatchesItsFormulaAndRoundTrips) {
    ldp_opencv m;
    // A square 10 mm filmback with fx = 1 (focal 1 cm) and the centre in the middle.
    m.setParameterValue("tde4_focal_length_cm", 1.0);
    m.setParameterValue("tde4_filmback_width_cm", 1.0);
    m.setParameterValue("tde4_filmback_height_cm", 1.0);
    m.setParameterValue("K1", -0.2);
    m.initializeParameters();
    // Normalised point (0.3, 0.4) is u = 0.8, v = 0.9, unit y = 0.1.
    double x, y;
    ASSERT_TRUE(m.distort(0.8, 0.1, x, y));
    double r2 = 0.25, f = 1 - 0.2 * r2;
    EXPECT_NEAR(x, 0.5 + 0.3 * f, 1e-6);
    EXPECT_NEAR(1 - y, 0.5 + 0.4 * f, 1e-6);
    double bx, by;
    ASSERT_TRUE(m.undistort(x, y, bx, by));
    EXPECT_NEAR(bx, 0.8, 1e-5);
    EXPECT_NEAR(by, 0.1, 1e-5);
}

TEST(LensModels, ParameterTablesAndQueries) {
    struct Expect {
        const char* model;
        const char* modelName;
        int count;
    } table[] = {{"OpenCV", "OpenCV Distortion Model", 8},   {"Nuke", "Nuke Distortion Model", 2},
                 {"SynthEyes", "SynthEyes Distortion Model", 2}, {"PFBarrel", "PFBarrel Distortion Model", 3},
                 {"OptiTrack", "OptiTrack Distortion Model", 5}, {"Vicon", "Vicon Distortion Model", 5},
                 {"Motive", "Motive Distortion Model", 0},       {"3DE_Classic_LD_Model", "3DE_Classic_LD_Model", 5},
                 {"3DE_Anamorphic_Degree6", "3DE_Anamorphic_Degree6", 18},
                 {"3DE_Radial_Fisheye_Degree8", "3DE_Radial_Fisheye_Degree8", 4},
                 {"3DE_Radial_Standard_Degree4", "3DE_Radial_Standard_Degree4", 8},
                 {"3DE_Anamorphic_Standard_Degree4", "3DE_Anamorphic_Standard_Degree4", 13}};
    for (const Expect& e : table) {
        auto m = createLensModel(e.model);
        ASSERT_TRUE(m) << e.model;
        char name[100];
        ASSERT_TRUE(m->getModelName(name, sizeof(name)));
        EXPECT_STREQ(name, e.modelName);
        int n = -1;
        m->getNumParameters(n);
        EXPECT_EQ(n, e.count) << e.model;
        EXPECT_FALSE(m->getParameterName(n, name, sizeof(name))) << "index past the end is refused";
        EXPECT_FALSE(m->setParameterValue("no such parameter", 1.0));
        EXPECT_TRUE(m->setParameterValue("tde4_pixel_aspect", 1.0));
        int type = 0;
        EXPECT_TRUE(m->getParameterType("anything", type));
        EXPECT_EQ(type, 5);
        double lo, hi;
        EXPECT_FALSE(m->getParameterRange("no such parameter", lo, hi));
    }
    EXPECT_FALSE(createLensModel("opencv")) << "names are case-sensitive";
    auto pf = createLensModel("PFBarrel");
    double sq = 0;
    pf->getParameterDefaultValue("Anamorphic squeeze", sq);
    EXPECT_EQ(sq, 1.0);
    EXPECT_TRUE(pf->capabilityFlagA());
    EXPECT_FALSE(pf->capabilityFlagB());
    auto se = createLensModel("SynthEyes");
    EXPECT_TRUE(se->capabilityFlagA() && se->capabilityFlagB());
    auto cv = createLensModel("OpenCV");
    double lo, hi;
    ASSERT_TRUE(cv->getParameterRange("K3", lo, hi));
    EXPECT_EQ(lo, -10);
    EXPECT_EQ(hi, 10);
}

TEST(LensModels, WritesClearTheUpToDateMarkOnlyOnChange) {
    ldp_nuke m;
    m.setParameterValue("Radial Distortion 1", 0.5);
    m.setUpToDate(true);
    m.setParameterValue("Radial Distortion 1", 0.5);
    EXPECT_TRUE(m.upToDate());
    m.setParameterValue("Radial Distortion 1", 0.25);
    EXPECT_FALSE(m.upToDate());
    m.setParameterValue("tde4_filmback_width_cm", 3.0);
    m.setParameterValue("tde4_filmback_height_cm", 4.0);
    m.initializeParameters();
    EXPECT_DOUBLE_EQ(m.halfFilmbackDiagonal(), 2.5);
}

TEST(LensModels, ViconDefaultCentreIsThePrincipalPoint) {
    Camera c = makeCamera("Vicon", {});
    EXPECT_NEAR(c.getDistortion()[3], 0.52f, 1e-6f);
    EXPECT_NEAR(c.getDistortion()[4], 0.31f, 1e-6f);
    c.setDistortionParameters({-0.3f, 0.1f, 0.0f}); // centre from the defaults
    CamVec2 pp{0.52f, 0.31f};
    CamVec2 d = c.distortPoint(pp), u = c.undistortPoint(pp);
    EXPECT_NEAR(d.x, pp.x, 1e-6f);
    EXPECT_NEAR(d.y, pp.y, 1e-6f);
    EXPECT_NEAR(u.x, pp.x, 1e-6f);
    EXPECT_NEAR(u.y, pp.y, 1e-6f);
}

// Where a fixed-point or Newton inversion cannot reach its input, the model
// says so instead of handing back an unchecked estimate.
TEST(LensModels, IterativeModelsReportFailureWhereTheyDoNotConverge) {
    struct Case {
        const char* model;
        std::vector<float> params;
        bool distortIterates; // else undistort iterates
    } cases[] = {
        {"OpenCV", {-0.5f, 0, 0, 0, 0, 0, 0, 0}, false}, // folds back beyond r = 0.82: no preimage there
        {"Nuke", {0.9f, 0}, false},
        {"SynthEyes", {-0.9f, 0}, false},
        {"PFBarrel", {-0.9f, 0, 1}, true},
        {"OptiTrack", {-5.0f, 0, 0, 0, 0}, true},
        {"Vicon", {-3.0f, 0, 0, 0.52f, 0.31f}, true},
        {"3DE_Classic_LD_Model", {-0.5f, 1, 0, 0, 0}, true},
        {"3DE_Radial_Fisheye_Degree8", {0, 0, 0, 0}, true},
    };
    for (const Case& cs : cases) {
        Camera c = makeCamera(cs.model, cs.params);
        int failures = 0;
        for (int j = 0; j <= 10; ++j)
            for (int i = 0; i <= 10; ++i) {
                // Points well beyond the image edges, where the inversion breaks down.
                CamVec2 p{-1.5f + 0.4f * i, -1.5f + 0.4f * j};
                bool ok = true;
                CamVec2 r = cs.distortIterates ? c.distortPoint(p, &ok) : c.undistortPoint(p, &ok);
                if (!ok) {
                    ++failures;
                    continue;
                }
                // What is reported as success must be a true inverse.
                bool ok2 = true;
                CamVec2 back = cs.distortIterates ? c.undistortPoint(r, &ok2) : c.distortPoint(r, &ok2);
                EXPECT_NEAR(back.x, p.x, 1e-3f) << cs.model << " at " << p.x << "," << p.y;
                EXPECT_NEAR(back.y, p.y, 1e-3f) << cs.model << " at " << p.x << "," << p.y;
            }
        EXPECT_GT(failures, 0) << cs.model;
    }
}
