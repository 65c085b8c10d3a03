#include "core/camera/LensModels.h"

#include "core/camera/Camera.h"
#include "core/camera/DistortionMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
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
            if (std::string(mc.model) != "Motive") { ASSERT_TRUE(ok1 && ok2) << mc.model; }
            worst = std::max(worst, std::max(std::fabs(again.x - p.x), std::fabs(again.y - p.y)));
            if (std::fabs(d.x - p.x) + std::fabs(d.y - p.y) > 1e-3f) ++moved;
        }
    EXPECT_LE(worst, mc.tolerance) << mc.model;
    if (std::string(mc.model) != "Motive") { EXPECT_GT(moved, 100) << mc.model << " barely distorts"; }
}

// Same float, or both NaN.
bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A row through the model answers exactly what the same points answer one at a
// time, in both directions, also far outside the image where iterations fail,
// and after the parameters change between two rows.
TEST_P(LensRoundTrip, RowEvaluationMatchesPointEvaluation) {
    const ModelCase& mc = GetParam();
    Camera c = makeCamera(mc.model, mc.params);
    std::vector<float> strong = mc.params;
    for (float& v : strong) v *= 6; // a lens whose inversions break down off the image
    const float a = c.getImageAspect();
    constexpr int n = 61;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[size_t(i)] = -1.0f + 3.0f * float(i) / float(n - 1);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) c.setDistortionParameters(strong);
        int mismatches = 0;
        for (int j = 0; j <= 12; ++j) {
            const float y = a * (-1.0f + 3.0f * float(j) / 12.0f);
            for (bool distort : {true, false}) {
                std::vector<CamVec2> row(n);
                std::unique_ptr<bool[]> ok(new bool[n]);
                if (distort)
                    cameraDistortRow(c, x.data(), y, n, row.data(), ok.get());
                else
                    cameraUndistortRow(c, x.data(), y, n, row.data(), ok.get());
                for (int i = 0; i < n; ++i) {
                    bool single = false;
                    const CamVec2 p{x[size_t(i)], y};
                    const CamVec2 q = distort ? c.distortPoint(p, &single) : c.undistortPoint(p, &single);
                    if (ok[size_t(i)] != single || !sameFloat(row[size_t(i)].x, q.x) || !sameFloat(row[size_t(i)].y, q.y))
                        ++mismatches;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << mc.model << (pass ? " (strong lens)" : "");
    }
    // An empty row touches nothing.
    cameraDistortRow(c, x.data(), 0.5f, 0, nullptr, nullptr);
    cameraUndistortRow(c, x.data(), 0.5f, 0, nullptr, nullptr);
}

// The sampled map entries are the single-point answers of the lens model in
// pixels (or the invalid mark), and either direction sampled alone gives the
// same entries as both together; odd and even sizes, an undistortion scale.
TEST_P(LensRoundTrip, SampledMapsHoldThePointAnswers) {
    const ModelCase& mc = GetParam();
    Camera c = makeCamera(mc.model, mc.params);
    c.setUndistortionScale(1.1f);
    for (auto [W, H] : {std::pair<int, int>{37, 21}, std::pair<int, int>{24, 16}}) {
        const size_t count = size_t(W) * size_t(H);
        std::vector<float> ux(count), uy(count), dx(count), dy(count);
        sampleDistortionMaps(c, W, H, ux.data(), uy.data(), dx.data(), dy.data());
        std::vector<float> ux1(count), uy1(count), dx1(count), dy1(count);
        sampleDistortionMaps(c, W, H, ux1.data(), uy1.data(), nullptr, nullptr);
        sampleDistortionMaps(c, W, H, nullptr, nullptr, dx1.data(), dy1.data());
        EXPECT_EQ(ux, ux1);
        EXPECT_EQ(uy, uy1);
        EXPECT_EQ(dx, dx1);
        EXPECT_EQ(dy, dy1);

        const float s = c.getUndistortionScale(), b = (1 - s) / 2, d = b * c.getImageAspect();
        const float toPixels = float(W) / s;
        int checked = 0, wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool sampled = y == H - 1 || ((y % 2) == 0 && ((x % 2) == 0 || x == W - 1));
                if (!sampled) continue;
                const CamVec2 p{b + s * float(x) / float(W), d + s * float(y) / float(W)};
                const size_t i = size_t(y) * size_t(W) + size_t(x);
                for (bool undistortMap : {true, false}) {
                    bool ok = false;
                    const CamVec2 q = undistortMap ? c.distortPoint(p, &ok) : c.undistortPoint(p, &ok);
                    const bool valid = ok && std::isfinite(q.x) && std::isfinite(q.y);
                    const float ex = valid ? (q.x - b) * toPixels : DISTORTION_MAP_INVALID;
                    const float ey = valid ? (q.y - d) * toPixels : DISTORTION_MAP_INVALID;
                    const float mx = undistortMap ? ux[i] : dx[i], my = undistortMap ? uy[i] : dy[i];
                    if (mx != ex || my != ey) ++wrong;
                    ++checked;
                }
            }
        EXPECT_GT(checked, 0);
        EXPECT_EQ(wrong, 0) << mc.model << " " << W << "x" << H;
    }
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

// Where the forward image overflows, a row answers as the single point does:
// the input itself, marked failed; in the same row, points near the centre
// still distort. Compared bit for bit, row lengths that leave a tail.
TEST(LensModels, OpenCVRowKeepsTheInputWhereTheForwardImageOverflows) {
    ldp_opencv m;
    m.setParameterValue("tde4_focal_length_cm", 1.0);
    m.setParameterValue("tde4_filmback_width_cm", 1.0);
    m.setParameterValue("tde4_filmback_height_cm", 0.75);
    m.setParameterValue("K1", -0.1);
    m.setParameterValue("K3", 3e38); // finite in float, radial term overflows beyond r = 1
    m.initializeParameters();
    for (int n : {1, 2, 3, 61, 64}) {
        const size_t len = static_cast<size_t>(n);
        std::vector<double> x0(len), x1(len), y1(len);
        std::unique_ptr<bool[]> ok(new bool[len]);
        for (int i = 0; i < n; ++i) x0[size_t(i)] = n == 1 ? 2.0 : -1.0 + 3.0 * double(i) / double(n - 1);
        int failed = 0, distorted = 0;
        for (double y0 : {-0.6, 0.1, 0.375, 0.9}) {
            m.distortRow(x0.data(), y0, n, x1.data(), y1.data(), ok.get());
            for (int i = 0; i < n; ++i) {
                double sx = 0, sy = 0;
                const bool single = m.distort(x0[size_t(i)], y0, sx, sy);
                EXPECT_EQ(ok[size_t(i)], single) << n << " " << i << " " << y0;
                EXPECT_EQ(std::memcmp(&x1[size_t(i)], &sx, sizeof sx), 0) << n << " " << i << " " << y0;
                EXPECT_EQ(std::memcmp(&y1[size_t(i)], &sy, sizeof sy), 0) << n << " " << i << " " << y0;
                if (!single) {
                    ++failed;
                    EXPECT_EQ(x1[size_t(i)], x0[size_t(i)]);
                    EXPECT_EQ(y1[size_t(i)], y0);
                } else if (std::fabs(x1[size_t(i)] - x0[size_t(i)]) + std::fabs(y1[size_t(i)] - y0) > 1e-6) {
                    ++distorted;
                }
            }
        }
        EXPECT_GT(failed, 0) << n;
        if (n > 3) { EXPECT_GT(distorted, 0) << n; }
    }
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

// The fixed-point maps follow remap's rule entry by entry: rounding to nearest
// (ties to even), 1/32 fractions in the table, saturation to 16 bits, and the
// invalid mark far outside the image.
TEST(DistortionMaps, FixedPointFormFollowsTheScalarRule) {
    std::vector<float> values = {0.0f,  0.5f,    1.0f / 64,  3.0f / 64, -1.0f / 64, -3.0f / 64, 1919.99f, -0.49f,
                                 12.3f, -12.3f, 1023.97f, 40000.0f, -40000.0f, 1e9f, -1e9f, DISTORTION_MAP_INVALID};
    for (int i = 0; i < 200; ++i) values.push_back(-50.0f + 0.73f * float(i));
    const int W = int(values.size());
    cv::Mat x(2, W, CV_32FC1), y(2, W, CV_32FC1);
    for (int c = 0; c < W; ++c) {
        x.at<float>(0, c) = values[size_t(c)];
        y.at<float>(0, c) = values[size_t(W - 1 - c)];
        x.at<float>(1, c) = -values[size_t(c)];
        y.at<float>(1, c) = values[size_t(c)] * 0.5f;
    }
    cv::Mat bilinear, table, nearest;
    toFixedPointMaps(x, y, bilinear, table, nearest);
    ASSERT_EQ(bilinear.type(), CV_16SC2);
    ASSERT_EQ(table.type(), CV_16UC1);
    ASSERT_EQ(nearest.type(), CV_16SC2);
    int wrong = 0;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < W; ++c) {
            const float px = x.at<float>(r, c), py = y.at<float>(r, c);
            const int ix = cv::saturate_cast<int>(px * 32), iy = cv::saturate_cast<int>(py * 32);
            const cv::Vec2s m = bilinear.at<cv::Vec2s>(r, c), n = nearest.at<cv::Vec2s>(r, c);
            if (m[0] != cv::saturate_cast<short>(ix >> 5) || m[1] != cv::saturate_cast<short>(iy >> 5)) ++wrong;
            if (table.at<ushort>(r, c) != ushort((iy & 31) * 32 + (ix & 31))) ++wrong;
            if (n[0] != cv::saturate_cast<short>(px) || n[1] != cv::saturate_cast<short>(py)) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// Every entry of the four float maps, against a reference written from the
// sampling rule point by point: lens answers on even rows at even columns and
// the last column and on the whole last row, averages of the left and right
// neighbours elsewhere on even rows, averages of the rows above and below on
// the other rows, and a failed answer (or an average touching one) marked
// invalid. Sizes cover odd and even, and single rows and columns; the strong
// lens fails towards the corners.
TEST(DistortionMaps, EveryEntryFollowsTheSamplingRule) {
    struct Case {
        const char* model;
        std::vector<float> params;
        float scale;
    } lenses[] = {
        {"OpenCV", {-0.25f, 0.08f, 0.002f, -0.001f, -0.01f, 0, 0, 0}, 1.0f},
        {"OpenCV", {-0.5f, 0, 0, 0, 0, 0, 0, 0}, 1.6f}, // no preimage beyond r = 0.82
        {"Nuke", {-0.05f, 0.01f}, 1.1f},
    };
    const std::pair<int, int> sizes[] = {{64, 36}, {37, 21}, {38, 21}, {37, 22}, {1, 5}, {2, 2}, {5, 1}, {3, 3}};
    auto average = [](float p, float q) {
        return (p == DISTORTION_MAP_INVALID || q == DISTORTION_MAP_INVALID) ? DISTORTION_MAP_INVALID : 0.5f * (p + q);
    };
    int invalidSeen = 0;
    for (const Case& lens : lenses) {
        Camera c = makeCamera(lens.model, lens.params);
        c.setUndistortionScale(lens.scale);
        const float s = c.getUndistortionScale(), b = (1 - s) / 2, d = b * c.getImageAspect();
        for (auto [W, H] : sizes) {
            const float toPixels = float(W) / s;
            const size_t count = size_t(W) * size_t(H);
            std::vector<float> maps[4];
            for (auto& m : maps) m.assign(count, 12345.0f);
            sampleDistortionMaps(c, W, H, maps[0].data(), maps[1].data(), maps[2].data(), maps[3].data());
            std::vector<float> ref[4];
            for (auto& m : ref) m.assign(count, 0.0f);
            auto at = [W = W](int x, int y) { return size_t(y) * size_t(W) + size_t(x); };
            for (int y = 0; y < H; ++y) {
                if (y % 2 == 1 && y != H - 1) continue;
                for (int x = 0; x < W; ++x) {
                    if (y != H - 1 && x % 2 == 1 && x != W - 1) continue;
                    const CamVec2 p{b + s * float(x) / float(W), d + s * float(y) / float(W)};
                    for (int dir = 0; dir < 2; ++dir) {
                        bool ok = false;
                        const CamVec2 q = dir == 0 ? c.distortPoint(p, &ok) : c.undistortPoint(p, &ok);
                        const bool valid = ok && std::isfinite(q.x) && std::isfinite(q.y);
                        ref[2 * dir][at(x, y)] = valid ? (q.x - b) * toPixels : DISTORTION_MAP_INVALID;
                        ref[2 * dir + 1][at(x, y)] = valid ? (q.y - d) * toPixels : DISTORTION_MAP_INVALID;
                    }
                }
                if (y != H - 1)
                    for (int x = 1; x < W - 1; x += 2)
                        for (auto& m : ref) m[at(x, y)] = average(m[at(x - 1, y)], m[at(x + 1, y)]);
            }
            for (int y = 1; y < H - 1; y += 2)
                for (int x = 0; x < W; ++x)
                    for (auto& m : ref) m[at(x, y)] = average(m[at(x, y - 1)], m[at(x, y + 1)]);
            int wrong = 0;
            for (int k = 0; k < 4; ++k)
                for (size_t i = 0; i < count; ++i) {
                    // Bits, not values: a NaN or a changed rounding must not pass.
                    if (std::memcmp(&maps[k][i], &ref[k][i], sizeof(float)) != 0) ++wrong;
                    if (ref[k][i] == DISTORTION_MAP_INVALID) ++invalidSeen;
                }
            EXPECT_EQ(wrong, 0) << lens.model << " scale " << lens.scale << " at " << W << "x" << H;
        }
    }
    // The strong lens must really have failed somewhere, or the marking is untested.
    EXPECT_GT(invalidSeen, 0);
}
} // namespace
