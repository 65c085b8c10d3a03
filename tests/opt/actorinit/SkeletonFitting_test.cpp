// Fitting the default character to joint-centre markers of a motion-capture
// file and to a model skeleton. The markers are written by a C3D writer of the
// tests' own (tests/tools/c3d_write.py, written from the format) and read back
// by the program's reader, so the fit is checked on what a file delivers.
#include "opt/actorinit/SkeletonFitting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/misc/VellimException.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/readc3d/ReadC3D.h"
#include "opt/actorinit/RescaleLandmarks.h"
#include "testpaths.h"

namespace {

struct Character {
    std::shared_ptr<Skeleton> skeleton = std::make_shared<Skeleton>();
    std::vector<float> rest;
};

Character defaultCharacter() {
    Character c;
    const std::string base = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive";
    c.skeleton->loadSkeletonFile(base + ".skel", 1.0f);
    c.skeleton->loadParametersFile(base + ".dofs", c.rest);
    c.rest.assign(size_t(c.skeleton->getNumDofs()), 0.0f);
    return c;
}

void setDof(const Skeleton& s, std::vector<float>& dofs, const char* name, float value) {
    const int d = s.getDofIndex(name);
    ASSERT_GE(d, 0) << name;
    dofs[size_t(d)] = value;
}

float dofOf(const Skeleton& s, const std::vector<float>& dofs, const char* name) {
    const int d = s.getDofIndex(name);
    EXPECT_GE(d, 0) << name;
    return d >= 0 && size_t(d) < dofs.size() ? dofs[size_t(d)] : NAN;
}

float distance(const Float3& a, const Float3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Float3 jointAt(const Skeleton& s, const std::vector<float>& dofs, const std::string& joint) {
    SkeletonState state(&s, dofs);
    const int j = s.getJointIndex(joint);
    EXPECT_GE(j, 0) << joint;
    return j >= 0 ? state.jointPositions().jointPositions[size_t(j)] : Float3{NAN, NAN, NAN};
}

using rescaletest::kLandmarks;
using rescaletest::Landmark;

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/skelfitXXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool havePython() { return access("/usr/bin/python3", X_OK) == 0; }

// One frame of named points as a C3D file of the independent writer.
std::string writeC3D(const TempDir& dir, const std::vector<std::string>& labels, const std::vector<Float3>& points) {
    std::ostringstream json;
    json.precision(9);
    json << "{\"rate\": 100.0, \"scale\": -1.0, \"units\": \"mm\", \"yScreen\": \"+Y\", \"labels\": [";
    for (size_t i = 0; i < labels.size(); ++i) json << (i ? ", " : "") << '"' << labels[i] << '"';
    json << "], \"descriptions\": [";
    for (size_t i = 0; i < labels.size(); ++i) json << (i ? ", " : "") << "\"\"";
    json << "], \"frames\": [[";
    for (size_t i = 0; i < points.size(); ++i)
        json << (i ? ", " : "") << '[' << points[i][0] << ", " << points[i][1] << ", " << points[i][2] << ", 0.0]";
    json << "]]}";
    const std::string fixture = dir.file("markers.json"), out = dir.file("markers.c3d");
    std::ofstream(fixture) << json.str();
    const std::string cmd =
        std::string("/usr/bin/python3 '") + ORVANTI_TEST_TOOLS + "/c3d_write.py' '" + fixture + "' '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
}

std::shared_ptr<MarkerBuffer> firstFrame(const std::string& path, const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<MarkerBuffer>> buffers;
    std::vector<std::string> labels;
    EXPECT_TRUE(readC3D(nullptr, path, 0, 10000.0, names, buffers, labels, "", nullptr)) << path;
    return buffers.empty() ? nullptr : buffers.front();
}

// The file's markers on the skeleton's joints: each marker (its point id is
// its row of the table) gets its joint, and a medial landmark merges with its
// lateral twin into the point between them.
void attachLandmarks(MarkerBuffer& M, const Skeleton& s) {
    std::vector<Marker>& ms = M.markers;
    for (size_t k = 0; k < ms.size(); ++k) {
        const Landmark& l = kLandmarks[ms[k].pointId];
        ms[k].joint = s.getJointIndex(l.joint);
        if (l.pair == 0) continue;
        for (size_t o = k + 1; o < ms.size(); ++o)
            if (kLandmarks[ms[o].pointId].pair == -l.pair) {
                for (size_t c = 0; c < 3; ++c) ms[k].target[c] = (ms[k].target[c] + ms[o].target[c]) / 2;
                ms.erase(ms.begin() + long(o));
                break;
            }
    }
}

double rmsMarkerJointDistance(const Skeleton& s, const std::vector<float>& dofs, const MarkerBuffer& M) {
    SkeletonState state(&s, dofs);
    double sum = 0;
    int n = 0;
    for (const Marker& m : M.markers) {
        if (m.joint < 0) continue;
        const float d = distance(state.jointPositions().jointPositions[size_t(m.joint)], m.target);
        sum += double(d) * d;
        ++n;
    }
    return n ? std::sqrt(sum / n) : NAN;
}

} // namespace

// A person 8 % taller than the character, with longer legs, shorter arms and
// wider hips, standing turned and walking: the 16 markers of its joints fit
// back within 5 mm, and the body's proportions come back with them.
TEST(SkeletonFitting, MarkersOfAKnownScaledSkeletonFitBackWithinFiveMillimetres) {
    if (!havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no /usr/bin/python3";
    Character c = defaultCharacter();
    const Skeleton& s = *c.skeleton;
    std::vector<float> truth = c.rest;
    const struct {
        const char* dof;
        float value;
    } shape[] = {{"global_scale", std::log2(1.08f)}, {"upper_leg_length", 0.1f}, {"lower_leg_length", 0.06f},
                 {"upper_arm_length", -0.05f},       {"lower_arm_length", -0.04f}, {"hip_width", 0.1f},
                 {"shoulder_width", 0.08f}};
    for (const auto& v : shape) setDof(s, truth, v.dof, v.value);
    const struct {
        const char* dof;
        float value;
    } pose[] = {{"translate_x", 0.3f},      {"translate_y", 0.05f},     {"translate_z", -0.2f},
                {"Root_ry", 0.5f},          {"LeftArm_rz", 0.9f},       {"RightArm_rz", -0.8f},
                {"LeftForeArm_ry", -0.6f},  {"RightForeArm_ry", 0.5f},  {"LeftUpLeg_rx", 0.35f},
                {"RightUpLeg_rx", -0.25f},  {"LeftLeg_rx", -0.4f},      {"RightLeg_rx", -0.2f},
                {"LeftFoot_rx", 0.15f},     {"Spine2_rx", 0.1f}};
    for (const auto& v : pose) setDof(s, truth, v.dof, v.value);

    // The landmarks: joint centres, and medial/lateral pairs 50 mm to either
    // side of the knee and ankle along the segment's own sideways axis.
    SkeletonState posed(&s, truth);
    std::vector<std::string> names;
    std::vector<Float3> points;
    for (const Landmark& l : kLandmarks) {
        const int j = s.getJointIndex(l.joint);
        ASSERT_GE(j, 0) << l.joint;
        const Transform4f& g = posed.jointPositions().globalTransforms[size_t(j)];
        const float side = l.pair > 0 ? 50.0f : l.pair < 0 ? -50.0f : 0.0f;
        names.push_back(l.name);
        points.push_back({g[12] + side * g[0], g[13] + side * g[1], g[14] + side * g[2]});
    }
    TempDir dir;
    std::shared_ptr<MarkerBuffer> M = firstFrame(writeC3D(dir, names, points), names);
    ASSERT_NE(M, nullptr);
    ASSERT_EQ(M->markers.size(), 16u);
    attachLandmarks(*M, s);
    ASSERT_EQ(M->markers.size(), 12u);

    const std::vector<Joint> before = s.joints;
    const FittedSkeleton fit = fitSkeletonToModel(c.skeleton, c.rest, nullptr, M, false);
    ASSERT_NE(fit.skeleton, nullptr);
    ASSERT_EQ(fit.dofs.size(), c.rest.size());
    ASSERT_NE(fit.skeleton, c.skeleton);

    float worst = 0;
    for (const Landmark& l : kLandmarks) {
        const float d = distance(jointAt(*fit.skeleton, fit.dofs, l.joint), jointAt(s, truth, l.joint));
        EXPECT_LT(d, 5.0f) << l.name << " on " << l.joint;
        worst = std::max(worst, d);
    }
    RecordProperty("worstJointDistanceMm", std::to_string(worst));
    // The overall size moved; the two dofs the markers cannot tell stayed.
    EXPECT_NEAR(std::exp2(dofOf(*fit.skeleton, fit.dofs, "global_scale")), 1.08f, 0.03f);
    EXPECT_EQ(dofOf(*fit.skeleton, fit.dofs, "spine_stretch"), 0.0f);
    EXPECT_EQ(dofOf(*fit.skeleton, fit.dofs, "hip_updown"), 0.0f);
    // Thigh and forearm lengths as the person's, within a few millimetres.
    static const char* const bones[2][2] = {{"LeftUpLeg_rx", "LeftLeg_rx"}, {"RightForeArm_rx", "RightHand_rx"}};
    for (const auto& bone : bones) {
        const float want = distance(jointAt(s, truth, bone[0]), jointAt(s, truth, bone[1]));
        const float got = distance(jointAt(*fit.skeleton, fit.dofs, bone[0]), jointAt(*fit.skeleton, fit.dofs, bone[1]));
        EXPECT_NEAR(got, want, 5.0f) << bone[0] << " -> " << bone[1];
    }
    // The input skeleton is untouched: same joints, every dof still enabled.
    ASSERT_EQ(s.joints.size(), before.size());
    for (const Dof& d : s.dofs) EXPECT_TRUE(d.isEnabled()) << d.name;
    // The fitted copy keeps the enabled flags of the second run.
    for (const Dof& d : fit.skeleton->dofs)
        EXPECT_EQ(d.isEnabled(), d.name != "spine_stretch" && d.name != "hip_updown") << d.name;

    // The fine-tune pass keeps the body's shape and drops the pose.
    const FittedSkeleton fine = fitSkeletonToModel(c.skeleton, c.rest, nullptr, M, true);
    ASSERT_NE(fine.skeleton, nullptr);
    ASSERT_EQ(fine.dofs.size(), c.rest.size());
    for (size_t d = 0; d < fine.dofs.size(); ++d) {
        if (fine.skeleton->dofs[d].isShared())
            EXPECT_NEAR(fine.dofs[d], fit.dofs[d], 0.02f) << fine.skeleton->dofs[d].name;
        else
            EXPECT_EQ(fine.dofs[d], 0.0f) << fine.skeleton->dofs[d].name;
    }
}

// A model with the character's own joints, 10 % larger and standing 10 mm
// higher: the spine targets sit on the model's joints, the translation fix
// lifts the root before the first run, and the global scale takes up the size.
TEST(SkeletonFitting, AModelOfTheSameJointsGivesItsSizeAndPlace) {
    Character c = defaultCharacter();
    auto model = std::make_shared<Skeleton>(*c.skeleton);
    for (Joint& j : model->joints)
        for (float& o : j.offset) o *= 1.1f;
    model->joints[0].offset[1] += 10.0f;
    model->finalize();
    const std::vector<float> zeros(size_t(model->getNumDofs()), 0.0f);

    const FittedSkeleton fit = fitSkeletonToModel(c.skeleton, c.rest, model, nullptr, false);
    ASSERT_NE(fit.skeleton, nullptr);
    EXPECT_NEAR(std::exp2(dofOf(*fit.skeleton, fit.dofs, "global_scale")), 1.1f, 0.01f);
    // The model's joints are renamed as for an export; both keep the joint order.
    ASSERT_EQ(model->getNumJoints(), c.skeleton->getNumJoints());
    SkeletonState fitted(fit.skeleton.get(), fit.dofs), target(model.get(), zeros);
    for (const char* joint : {"Root_rx", "Spine_rx", "Spine2_rx", "Spine3_rx", "Spine4_rx"}) {
        const int j = c.skeleton->getJointIndex(joint);
        ASSERT_GE(j, 0) << joint;
        EXPECT_LT(distance(fitted.jointPositions().jointPositions[size_t(j)],
                           target.jointPositions().jointPositions[size_t(j)]),
                  3.0f)
            << joint;
    }
}

TEST(SkeletonFitting, RefusesToFitToNothingOrToMarkersThatAreNotPoints) {
    Character c = defaultCharacter();
    EXPECT_THROW(fitSkeletonToModel(c.skeleton, c.rest, nullptr, nullptr, false), VellimException);
    auto M = std::make_shared<MarkerBuffer>(std::vector<Marker>(), 0);
    M->addMarker({0, 1000, 0}, c.skeleton->getJointIndex("Head_rz"), {0, 0, 0}, 0, 1.0f);
    M->markers.back().type = Marker::MARKER_2D;
    EXPECT_THROW(fitSkeletonToModel(c.skeleton, c.rest, nullptr, M, false), VellimException);
}

// A real recording: the first frame of a gait trial (22 markers in metres, the
// subject facing along -x), its skin markers attached to the nearest joints by
// a small marker set. The fit brings the joints at least halfway to them.
TEST(SkeletonFitting, TheFirstFrameOfARealTrialHalvesTheMarkerJointDistance) {
    const std::string path = std::string(ORVANTI_EXTERNAL_DATA) + "/c3d/FP_Type1.c3d";
    ORVANTI_REQUIRE_EXTERNAL(path);
    Character c = defaultCharacter();
    const Skeleton& s = *c.skeleton;
    const std::vector<std::pair<std::string, std::string>> markerSet = {
        {"r asis", "RightUpLeg_rz"}, {"l asis", "LeftUpLeg_rz"}, {"r knee 1", "RightLeg_rz"},
        {"l knee 1", "LeftLeg_rz"},  {"r mall", "RightFoot_rz"}, {"l mall", "LeftFoot_rz"},
        {"r met", "RightToeBase_rz"}, {"l met", "LeftToeBase_rz"}, {"r should", "RightArm_ry"},
        {"l should", "LeftArm_ry"},  {"c7", "Neck_rx"}};
    std::vector<std::string> names;
    for (const auto& m : markerSet) names.push_back(m.first);
    std::shared_ptr<MarkerBuffer> M = firstFrame(path, names);
    ASSERT_NE(M, nullptr);
    ASSERT_EQ(M->markers.size(), markerSet.size());
    for (Marker& m : M->markers) {
        m.joint = s.getJointIndex(markerSet[size_t(m.pointId)].second);
        ASSERT_GE(m.joint, 0) << markerSet[size_t(m.pointId)].second;
    }
    const double before = rmsMarkerJointDistance(s, c.rest, *M);
    const FittedSkeleton fit = fitSkeletonToModel(c.skeleton, c.rest, nullptr, M, false);
    ASSERT_NE(fit.skeleton, nullptr);
    const double after = rmsMarkerJointDistance(*fit.skeleton, fit.dofs, *M);
    RecordProperty("rmsBeforeMm", std::to_string(before));
    RecordProperty("rmsAfterMm", std::to_string(after));
    EXPECT_LE(after, 0.5 * before) << "RMS marker-joint distance " << before << " mm -> " << after << " mm";
}
