// The skeleton prior: drawn again by OpenCV's Python bindings from the posed
// proxies and the joint tree, pixel for pixel, and its values and shapes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "TrackingScene.h"
#include "core/misc/VellimException.h"
#include "core/segmentation/DataTerm.h"
#include "core/segmentation/PersonScene.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"

using namespace personscene;

namespace {

// Appends a joint with one degree of freedom of its own and returns the joint's index, which
// callers pass on as the parent of later joints. The old count of degrees of freedom becomes the
// new one's index, so it is read before the resize, and the name and flags are set after it, when
// that entry exists.
int priorJoint(Skeleton& s, const std::string& name, int parent, Float3 offset) {
    const int dof = s.getNumDofs();
    Joint j = skeltest::makeJoint(name, parent, 'r', '-', offset, dof, 1.0f);
    j.setAxis({0, 0, 1});
    s.addJoint(j);
    s.resizeDofs(size_t(dof) + 1);
    s.setDofName(dof, name);
    s.setDofFlags(dof, Dof::ENABLED);
    return s.getNumJoints() - 1;
}

// The position is relative to the joint. In the zero pose, a proxy at (-60, 0, 0) below a root at
// height 900 ends up at (-60, 900, 0).
void priorProxy(Skeleton& s, int joint, Float3 position, float size) {
    Proxy p;
    p.jointIndex = joint;
    p.position = position;
    p.size = size;
    s.proxies.push_back(p);
}

// Two proxies 120 mm apart, close enough for a capsule, on one joint or on
// two sibling joints below a root without volume.
std::shared_ptr<Skeleton> twoProxies(bool sameJoint, float secondSize = 50) {
    auto s = std::make_shared<Skeleton>();
    const int root = priorJoint(*s, "root", -1, {0, 900, 0});
    const int a = priorJoint(*s, "a", root, {0, 0, 0});
    const int b = sameJoint ? a : priorJoint(*s, "b", root, {0, 0, 0});
    priorProxy(*s, a, {-60, 0, 0}, 50);
    priorProxy(*s, b, {60, 0, 0}, secondSize);
    s->finalize();
    return s;
}

// Collects the distinct values exactly, without a tolerance. This suits a prior made of a few flat
// levels: a single blended edge pixel would add another value to the set.
std::set<float> valuesOf(const cv::Mat& Q) {
    std::set<float> v;
    for (int y = 0; y < Q.rows; ++y)
        for (int x = 0; x < Q.cols; ++x) v.insert(Q.at<float>(y, x));
    return v;
}

// Writes what is needed to draw the prior again as plain text: size and parameters, the projection
// row by row with the focal length, the counts and two spine joints, one line for each proxy and
// one parent for each joint. The order of the fields is the file format. The failing assertion
// leaves only this function, so the caller goes on.
void writeCase(const std::string& path, const SkeletonState& state, const Camera& cam, int w, int h,
               const modelPriorParams_t& p) {
    const Skeleton& s = *state.getRawSkeleton();
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d %d %.9g %.9g %d\n", w, h, double(p.weight), double(p.erosion), p.foregroundOnly ? 1 : 0);
    const CamMat4& M = cam.getProjection();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) std::fprintf(f, "%.9g ", double(M(r, c)));
    std::fprintf(f, "%.9g\n", double(cam.getFocalLength()));
    std::fprintf(f, "%d %d %d %d\n", s.getNumProxies(), s.getNumJoints(), s.getJointIndex("Spine1_rx"),
                 s.getJointIndex("Spine2_rx"));
    const auto& ps = state.getProxyState();
    // Position and variance come from the posed state, size and joint from the skeleton. Both are
    // indexed by the same proxy number.
    for (size_t k = 0; k < s.proxies.size(); ++k)
        std::fprintf(f, "%.9g %.9g %.9g %.9g %.9g %d\n", double(ps.position[k][0]), double(ps.position[k][1]),
                     double(ps.position[k][2]), double(ps.variance[k]), double(s.proxies[k].size),
                     s.proxies[k].jointIndex);
    for (int j = 0; j < s.getNumJoints(); ++j) std::fprintf(f, "%d\n", s.getJoint(j)->getParent());
    std::fclose(f);
}

} // namespace

TEST(ModelPrior, OpenCvPythonDrawsTheSameShapes) {
    if (!pythonHas("cv2, numpy")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with OpenCV and numpy is not available";
    std::vector<float> pose;
    auto skel = trackingscene::loadDefaultHandsFace(orvanti_test::sourceDir(), pose);
    trackingscene::SceneOptions o;
    const auto cams = trackingscene::cameraRing(o);
    // The state is built from a bare pointer, so the shared pointer stays in a variable for as
    // long as the state is used.
    SkeletonState posed(skel.get(), pose);
    auto small = twoProxies(true, -20);
    SkeletonState smallPosed(small.get(), std::vector<float>(size_t(small->getNumDofs()), 0.0f));
    const std::string dir = tempFolder("prior_reference");
    ASSERT_FALSE(dir.empty());

    struct Case {
        const SkeletonState* state;
        size_t camera;
        int w, h;
        modelPriorParams_t p;
    };
    // The parameters are weight, erosion and foregroundOnly, in this order; empty braces take the
    // defaults. The cases hold pointers to the two states above, which outlive them.
    const Case cases[] = {
        {&posed, 0, 320, 240, {}},
        {&posed, 1, 320, 240, {1.5f, 0.3f, false}},
        {&posed, 2, 640, 480, {1.0f, 0.0f, false}},
        {&posed, 3, 960, 540, {2.0f, 0.6f, true}},
        // A proxy of negative size: no disc, no capsule, and no crash.
        {&smallPosed, 0, 320, 240, {1.5f, 0.3f, false}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        const cv::Mat Q = computeModelPrior(*c.state, cams[c.camera].record, c.w, c.h, c.p);
        ASSERT_EQ(Q.size(), cv::Size(c.w, c.h));
        ASSERT_EQ(Q.type(), CV_32FC1);
        const std::string base = dir + "/prior" + std::to_string(i);
        // The inputs and the drawn prior share a base name, such as prior0.txt and prior0.f32,
        // which ties each pair together.
        writeCase(base + ".txt", *c.state, cams[c.camera].record, c.w, c.h, c.p);
        writeFloatImage(base + ".f32", Q);
    }
    const std::string cmd =
        "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/prior_reference.py' '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(ModelPrior, ValuesInsideAndOutsideTheBody) {
    std::vector<float> pose;
    auto skel = trackingscene::loadDefaultHandsFace(orvanti_test::sourceDir(), pose);
    trackingscene::SceneOptions o;
    // The scene must have the size of the priors below, because iou() reads both masks at the same
    // coordinates without comparing their sizes.
    o.width = 320;
    o.height = 240;
    const trackingscene::Scene scene = trackingscene::renderDiscScene(skel, pose, o);
    SkeletonState posed(skel.get(), pose);
    const Camera& cam = scene.cameras[0].record;

    const cv::Mat fg = computeModelPrior(posed, cam, 320, 240, modelPriorParams_t());
    // Comparing whole sets demands that each listed value occurs and that no other does. With
    // foregroundOnly switched off, -7.5 has to appear as well.
    EXPECT_EQ(valuesOf(fg), (std::set<float>{0.0f, 7.5f}));
    modelPriorParams_t both;
    both.foregroundOnly = false;
    const cv::Mat fb = computeModelPrior(posed, cam, 320, 240, both);
    EXPECT_EQ(valuesOf(fb), (std::set<float>{-7.5f, 0.0f, 7.5f}));
    // The body shapes cover most of the painted person and little else.
    cv::Mat body;
    cv::compare(fg, 0.0, body, cv::CMP_GT);
    EXPECT_GE(iou(body, scene.views[0].mask), 0.6);
    // The margin lies around the body: every body pixel of one is body in the other.
    cv::Mat bodyBoth;
    cv::compare(fb, 0.0, bodyBoth, cv::CMP_GT);
    // The comparison marks pixels that are body in just one of the two masks, so a body that grew
    // and one that shrank would both be caught.
    EXPECT_EQ(cv::countNonZero(body != bodyBoth), 0);

    modelPriorParams_t zero;
    zero.weight = 0;
    EXPECT_EQ(cv::countNonZero(computeModelPrior(posed, cam, 320, 240, zero)), 0);
    // A state without a skeleton gives a prior of zeros. The parameters that allow both signs are
    // used, so a background margin would show up too.
    EXPECT_EQ(cv::countNonZero(computeModelPrior(SkeletonState(), cam, 320, 240, both)), 0);
}

// The same two proxies are drawn twice, and only the joints they hang on differ. With one joint a
// capsule fills the gap between them; with two sibling joints the gap must stay empty.
TEST(ModelPrior, CapsulesOnlyBetweenRelatedJoints) {
    trackingscene::SceneOptions o;
    const Camera cam = trackingscene::cameraRing(o)[0].record;
    modelPriorParams_t p;
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "one joint" : "two unrelated joints");
        auto s = twoProxies(same);
        SkeletonState st(s.get(), std::vector<float>(size_t(s->getNumDofs()), 0.0f));
        const cv::Mat Q = computeModelPrior(st, cam, 960, 540, p);
        // The midpoint of the two centres lies outside both eroded discs.
        const CamMat4& M = cam.getProjection();
        const Float3 mid{0, 900, 0};
        float h[3];
        // Only the first three rows of the projection are needed: two for the coordinates and one
        // for the divisor.
        for (int r = 0; r < 3; ++r) h[r] = M(r, 0) * mid[0] + M(r, 1) * mid[1] + M(r, 2) * mid[2] + M(r, 3);
        // The projection counts in image widths on both axes, so the row is scaled by 960 too and
        // not by the height of 540. A quotient of 0.25 would be pixel 240 on either axis.
        const int u = int(960 * h[0] / h[2]), v = int(960 * h[1] / h[2]);
        EXPECT_EQ(Q.at<float>(v, u), same ? 7.5f : 0.0f);
        // Without this check an empty prior would pass the case of two joints, where the midpoint
        // is expected to be 0.
        EXPECT_GT(cv::countNonZero(Q), 0);
    }
}

TEST(ModelPrior, RefusesParametersOutOfRange) {
    SkeletonState st;
    const Camera cam("c");
    // Each entry breaks one limit: erosion at 1, which is excluded, erosion below 0, and a
    // negative weight.
    const modelPriorParams_t bad[] = {{1.5f, 1.0f, true}, {1.5f, -0.1f, true}, {-1.0f, 0.3f, true}};
    for (const auto& p : bad) {
        try {
            // The state has no skeleton, which alone would give zeros, so the parameters must be
            // checked before that case is handled.
            computeModelPrior(st, cam, 10, 10, p);
            ADD_FAILURE() << "accepted erosion " << p.erosion << " weight " << p.weight;
        } catch (const VellimException& e) {
            EXPECT_NE(std::string(e.what()).find(
                          "params.erosion >= 0.0f && params.erosion < 1.0f && params.weight >= 0.0f"),
                      std::string::npos)
                << e.what();
        }
    }
}
