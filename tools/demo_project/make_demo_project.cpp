// Writes a demo project with one shot made entirely by the program's own
// writers: four cameras on a circle around the default character walking a
// normal gait across the floor (DemoWalk.h: its timing and size), their
// calibration with mild lens distortion, MJPEG videos of the character's skinned
// mesh over a floor grid; the actor's skeleton, dofs and motion, a force plate
// under one stance foot and the shot's metadata are saved as the program saves
// a shot (Shot::write).
//
//   orvanti_make_demo_project --output=<project folder> --character=<.skel file>
//                             [--frames=150] [--width=960] [--height=540]
//                             [--startTimestamp=<microseconds>] [--face]
//
// Without --startTimestamp the shot's metadata carries no "StartTimestamp".
// --face adds a second actor "Face" whose skeleton carries the 52 face
// blend-shape dofs ("..._bs", one joint each with a one-term map) and whose
// motion cycles slow expressions: smile, jaw open, raised brows, a blink.
// The shot goes to <project folder>/walk. Existing files there are replaced.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "common/shot/Shot.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/devices/ForcePlate.h"
#include "core/image/ImageBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/calibration/CalibrationFile.h"
#include "io/mesh/CharacterFiles.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderFactory.h"
#include "io/video/VideoWriter.h"

#include "DemoWalk.h"

namespace {

constexpr int kFps = demowalk::kFps;
constexpr int kCameras = 4;
constexpr double kCircleRadius = 7000;   // mm: the whole walk in every view
constexpr double kCameraHeight = 2000;   // mm
constexpr double kHorizontalFov = 62.0;  // degrees
constexpr double kK1 = -0.06, kK2 = 0.012;
constexpr double kBodyWeight = 75 * 9.81;

struct Options {
    std::string output;
    std::string character;
    int frames = 150;
    int width = 960;
    int height = 540;
    bool hasStartTimestamp = false;
    long long startTimestamp = 0;
    bool face = false;
};

bool parseInt(const char* text, int lo, int hi, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < lo || v > hi) return false;
    out = int(v);
    return true;
}

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strncmp(a, "--output=", 9)) o.output = a + 9;
        else if (!std::strncmp(a, "--character=", 12)) o.character = a + 12;
        else if (!std::strncmp(a, "--frames=", 9)) {
            if (!parseInt(a + 9, 2, 100000, o.frames)) return false;
        } else if (!std::strncmp(a, "--width=", 8)) {
            if (!parseInt(a + 8, 64, 8192, o.width)) return false;
        } else if (!std::strncmp(a, "--height=", 9)) {
            if (!parseInt(a + 9, 64, 8192, o.height)) return false;
        } else if (!std::strncmp(a, "--startTimestamp=", 17)) {
            char* end = nullptr;
            errno = 0;
            o.startTimestamp = std::strtoll(a + 17, &end, 10);
            if (end == a + 17 || *end || errno == ERANGE) return false;
            o.hasStartTimestamp = true;
        } else if (!std::strcmp(a, "--face")) {
            o.face = true;
        } else {
            std::fprintf(stderr, "unknown option %s\n", a);
            return false;
        }
    }
    return !o.output.empty() && !o.character.empty() && o.width % 2 == 0 && o.height % 2 == 0;
}

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 normalize(Vec3 a) {
    const double n = std::sqrt(dot(a, a));
    return {a.x / n, a.y / n, a.z / n};
}

// One camera in OpenCV's form: pixels, world millimetres, y down in the image.
struct DemoCamera {
    cv::Matx33d K;
    cv::Matx33d R;
    cv::Vec3d t;
    cv::Mat distortion; // k1, k2, p1, p2, k3
    cv::Vec3d rvec;
};

DemoCamera makeCamera(int index, int width, int height) {
    const double angle = (45.0 + 90.0 * index) * M_PI / 180.0;
    const Vec3 pos{kCircleRadius * std::sin(angle), kCameraHeight, kCircleRadius * std::cos(angle)};
    const Vec3 target{0, 900, 0};
    const Vec3 z = normalize(sub(target, pos));
    const Vec3 x = normalize(cross(z, Vec3{0, 1, 0}));
    const Vec3 y = cross(z, x); // points down in the image
    DemoCamera c;
    c.R = cv::Matx33d(x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z);
    const cv::Vec3d p(pos.x, pos.y, pos.z);
    c.t = -(c.R * p);
    const double f = (width / 2.0) / std::tan(kHorizontalFov * M_PI / 360.0);
    c.K = cv::Matx33d(f, 0, width / 2.0, 0, f, height / 2.0, 0, 0, 1);
    c.distortion = (cv::Mat_<double>(1, 5) << kK1, kK2, 0, 0, 0);
    cv::Rodrigues(c.R, c.rvec);
    return c;
}

// The program's calibration record of a camera: intrinsics in image widths.
Camera toRecord(const DemoCamera& c, int index, int width, int height) {
    Camera rec("Camera");
    CamMat3 K, R;
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) {
            K(r, col) = 0;
            R(r, col) = float(c.R(r, col));
        }
    K(0, 0) = float(c.K(0, 0) / width);
    K(1, 1) = float(c.K(1, 1) / width);
    K(0, 2) = float(c.K(0, 2) / width);
    K(1, 2) = float(c.K(1, 2) / width);
    K(2, 2) = 1;
    rec.setSensorSize(10.0f, 10.0f * float(height) / float(width));
    rec.setParameters(K, R, CamVec3{float(c.t[0]), float(c.t[1]), float(c.t[2])});
    rec.setDistortionModel("OpenCV");
    rec.setDistortionParameters({float(kK1), float(kK2), 0, 0, 0, 0, 0, 0});
    rec.serialNumber = std::to_string(index);
    return rec;
}

int dofIndex(const Skeleton& s, const std::string& name) {
    for (int i = 0; i < s.getNumDofs(); ++i)
        if (s.getDofName(i) == name) return i;
    return -1;
}

// The demo walk (DemoWalk.h) on whatever skeleton is given: its root
// translation (the first three translation dofs), the hip, knee, ankle, toe
// and shoulder rotations found by the standard segment names. The leg's lengths
// are measured on the skeleton at rest, and the rotation signs on the skeleton
// itself, so the gait fits whatever its proportions and conventions.
class Walker {
public:
    explicit Walker(std::shared_ptr<Skeleton> skeleton) : s_(std::move(skeleton)), state_(s_) {
        for (int j = 0; j < s_->getNumJoints() && translation_.size() < 3; ++j) {
            const Joint& joint = s_->joints[size_t(j)];
            if (joint.type == 't' && !joint.influences.empty() && joint.influences[0].weight != 0.0f) {
                translation_.push_back(joint.influences[0].dof);
                // The dof's unit: a root moved in metres on records in millimetres takes 0.001 per mm.
                perMillimetre_.push_back(1.0f / joint.influences[0].weight);
            }
        }
        for (int side = 0; side < 2; ++side) {
            const std::string S = side == 0 ? "Left" : "Right";
            hip_[side] = dofIndex(*s_, S + "UpLeg_rx");
            knee_[side] = dofIndex(*s_, S + "Leg_rx");
            ankle_[side] = dofIndex(*s_, S + "Foot_rx");
            toe_[side] = dofIndex(*s_, S + "ToeBase_rx");
            armDown_[side] = dofIndex(*s_, S + "Arm_rz");
            armSwing_[side] = dofIndex(*s_, S + "Arm_rx");
            hipJoint_[side] = s_->getJointIndex(S + "UpLeg_rx");
            kneeJoint_[side] = s_->getJointIndex(S + "Leg_rx");
            ankleJoint_[side] = s_->getJointIndex(S + "Foot_rx");
            toeJoint_[side] = s_->getJointIndex(S + "ToeBase_rx");
        }
        if (!usable()) return;
        // Rest: the leg's lengths, the sole below the ankle (the heel markers,
        // else the toe joint), the ball of the foot (the toe-base markers).
        const std::vector<float> zero(size_t(s_->getNumDofs()), 0.0f);
        state_.update(zero);
        const auto& pos = state_.jointPositions().jointPositions;
        auto at = [&](int j) { return pos[size_t(j)]; };
        auto dist = [](const Float3& a, const Float3& b) {
            return std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                             double(a[2] - b[2]) * (a[2] - b[2]));
        };
        geometry_.thigh = dist(at(hipJoint_[0]), at(kneeJoint_[0]));
        geometry_.shank = dist(at(kneeJoint_[0]), at(ankleJoint_[0]));
        const int heel = s_->getMarkerIndex("LeftHeelOuter"), ball = s_->getMarkerIndex("LeftToeBaseOuter");
        const std::vector<Float3>& markers = state_.getMarkerPositions();
        bool toeTips = false;
        if (heel >= 0 && ball >= 0 && size_t(std::max(heel, ball)) < markers.size()) {
            geometry_.ankleHeight = at(ankleJoint_[0])[1] - markers[size_t(heel)][1];
            geometry_.ballLength = std::fabs(double(markers[size_t(ball)][2]) - markers[size_t(heel)][2]);
            // The toes, in the walk's plane (forward is -z): where their joint
            // sits on the foot and where the toe-tip markers sit on the toes.
            const int tip = s_->getMarkerIndex("LeftFootEEOuter");
            if (toeJoint_[0] >= 0 && tip >= 0 && size_t(tip) < markers.size()) {
                const Float3 toe = at(toeJoint_[0]);
                geometry_.toeJointForward = double(markers[size_t(heel)][2]) - toe[2];
                geometry_.toeJointHeight = double(toe[1]) - markers[size_t(heel)][1];
                geometry_.toeTipForward = double(toe[2]) - markers[size_t(tip)][2];
                geometry_.toeTipDrop = double(toe[1]) - markers[size_t(tip)][1];
                toeTips = true;
            }
        } else if (toeJoint_[0] >= 0) {
            geometry_.ankleHeight = at(ankleJoint_[0])[1] - at(toeJoint_[0])[1];
            geometry_.ballLength = std::fabs(double(at(toeJoint_[0])[2]) - at(ankleJoint_[0])[2]);
        }
        if (!toeTips) {
            // Without toe-tip markers the toes simply follow the floor.
            geometry_.toeJointForward = geometry_.ballLength;
            geometry_.toeJointHeight = geometry_.toeTipDrop = 0;
        }
        restHipHeight_ = at(hipJoint_[0])[1];
        for (int side = 0; side < 2; ++side) footX_[side] = at(ankleJoint_[side])[0];
        // Hip: the sign that moves the knee forward (-z); knee: the sign that
        // moves the ankle back (+z); ankle and toes: the signs that lift the toes.
        hipSign_ = turns(hip_[0], kneeJoint_[0], 2, -1);
        kneeSign_ = turns(knee_[0], ankleJoint_[0], 2, +1);
        ankleSign_ = turns(ankle_[0], toeJoint_[0], 1, +1);
        toeSign_ = toeJoint_[0] >= 0 ? turns(toe_[0], s_->getJointIndex("LeftFootEE"), 1, +1) : 1;
        for (int side = 0; side < 2; ++side) armSign_[side] = handDown(side) ? 1.0f : -1.0f;
    }

    bool usable() const {
        return translation_.size() == 3 && hip_[0] >= 0 && hip_[1] >= 0 && knee_[0] >= 0 && knee_[1] >= 0 &&
               ankle_[0] >= 0 && ankle_[1] >= 0 && hipJoint_[0] >= 0 && kneeJoint_[0] >= 0 && ankleJoint_[0] >= 0;
    }

    const demowalk::LegGeometry& geometry() const { return geometry_; }
    double footX(int side) const { return footX_[side]; }

    // The pose of the walk at time t (seconds) whose pelvis passes z = 0 at
    // time `centre`: the walk goes along -z, the floor is y = 0.
    std::vector<float> pose(const demowalk::Pose& w, double centre) const {
        std::vector<float> p(size_t(s_->getNumDofs()), 0.0f);
        p[size_t(translation_[1])] = float(w.hipHeight - restHipHeight_) * perMillimetre_[1];
        p[size_t(translation_[2])] = float(demowalk::kSpeed * centre - w.pelvisForward) * perMillimetre_[2];
        for (int side = 0; side < 2; ++side) {
            const demowalk::Leg& leg = w.legs[size_t(side)];
            p[size_t(hip_[side])] = hipSign_ * float(leg.hipFlexion);
            p[size_t(knee_[side])] = kneeSign_ * float(leg.kneeFlexion);
            p[size_t(ankle_[side])] = ankleSign_ * float(leg.footPitch - leg.hipFlexion + leg.kneeFlexion);
            if (toe_[side] >= 0) p[size_t(toe_[side])] = toeSign_ * float(leg.toeBend);
            if (armDown_[side] >= 0) p[size_t(armDown_[side])] = armSign_[side] * 1.25f;
            // Each arm swings with the other leg.
            const demowalk::Leg& other = w.legs[size_t(1 - side)];
            if (armSwing_[side] >= 0) p[size_t(armSwing_[side])] = hipSign_ * float(0.6 * (other.hipFlexion - 0.05));
        }
        return p;
    }

private:
    // +1 or -1: the sign of the dof value that moves the joint's child along
    // the axis in the given direction.
    float turns(int dof, int child, int axis, int direction) {
        if (dof < 0 || child < 0) return 1;
        std::vector<float> p(size_t(s_->getNumDofs()), 0.0f);
        state_.update(p);
        const float before = state_.jointPositions().jointPositions[size_t(child)][size_t(axis)];
        p[size_t(dof)] = 0.3f;
        state_.update(p);
        const float after = state_.jointPositions().jointPositions[size_t(child)][size_t(axis)];
        return (after - before) * float(direction) > 0 ? 1.0f : -1.0f;
    }
    bool handDown(int side) {
        const int hand = s_->getJointIndex(std::string(side == 0 ? "Left" : "Right") + "Hand_rx");
        if (armDown_[side] < 0 || hand < 0) return true;
        std::vector<float> p(size_t(s_->getNumDofs()), 0.0f);
        p[size_t(armDown_[side])] = 1.0f;
        state_.update(p);
        const float down = state_.jointPositions().jointPositions[size_t(hand)][1];
        p[size_t(armDown_[side])] = -1.0f;
        state_.update(p);
        return down < state_.jointPositions().jointPositions[size_t(hand)][1];
    }

    std::shared_ptr<Skeleton> s_;
    SkeletonState state_;
    std::vector<int> translation_;
    std::vector<float> perMillimetre_;
    int hip_[2] = {-1, -1}, knee_[2] = {-1, -1}, ankle_[2] = {-1, -1}, toe_[2] = {-1, -1};
    int armDown_[2] = {-1, -1}, armSwing_[2] = {-1, -1};
    int hipJoint_[2] = {-1, -1}, kneeJoint_[2] = {-1, -1}, ankleJoint_[2] = {-1, -1}, toeJoint_[2] = {-1, -1};
    demowalk::LegGeometry geometry_;
    double restHipHeight_ = 890;
    double footX_[2] = {-90, 90};
    float hipSign_ = 1, kneeSign_ = -1, ankleSign_ = 1, toeSign_ = 1, armSign_[2] = {1, -1};
};

void projectPolyline(const DemoCamera& cam, const std::vector<cv::Point3d>& world, std::vector<cv::Point>& out) {
    out.clear();
    std::vector<cv::Point3d> visible;
    for (const auto& p : world) {
        const cv::Vec3d c = cam.R * cv::Vec3d(p.x, p.y, p.z) + cam.t;
        if (c[2] > 100) visible.push_back(p);
    }
    if (visible.size() < 2) return;
    std::vector<cv::Point2d> px;
    cv::projectPoints(visible, cam.rvec, cam.t, cv::Mat(cam.K), cam.distortion, px);
    for (const auto& q : px) out.emplace_back(cvRound(q.x * 16), cvRound(q.y * 16));
}

// Line from a to b subdivided, so that the lens curves it as it should.
std::vector<cv::Point3d> segment(cv::Point3d a, cv::Point3d b, int steps = 24) {
    std::vector<cv::Point3d> pts;
    for (int i = 0; i <= steps; ++i) pts.push_back(a + (b - a) * (double(i) / steps));
    return pts;
}

cv::Mat renderBackground(const DemoCamera& cam, int width, int height, const cv::Point3d& plateCentre,
                         double plateW, double plateL) {
    cv::Mat img(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) img.row(y).setTo(cv::Scalar(60 + 30 * y / height, 48 + 20 * y / height, 40));
    std::vector<cv::Point> poly;
    // The floor.
    const double F = 4000;
    std::vector<cv::Point3d> outline;
    for (const auto& s : {segment({-F, 0, -F}, {F, 0, -F}), segment({F, 0, -F}, {F, 0, F}),
                          segment({F, 0, F}, {-F, 0, F}), segment({-F, 0, F}, {-F, 0, -F})})
        outline.insert(outline.end(), s.begin(), s.end());
    projectPolyline(cam, outline, poly);
    if (poly.size() > 2) cv::fillPoly(img, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(62, 66, 64), cv::LINE_AA, 4);
    for (double g = -F; g <= F + 1; g += 500) {
        const cv::Scalar colour = std::fabs(g) < 1 ? cv::Scalar(110, 110, 110) : cv::Scalar(88, 90, 90);
        projectPolyline(cam, segment({g, 0, -F}, {g, 0, F}), poly);
        if (poly.size() > 1) cv::polylines(img, poly, false, colour, 1, cv::LINE_AA, 4);
        projectPolyline(cam, segment({-F, 0, g}, {F, 0, g}), poly);
        if (poly.size() > 1) cv::polylines(img, poly, false, colour, 1, cv::LINE_AA, 4);
    }
    // The force plate.
    const double hw = plateW / 2, hl = plateL / 2;
    const cv::Point3d c = plateCentre;
    std::vector<cv::Point3d> plate;
    for (const auto& s : {segment({c.x - hw, 1, c.z - hl}, {c.x + hw, 1, c.z - hl}, 8),
                          segment({c.x + hw, 1, c.z - hl}, {c.x + hw, 1, c.z + hl}, 8),
                          segment({c.x + hw, 1, c.z + hl}, {c.x - hw, 1, c.z + hl}, 8),
                          segment({c.x - hw, 1, c.z + hl}, {c.x - hw, 1, c.z - hl}, 8)})
        plate.insert(plate.end(), s.begin(), s.end());
    projectPolyline(cam, plate, poly);
    if (poly.size() > 2) {
        cv::fillPoly(img, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(60, 110, 150), cv::LINE_AA, 4);
        cv::polylines(img, poly, true, cv::Scalar(90, 170, 220), 1, cv::LINE_AA, 4);
    }
    return img;
}

// Paints the posed mesh, far triangles first, lit from above the camera.
void renderMesh(cv::Mat& img, const DemoCamera& cam, const MeshBuffer& mesh) {
    const int n = mesh.getNumVertices();
    std::vector<cv::Point3d> world(static_cast<size_t>(n));
    std::vector<double> depth(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const Float3& v = mesh.vertices[size_t(i)];
        world[size_t(i)] = cv::Point3d(v[0], v[1], v[2]);
        const cv::Vec3d c = cam.R * cv::Vec3d(v[0], v[1], v[2]) + cam.t;
        depth[size_t(i)] = c[2];
    }
    std::vector<cv::Point2d> px;
    cv::projectPoints(world, cam.rvec, cam.t, cv::Mat(cam.K), cam.distortion, px);
    const cv::Matx33d Rt = cam.R.t();
    const cv::Vec3d eye = -(Rt * cam.t);
    const cv::Vec3d light = cv::normalize(cv::Vec3d(0.3, 1.0, 0.2));
    struct Tri {
        double depth;
        int face;
    };
    std::vector<Tri> order;
    for (int f = 0; f < mesh.getNumFaces(); ++f) {
        const Int3& t = mesh.faces[size_t(f)];
        const double d = (depth[size_t(t[0])] + depth[size_t(t[1])] + depth[size_t(t[2])]) / 3;
        if (depth[size_t(t[0])] > 100 && depth[size_t(t[1])] > 100 && depth[size_t(t[2])] > 100) order.push_back({d, f});
    }
    std::sort(order.begin(), order.end(), [](const Tri& a, const Tri& b) { return a.depth > b.depth; });
    for (const Tri& tri : order) {
        const Int3& t = mesh.faces[size_t(tri.face)];
        const cv::Point3d a = world[size_t(t[0])], b = world[size_t(t[1])], c = world[size_t(t[2])];
        cv::Vec3d normal = cv::Vec3d(b - a).cross(cv::Vec3d(c - a));
        const double len = cv::norm(normal);
        if (len <= 0) continue;
        normal /= len;
        const cv::Vec3d toEye = eye - cv::Vec3d(a.x, a.y, a.z);
        if (normal.dot(toEye) < 0) normal = -normal; // boxes may wind either way
        Float3 colour{0.7f, 0.72f, 0.75f};
        if (size_t(tri.face) < mesh.faceMaterials.size() && mesh.faceMaterials[size_t(tri.face)] < mesh.materials.size())
            colour = mesh.materials[mesh.faceMaterials[size_t(tri.face)]].diffuse;
        // Bright enough everywhere to stand out from the floor and the backdrop.
        const double shade = std::min(1.0, 0.8 + 0.3 * std::max(0.0, normal.dot(light)));
        const cv::Scalar bgr(255 * colour[2] * shade, 255 * colour[1] * shade, 255 * colour[0] * shade);
        const cv::Point pts[3] = {cv::Point(cvRound(px[size_t(t[0])].x * 16), cvRound(px[size_t(t[0])].y * 16)),
                                  cv::Point(cvRound(px[size_t(t[1])].x * 16), cvRound(px[size_t(t[1])].y * 16)),
                                  cv::Point(cvRound(px[size_t(t[2])].x * 16), cvRound(px[size_t(t[2])].y * 16))};
        cv::fillConvexPoly(img, pts, 3, bgr, cv::LINE_AA, 4);
    }
}

} // namespace

// The face dofs in the face panel's shape order.
const char* const kFaceDofs[52] = {
    "EyeBlinkLeft_bs",      "EyeLookDownLeft_bs",    "EyeLookInLeft_bs",     "EyeLookOutLeft_bs",
    "EyeLookUpLeft_bs",     "EyeSquintLeft_bs",      "EyeWideLeft_bs",       "EyeBlinkRight_bs",
    "EyeLookDownRight_bs",  "EyeLookInRight_bs",     "EyeLookOutRight_bs",   "EyeLookUpRight_bs",
    "EyeSquintRight_bs",    "EyeWideRight_bs",       "JawForward_bs",        "JawLeft_bs",
    "JawRight_bs",          "JawOpen_bs",            "MouthClose_bs",        "MouthFunnel_bs",
    "MouthPucker_bs",       "MouthRight_bs",         "MouthLeft_bs",         "MouthSmileLeft_bs",
    "MouthSmileRight_bs",   "MouthFrownRight_bs",    "MouthFrownLeft_bs",    "MouthDimpleLeft_bs",
    "MouthDimpleRight_bs",  "MouthStretchLeft_bs",   "MouthStretchRight_bs", "MouthRollLower_bs",
    "MouthRollUpper_bs",    "MouthShrugLower_bs",    "MouthShrugUpper_bs",   "MouthPressLeft_bs",
    "MouthPressRight_bs",   "MouthLowerDownLeft_bs", "MouthLowerDownRight_bs", "MouthUpperUpLeft_bs",
    "MouthUpperUpRight_bs", "BrowDownLeft_bs",       "BrowDownRight_bs",     "BrowInnerUp_bs",
    "BrowOuterUpLeft_bs",   "BrowOuterUpRight_bs",   "CheekPuff_bs",         "CheekSquintLeft_bs",
    "CheekSquintRight_bs",  "NoseSneerLeft_bs",      "NoseSneerRight_bs",    "TongueOut_bs",
};

// A root standing beside the walk and one translation joint per face dof.
std::shared_ptr<Skeleton> faceSkeleton() {
    auto s = std::make_shared<Skeleton>();
    s->name = "Face";
    Joint root;
    root.setName("FaceRoot");
    root.offset = {1500, 1600, 0};
    s->addJoint(root);
    s->resizeDofs(52);
    for (int i = 0; i < 52; ++i) {
        s->setDofName(i, kFaceDofs[i]);
        Joint j;
        j.setName(kFaceDofs[i]);
        j.parent = 0;
        j.type = 't';
        j.axisType = 'x';
        j.axis = {1, 0, 0};
        j.influences.push_back(Influence{i, 1.0f});
        s->addJoint(j);
    }
    s->finalize();
    return s;
}

// Slow expressions, each rising and falling over its own period.
std::vector<float> facePose(double t) {
    std::vector<float> v(52, 0.0f);
    auto wave = [t](double period, double phase) {
        return float(0.5 * (1.0 - std::cos(2.0 * M_PI * (t / period + phase))));
    };
    v[23] = v[24] = 0.8f * wave(4.0, 0.0);              // smile
    v[17] = 0.7f * wave(3.0, 0.5);                      // jaw open
    v[43] = v[44] = v[45] = 0.9f * wave(5.0, 0.25);     // brows up
    const float blink = std::pow(wave(2.5, 0.1), 8.0f); // short blinks
    v[0] = v[7] = blink;
    return v;
}

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s --output=<project folder> --character=<.skel file> [--frames=N] [--width=W] "
                     "[--height=H] [--startTimestamp=US] [--face] (even sizes)\n",
                     argv[0]);
        return 2;
    }
    std::vector<float> restDofs;
    std::shared_ptr<Character> character = loadCharacter(o.character, restDofs, 1.0f);
    if (!character || !character->skeleton || !character->baseMesh) {
        std::fprintf(stderr, "cannot load the character %s\n", o.character.c_str());
        return 1;
    }
    Walker walker(character->skeleton);
    if (!walker.usable()) {
        std::fprintf(stderr, "the character's skeleton lacks a root translation or leg joints\n");
        return 1;
    }
    ::mkdir(o.output.c_str(), 0777);
    const std::string shotDir = o.output + "/walk";
    ::mkdir(shotDir.c_str(), 0777);

    // Motion: the walk passes the middle of the floor halfway through the shot.
    const double duration = double(o.frames) / kFps;
    const demowalk::Gait gait(walker.geometry());
    std::vector<std::vector<float>> poses;
    for (int f = 0; f < o.frames; ++f) poses.push_back(walker.pose(gait.at(double(f) / kFps), duration / 2));

    // Cameras, and the force plate under the left foot's stance nearest the
    // middle of the shot: centred on the footprint from the heel to the toes.
    std::vector<DemoCamera> cams;
    for (int i = 0; i < kCameras; ++i) cams.push_back(makeCamera(i, o.width, o.height));
    const int strikes = std::max(0, (o.frames / 2 - demowalk::kFirstHeelStrike[0] + demowalk::kStrideFrames / 2) /
                                        demowalk::kStrideFrames);
    const double plateStrike = double(demowalk::kFirstHeelStrike[0] + strikes * demowalk::kStrideFrames) / kFps;
    const demowalk::Leg onPlate = gait.at(plateStrike).legs[0];
    const double footprintMiddle = onPlate.heelForward + 0.4 * walker.geometry().ballLength;
    const cv::Point3d plateCentre(walker.footX(0), 0, demowalk::kSpeed * duration / 2 - footprintMiddle);
    const double plateW = 400, plateL = 600;

    // Videos.
    auto posed = std::make_shared<MeshBuffer>(*character->baseMesh);
    SkeletonState state(character->skeleton);
    std::vector<cv::Mat> backgrounds;
    for (int i = 0; i < kCameras; ++i)
        backgrounds.push_back(renderBackground(cams[size_t(i)], o.width, o.height, plateCentre, plateW, plateL));
    std::vector<std::unique_ptr<VideoWriterMJPEG>> writers;
    for (int i = 0; i < kCameras; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "/stream%02d.avi", i);
        writers.push_back(std::make_unique<VideoWriterMJPEG>(shotDir + name, Rational{kFps, 1}));
        if (!writers.back()->isOpen()) {
            std::fprintf(stderr, "cannot write %s%s\n", shotDir.c_str(), name);
            return 1;
        }
    }
    cv::Mat rgb;
    for (int f = 0; f < o.frames; ++f) {
        state.update(poses[size_t(f)]);
        character->applyToSkinning(state, posed);
        for (int i = 0; i < kCameras; ++i) {
            cv::Mat img = backgrounds[size_t(i)].clone();
            renderMesh(img, cams[size_t(i)], *posed);
            cv::cvtColor(img, rgb, cv::COLOR_BGR2RGB);
            const int64_t ts = int64_t(f) * 1000000 / kFps;
            auto image = ImageBuffer::createFromImageData(uint32_t(o.width), uint32_t(o.height), rgb.data, false, ts,
                                                          videoframe_t{i, f}, FULL, false);
            if (!writers[size_t(i)]->writeImage(image)) {
                std::fprintf(stderr, "writing frame %d of camera %d failed\n", f, i);
                return 1;
            }
        }
        if (f % 25 == 0) std::printf("frame %d of %d\n", f, o.frames), std::fflush(stdout);
    }
    for (auto& w : writers)
        if (!w->close(o.frames)) {
            std::fprintf(stderr, "finishing a video failed\n");
            return 1;
        }
    writers.clear();

    // The shot in memory, as the program holds an opened one: the cameras over
    // the videos just written, the force plate with its samples, the actor with
    // its motion and the metadata; Shot::write then puts it on disk.
    Shot shot;
    shot.directory = shotDir;
    shot.shotId = shotid_t(0xDE30) << 32;
    shot.framerate = Rational{kFps, 1};
    for (int i = 0; i < kCameras; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "/stream%02d.avi", i);
        auto loader = createVideoLoader(shotDir + name, i, 0, false);
        if (!loader) {
            std::fprintf(stderr, "cannot reopen %s%s\n", shotDir.c_str(), name);
            return 1;
        }
        loader->setCalibrations({{0, toRecord(cams[size_t(i)], i, o.width, o.height)}});
        shot.adoptCamera(std::move(loader));
    }

    // Force plate samples at 1000 Hz: the floor's push on each foot in stance
    // whose centre of pressure lies on the plate, that centre from the heel to
    // the ball of the foot, in the moments as the viewer reads them back
    // (centre of pressure x = -Mz / Fy, z = Mx / Fy, moments in N m).
    const int plateTrack =
        shot.forcePlateTrack.addBufferTrack(BUFFER_TYPE_FORCE_PLATE, "ForcePlate0", Rational{1000, 1}, 0);
    const int samples = o.frames * 1000 / kFps;
    for (int s = 0; s < samples; ++s) {
        const demowalk::Pose w = gait.at(s / 1000.0);
        auto sample = std::make_unique<ForcePlateBuffer>(int64_t(s) * 1000);
        for (int side = 0; side < 2; ++side) {
            const demowalk::Leg& leg = w.legs[size_t(side)];
            if (!leg.stance) continue;
            const double x = walker.footX(side) - plateCentre.x;
            const double z = demowalk::kSpeed * duration / 2 - leg.copForward - plateCentre.z;
            if (std::fabs(x) > plateW / 2 || std::fabs(z) > plateL / 2) continue;
            const double share = leg.phase * demowalk::kStrideFrames / demowalk::kStanceFrames;
            const double fy = kBodyWeight * demowalk::Gait::verticalLoad(share);
            sample->force[0] += float(kBodyWeight * 0.04 * std::sin(M_PI * share) * (side == 0 ? 1 : -1));
            sample->force[1] += float(fy);
            sample->force[2] += float(-kBodyWeight * demowalk::Gait::forwardLoad(share)); // along the walk is -z
            sample->moment[0] += float(z * fy / 1000);
            sample->moment[2] += float(-x * fy / 1000);
        }
        std::unique_ptr<Buffer> b(sample.release());
        shot.forcePlateTrack.addBuffer(plateTrack, b);
    }
    shot.forcePlateTrack.consolidate(plateTrack);
    ForcePlateLoader* plate = shot.adoptForcePlate(
        std::make_unique<ForcePlateLoader>(&shot.forcePlateTrack, 0, "ForcePlate0", Rational{kFps, 1}));
    plate->size = {float(plateW), 50.0f, float(plateL)};
    // Plate axes as the viewer draws plates: x and z along the world's, y (its
    // normal) up; sunk by its thickness so that its surface is the floor.
    CamMat4 placement;
    placement(0, 3) = float(plateCentre.x);
    placement(1, 3) = -plate->size[1];
    placement(2, 3) = float(plateCentre.z);
    plate->plateToWorld = placement;
    plate->transformSet = true;

    // The actor: the character (skeleton, dofs, mesh) and its motion.
    const std::string actorName = "Walker";
    character->setName(actorName);
    const int actorId = shot.addSkeleton(character->skeleton, restDofs, ACTOR_MODE_PLAYBACK);
    ShotActor& actor = shot.getActor(actorId);
    actor.character = character;
    actor.fixedPose = restDofs;
    actor.color = {1.0f, 0.5f, 0.0f};
    actor.meta = {{"Name", actorName}, {"Color", "1,0.5,0"}, {"Visible", "1"}, {"Filename", shotDir + "/Walker.skel"}};
    DataTrack& motion = *actor.skeletonData;
    motion.removeAllTracks();
    const int posesTrack = motion.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{kFps, 1}, 0);
    const int filteredTrack = motion.addBufferTrack(BUFFER_TYPE_POSE, "filteredPoses", Rational{kFps, 1}, 0);
    for (int f = 0; f < o.frames; ++f) {
        const int64_t ts = int64_t(f) * 1000000 / kFps;
        for (int track : {posesTrack, filteredTrack}) {
            std::unique_ptr<Buffer> b(new PoseBuffer(poses[size_t(f)], ts, 1000000 / kFps));
            motion.addBuffer(track, b);
        }
    }
    motion.consolidateAll();

    std::string actorNames = actorName;
    if (o.face) {
        std::shared_ptr<Skeleton> face = faceSkeleton();
        const int faceId = shot.addSkeleton(face, std::vector<float>(52, 0.0f), ACTOR_MODE_PLAYBACK);
        ShotActor& fa = shot.getActor(faceId);
        fa.character = std::make_shared<Character>(nullptr, face, "Face");
        fa.fixedPose.assign(52, 0.0f);
        fa.color = {0.3f, 0.7f, 1.0f};
        fa.meta = {{"Name", "Face"}, {"Color", "0.3,0.7,1"}, {"Visible", "1"}, {"Filename", shotDir + "/Face.skel"}};
        DataTrack& faceMotion = *fa.skeletonData;
        faceMotion.removeAllTracks();
        const int track = faceMotion.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{kFps, 1}, 0);
        const int filtered = faceMotion.addBufferTrack(BUFFER_TYPE_POSE, "filteredPoses", Rational{kFps, 1}, 0);
        for (int f = 0; f < o.frames; ++f) {
            const int64_t ts = int64_t(f) * 1000000 / kFps;
            for (int t : {track, filtered}) {
                std::unique_ptr<Buffer> b(new PoseBuffer(facePose(double(f) / kFps), ts, 1000000 / kFps));
                faceMotion.addBuffer(t, b);
            }
        }
        faceMotion.consolidateAll();
        actorNames += ", Face";
    }

    ShotMetaDataRegistry::instance().set(shot.shotId, {{"Name", "walk"},
                                                       {"Actors", actorNames},
                                                       {"DurationInFrames", std::to_string(o.frames)},
                                                       {"Framerate", std::to_string(kFps) + "/1"},
                                                       {"InPoint", "0"},
                                                       {"OutPoint", std::to_string(o.frames - 1)},
                                                       {"Stars", "3"},
                                                       // A recorded shot carries its recording time; the
                                                       // shot list opens only shots that have one.
                                                       {"Time", "2026-01-05 10:00:00"}});
    if (o.hasStartTimestamp)
        ShotMetaDataRegistry::instance().setValue(shot.shotId, "StartTimestamp", std::to_string(o.startTimestamp));
    const bool written = shot.write(shotDir);
    ShotMetaDataRegistry::instance().erase(shot.shotId);
    if (!written) {
        std::fprintf(stderr, "cannot write the shot into %s\n", shotDir.c_str());
        return 1;
    }
    std::printf("demo shot written to %s\n", shotDir.c_str());
    return 0;
}
