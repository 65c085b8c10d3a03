/*
 * Computes the numbers of one table row from a posed skeleton state. The constructor looks up the
 * joints and markers once and keeps -1 for those that are missing; row then appends its groups in
 * a fixed order, with placeholder cells for an absent joint so that later columns don't shift.
 * Rotations between two records are written as quaternions or split into three axis angles near
 * those of the previous call. Because of that memory an object serves one skeleton and one
 * sequence of poses, taken in order.
 */
#include "io/motion/TableExportMeasures.h"

#include <Eigen/Geometry>
#include <cmath>

#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/vellimmath/VellimMath.h"

namespace {

constexpr float DEG = 57.29578f;
constexpr float PI_F = 3.14159265f;

using V3 = Eigen::Vector3f;
using M4 = Eigen::Matrix4f;

// Rows refer to each other by index: 7 in the Spine1 row is Spine, 12 in the Head row is Neck.
// Inserting a row above them means renumbering. The flag right flips the sign of one angle in
// TableMeasures::row.
const struct {
    const char* name;
    const char* joint;
    int reference; // -2: the shoulder reference; -1: none; else an index into this table
    bool right;
} SEGMENT_LIST[] = {
    {"RShoulder", "RightArm_ry", -2, true}, {"LClavicle", "LeftShoulder_rz", -2, false},
    {"LHandEnd", "LeftHandEE", -1, false},  {"LToesEnd", "LeftFootEE", -1, false},
    {"RClavicle", "RightShoulder_rz", -2, true}, {"RHandEnd", "RightHandEE", -1, true},
    {"RToesEnd", "RightFootEE", -1, true},  {"Spine", "Spine_ry", -1, false},
    {"Spine1", "Spine1_ry", 7, false},      {"Spine2", "Spine2_ry", 8, false},
    {"Spine3", "Spine3_ry", 9, false},      {"Spine4", "Spine4_ry", 10, false},
    {"Neck", "Neck_rx", 11, false},         {"Head", "Head_rx", 12, false},
    {"HeadEnd", "HeadEE", -1, false},
};

// Four entries per finger, parallel to FINGER_NAMES; the constructor relies on that with f % 4 and
// puts the hand's name in front.
const char* const FINGER_JOINTS[20] = {
    "Thumb1_rx", "Thumb2", "Thumb3", "ThumbEE", "Index1", "Index2", "Index3", "IndexEE", "Middle1", "Middle2",
    "Middle3",   "MiddleEE", "Ring1", "Ring2",  "Ring3",  "RingEE", "Pinky1", "Pinky2", "Pinky3",  "PinkyEE"};
// Output names of the left hand; the right hand's begin with "R" instead of "L".
const char* const FINGER_NAMES[20] = {"Thumb1", "Thumb2", "Thumb3", "ThumbEnd", "Index1", "Index2", "Index3",
                                      "IndexEnd", "Middle1", "Middle2", "Middle3", "MiddleEnd", "Ring1", "Ring2",
                                      "Ring3", "RingEnd", "Pinky1", "Pinky2", "Pinky3", "PinkyEnd"};

M4 transformOf(const SkeletonState& st, int record) {
    // A record of -1 stands for the world frame, so a rotation measured against a missing
    // reference is the global one.
    if (record < 0) return M4::Identity();
    return Eigen::Map<const M4>(st.jointPositions().globalTransforms[size_t(record)].data());
}

V3 pointOf(const SkeletonState& st, int record) {
    const Float3& p = st.jointPositions().jointPositions[size_t(record)];
    return V3(p[0], p[1], p[2]);
}

// With several markers of one name the last wins; -1 when there is none.
int lastMarker(const Skeleton& s, const char* name) {
    int found = -1;
    for (int i = 0; i < s.getNumMarkers(); ++i)
        if (s.markers[size_t(i)].name == name) found = i;
    return found;
}

// A zero vector comes back unchanged instead of turning into NaN.
V3 normalizedIfPositive(const V3& v) { return v.squaredNorm() > 0 ? V3(v / v.norm()) : v; }

} // namespace

TableMeasures::TableMeasures(const Skeleton& s, const AxisMatrix& axes, double scale, bool quaternions, bool fingers)
    : axes_(axes), scale_(scale), quaternions_(quaternions) {
    auto idx = [&](const char* name) { return s.getJointIndex(name); };
    auto lastOfChain = [&](int r) { return r < 0 ? -1 : chainLast(s, r); };
    // The rotation of a joint spread over several records is taken from the parent of the chain's
    // first record to the chain's last, so that it covers all of them.
    auto parentOfChain = [&](int r) { return r < 0 ? -1 : s.joints[size_t(chainFirst(s, r))].parent; };
    const int lf = idx("LeftFoot_rx"), rf = idx("RightFoot_rx"), lh = idx("LeftUpLeg_rx"), rh = idx("RightUpLeg_rx");
    leftFoot_ = lastOfChain(lf);
    leftFootParent_ = parentOfChain(lf);
    rightFoot_ = lastOfChain(rf);
    rightFootParent_ = parentOfChain(rf);
    leftHip_ = lastOfChain(lh);
    leftHipRef_ = lh < 0 ? -1 : s.joints[size_t(lh)].parent;
    rightHip_ = lastOfChain(rh);
    rightHipRef_ = rh < 0 ? -1 : s.joints[size_t(rh)].parent;
    // One reference serves both arms and both clavicles, although it is looked up from the right
    // shoulder.
    shoulderRef_ = parentOfChain(idx("RightShoulder_rz"));
    leftToe_ = idx("LeftToeBase_rx");
    rightToe_ = idx("RightToeBase_rx");
    leftLegX_ = idx("LeftLeg_rx");
    rightLegX_ = idx("RightLeg_rx");
    leftLegZ_ = idx("LeftLeg_rz");
    rightLegZ_ = idx("RightLeg_rz");
    leftLegY_ = idx("LeftLeg_ry");
    rightLegY_ = idx("RightLeg_ry");
    leftArmY_ = idx("LeftArm_ry");
    rightArmY_ = idx("RightArm_ry");
    leftForeArmZ_ = idx("LeftForeArm_rz");
    rightForeArmZ_ = idx("RightForeArm_rz");
    leftHandY_ = idx("LeftHand_ry");
    rightHandY_ = idx("RightHand_ry");
    leftHandX_ = idx("LeftHand_rx");
    rightHandX_ = idx("RightHand_rx");
    leftRoll_ = idx("LeftForeArmRoll");
    rightRoll_ = idx("RightForeArmRoll");
    nose_ = lastMarker(s, "Nose");
    leftEar_ = lastMarker(s, "LeftEar");
    rightEar_ = lastMarker(s, "RightEar");

    for (const auto& e : SEGMENT_LIST) {
        TableSegment seg;
        seg.joint = idx(e.joint);
        // A reference joint that the skeleton lacks becomes -1 as well, and row then writes the
        // segment's position without a rotation.
        seg.reference = e.reference == -2 ? shoulderRef_ : e.reference >= 0 ? idx(SEGMENT_LIST[e.reference].joint) : -1;
        seg.name = e.name;
        seg.right = e.right;
        segments_.push_back(seg);
    }
    if (fingers)
        for (int hand = 0; hand < 2; ++hand) {
            const std::string side = hand ? "RightHand" : "LeftHand";
            int previousJoint = idx((side + "_ry").c_str());
            for (int f = 0; f < 20; ++f) {
                TableSegment seg;
                seg.joint = idx((side + FINGER_JOINTS[f]).c_str());
                const bool first = f % 4 == 0;
                // The first record of a finger is measured against the hand, the others against
                // the record before: LeftHandIndex1 (f = 4) against LeftHand_ry, LeftHandIndex2 (f
                // = 5) against LeftHandIndex1.
                seg.reference = first ? idx((side + "_ry").c_str()) : previousJoint;
                // The left little finger's first segment keeps the name the
                // files have always carried.
                seg.name = (hand == 0 && f == 16) ? std::string("LefPinky1")
                                                  : std::string(hand ? "R" : "L") + FINGER_NAMES[f];
                seg.right = hand == 1;
                segments_.push_back(seg);
                previousJoint = seg.joint;
            }
        }
    // The frontal-plane measures read these eight records through pointOf, which has no branch for
    // -1, so one missing record turns the measures off as a whole.
    measures_ = rightToe_ >= 0 && leftToe_ >= 0 && rightFoot_ >= 0 && leftFoot_ >= 0 && rightHip_ >= 0 &&
                leftHip_ >= 0 && rightLegX_ >= 0 && leftLegX_ >= 0;
}

void TableMeasures::position(const SkeletonState& st, int record, std::vector<double>& cells) const {
    if (record < 0) {
        cells.insert(cells.end(), {0.0, 0.0, 0.0});
        return;
    }
    const V3 p = Eigen::Map<const Eigen::Matrix3f>(axes_.data()) * pointOf(st, record);
    cells.insert(cells.end(), {double(p.x()) * scale_, double(p.y()) * scale_, double(p.z()) * scale_});
}

// The order of the cells must match the titles of writeTableCSV. With axis angles, no fingers and
// the leg measures present a row has 3 + 84 + 90 + 9 + 8 = 194 cells: centre of gravity, 14 fixed
// position and angle pairs, 15 segments, head markers, leg measures. Not const, because each call
// updates the remembered angles.
void TableMeasures::row(const SkeletonState& st, std::vector<double>& cells) {
    cells.clear();
    const Eigen::Matrix3f M = Eigen::Map<const Eigen::Matrix3f>(axes_.data());
    auto exported = [&](const V3& p) {
        const V3 q = M * p;
        cells.insert(cells.end(), {double(q.x()) * scale_, double(q.y()) * scale_, double(q.z()) * scale_});
    };
    auto zeros = [&](int n) { cells.insert(cells.end(), size_t(n), 0.0); };
    auto absentAngles = [&] {
        if (quaternions_)
            cells.insert(cells.end(), {0.0, 0.0, 0.0, 1.0});
        else
            zeros(3);
    };
    auto quaternion = [&](const Eigen::Matrix3f& R) {
        const Eigen::Quaternionf q(R);
        cells.insert(cells.end(), {double(q.x()), double(q.y()), double(q.z()), double(q.w())});
    };
    // (th1, th2, th3) of R = Rx(th1) Ry(th2) Rz(th3), the solution nearer to previous.
    auto decompose = [&](const Eigen::Matrix3f& R, float previous[3], float th[3]) {
        static const float X[3] = {1, 0, 0}, Y[3] = {0, 1, 0}, Z[3] = {0, 0, 1};
        float other[3];
        decomposeRotation(R.data(), X, Y, Z, previous, th, other);
        // The chosen solution becomes the starting point for the next row, so each group needs a
        // memory of its own.
        for (int k = 0; k < 3; ++k) previous[k] = th[k];
    };
    auto relative = [&](int reference, int joint) -> Eigen::Matrix3f {
        return (transformOf(st, reference).inverse() * transformOf(st, joint)).topLeftCorner<3, 3>();
    };

    // Centre of gravity of the posed blobs.
    {
        const auto& ps = st.getProxyState();
        V3 sum = V3::Zero();
        float weight = 0;
        for (size_t k = 0; k < ps.position.size() && k < ps.variance.size(); ++k) {
            const float r = ps.variance[k];
            // Each blob weighs as much as a sphere of radius r (4.1887903 is 4/3 pi). Radii of 10
            // and 20 weigh 1 to 8, so blobs at 0 and 90 have their centre at 80.
            const float w = 4.1887903f * r * r * r;
            sum += w * V3(ps.position[k][0], ps.position[k][1], ps.position[k][2]);
            weight += w;
        }
        exported(sum / weight);
    }

    // Wrists, elbows, shoulders.
    for (int side = 0; side < 2; ++side) {
        const bool left = side == 0;
        const int handY = left ? leftHandY_ : rightHandY_, handX = left ? leftHandX_ : rightHandX_;
        const int roll = left ? leftRoll_ : rightRoll_, foreArm = left ? leftForeArmZ_ : rightForeArmZ_;
        const int arm = left ? leftArmY_ : rightArmY_;
        // Wrist.
        if (handY >= 0) {
            position(st, handY, cells);
            if (quaternions_) {
                const int from = left ? handY : handX;
                if (from >= 0 && roll >= 0)
                    quaternion((transformOf(st, from) * transformOf(st, roll).inverse()).topLeftCorner<3, 3>());
                else
                    absentAngles();
            } else {
                // The cast only serves to call jointParameter; the value is read, not changed.
                // Without quaternions the wrist cells are the joints' own parameters in degrees:
                // X, Y, then the forearm roll.
                SkeletonState& s = const_cast<SkeletonState&>(st);
                auto value = [&](int r) { return r >= 0 ? double(*s.jointParameter(r) * DEG) : 0.0; };
                cells.insert(cells.end(), {value(handX), value(handY), value(roll)});
            }
        } else {
            zeros(3);
            absentAngles();
        }
        // Elbow: the angle between upper arm and forearm.
        if (foreArm >= 0) {
            position(st, foreArm, cells);
            if (arm >= 0 && handY >= 0) {
                const V3 E = pointOf(st, foreArm);
                const V3 u = normalizedIfPositive(pointOf(st, arm) - E), w = normalizedIfPositive(pointOf(st, handY) - E);
                // A straight arm gives 180 degrees, an arm bent to a right angle 90. The clamp
                // guards acos against a dot product rounded past 1. If two of the points coincide
                // the dot product is 0 and the result 90.
                const float e = std::acos(std::max(-1.0f, std::min(1.0f, u.dot(w))));
                if (quaternions_)
                    quaternion(Eigen::AngleAxisf(e, V3::UnitY()).toRotationMatrix());
                else
                    cells.insert(cells.end(), {0.0, double(e * DEG), 0.0});
            } else {
                absentAngles();
            }
        } else {
            zeros(3);
            absentAngles();
        }
        // Shoulder.
        if (arm >= 0) {
            position(st, arm, cells);
            if (shoulderRef_ >= 0) {
                // The arm measured in the shoulder reference's frame: T(arm) T(reference)^-1.
                const Eigen::Matrix3f R =
                    (transformOf(st, arm) * transformOf(st, shoulderRef_).inverse()).topLeftCorner<3, 3>();
                if (quaternions_) {
                    quaternion(R);
                } else {
                    float th[3];
                    decompose(R, previous_[left ? 0 : 1], th);
                    // The left side takes two angles from where R sends the X axis and the third
                    // from th[0]; the right side uses the decomposition alone. An R without
                    // rotation gives 90, 90, 90 on the left and 0, 0, 90 on the right.
                    if (left) {
                        const V3 a = R * V3(1, 0, 0);
                        cells.insert(cells.end(), {double((std::atan2(a.y(), a.z()) + PI_F / 2) * DEG),
                                                   double((std::atan2(a.y(), a.x()) + PI_F / 2) * DEG),
                                                   double(90.0f - th[0] * DEG)});
                    } else {
                        cells.insert(cells.end(),
                                     {double(-th[2] * DEG), double(-th[1] * DEG), double(th[0] * DEG + 90.0f)});
                    }
                }
            } else {
                absentAngles();
            }
        } else {
            zeros(3);
            absentAngles();
        }
    }

    // Toes, ankles, knees, hips of each side.
    for (int side = 0; side < 2; ++side) {
        const bool left = side == 0;
        // previous_ has slots 0 and 1 for the shoulders, 2 to 5 for the left toe, ankle, knee and
        // hip, and 6 to 9 for the right ones.
        float(*prev)[3] = previous_ + (left ? 2 : 6);
        const int toe = left ? leftToe_ : rightToe_, foot = left ? leftFoot_ : rightFoot_;
        const int footParent = left ? leftFootParent_ : rightFootParent_;
        const int legX = left ? leftLegX_ : rightLegX_, legY = left ? leftLegY_ : rightLegY_;
        const int legZ = left ? leftLegZ_ : rightLegZ_;
        const int hip = left ? leftHip_ : rightHip_, hipRef = left ? leftHipRef_ : rightHipRef_;
        // cells from (th1, th2, th3): indices and signs
        auto group = [&](bool present, int at, bool anglesDefined, const Eigen::Matrix3f& R, float previous[3],
                         int i0, float s0, int i1, float s1, int i2, float s2) {
            // Three outcomes with the same number of cells: an absent joint gives zeros and
            // placeholder angles, a joint without a defined rotation its true position and
            // placeholder angles, and otherwise both are measured.
            if (!present) {
                zeros(3);
                absentAngles();
                return;
            }
            position(st, at, cells);
            if (!anglesDefined) {
                absentAngles();
                return;
            }
            if (quaternions_) {
                quaternion(R);
                return;
            }
            float th[3];
            decompose(R, previous, th);
            // The index and sign pairs reorder the angles: the left ankle turns 10, 20, 30 into
            // 10, -30, -20, the right one into 10, 30, 20.
            cells.insert(cells.end(), {double(s0 * th[i0] * DEG), double(s1 * th[i1] * DEG), double(s2 * th[i2] * DEG)});
        };
        const bool footPair = foot >= 0 && footParent >= 0;
        const Eigen::Matrix3f ankleR = footPair ? relative(footParent, foot) : Eigen::Matrix3f::Identity();
        // The toes show the ankle's rotation at the toe's position, with a memory slot of their
        // own.
        group(toe >= 0 && footPair, toe, true, ankleR, prev[0], 0, 1, 2, -1, 1, -1);
        if (left)
            group(footPair, foot, true, ankleR, prev[1], 0, 1, 2, -1, 1, -1);
        else
            group(footPair, foot, true, ankleR, prev[1], 0, 1, 2, 1, 1, 1);
        // The position falls back from the _rz record to _ry and then _rx, but angles need the _rz
        // record and the hip.
        const int kneeAt = legZ >= 0 ? legZ : legY >= 0 ? legY : legX;
        const bool kneeDefined = hip >= 0 && legZ >= 0;
        group(legX >= 0 && foot >= 0, kneeAt, kneeDefined,
              kneeDefined ? relative(hip, legZ) : Eigen::Matrix3f::Identity(), prev[2], 0, -1, 2, 1, 1, 1);
        if (left)
            group(hip >= 0, hip, true, hip >= 0 ? relative(hipRef, hip) : Eigen::Matrix3f::Identity(), prev[3], 0, 1,
                  2, 1, 1, 1);
        else
            group(hip >= 0, hip, true, hip >= 0 ? relative(hipRef, hip) : Eigen::Matrix3f::Identity(), prev[3], 0, 1,
                  2, -1, 1, 1);
    }

    // Segments.
    for (TableSegment& seg : segments_) {
        if (seg.joint < 0) {
            zeros(3);
            absentAngles();
            continue;
        }
        position(st, seg.joint, cells);
        const Eigen::Matrix3f R = seg.reference >= 0 ? relative(seg.reference, seg.joint) : Eigen::Matrix3f::Identity();
        if (quaternions_) {
            if (seg.reference >= 0)
                quaternion(R);
            else
                cells.insert(cells.end(), {0.0, 0.0, 0.0, 1.0});
            continue;
        }
        float th[3];
        decompose(R, seg.previous, th);
        // Written as first, third, second angle, with the third negated on the right: 10, 20, 30
        // becomes 10, -30, 20 there.
        cells.insert(cells.end(),
                     {double(th[0] * DEG), double((seg.right ? -th[2] : th[2]) * DEG), double(th[1] * DEG)});
    }

    // Head markers.
    const auto& markers = st.getMarkerPositions();
    for (int m : {nose_, leftEar_, rightEar_}) {
        if (m < 0 || size_t(m) >= markers.size())
            zeros(3);
        else
            exported(V3(markers[size_t(m)][0], markers[size_t(m)][1], markers[size_t(m)][2]));
    }

    // Here the eight cells are left out, not filled, so such rows end after the head markers.
    if (!measures_) return;
    // Frontal-plane measures from the raw posed positions, Y vertical.
    const V3 lh = pointOf(st, leftHip_), rh = pointOf(st, rightHip_);
    const V3 u = normalizedIfPositive(rh - lh);
    // Projects onto the hip line and the vertical: x runs from the left to the right hip, y up.
    auto proj = [&](const V3& d) { return Eigen::Vector2f(u.dot(d), d.y()); };
    auto n2 = [](const Eigen::Vector2f& x) {
        return x.squaredNorm() > 0 ? Eigen::Vector2f(x / x.norm()) : x;
    };
    const Eigen::Vector2f KL = proj(pointOf(st, leftLegX_) - lh), AL = proj(pointOf(st, leftFoot_) - lh);
    const Eigen::Vector2f KR = proj(pointOf(st, rightLegX_) - rh), AR = proj(pointOf(st, rightFoot_) - rh);
    auto signedAngle = [&](const Eigen::Vector2f& t, const Eigen::Vector2f& h, bool left) {
        float a = std::acos(std::max(-1.0f, std::min(1.0f, t.dot(h)))) * DEG;
        // The sign is mirrored between the legs. With the thigh straight down at (0, -1) and the
        // lower leg at (0.5, -0.866) the cross product is 0.5: 30 degrees on the left, -30 on the
        // right. Positive thus means that the ankle lies inwards of the knee on either side.
        const float cross = t.x() * h.y() - h.x() * t.y();
        if (left ? cross < 0 : cross > 0) a = -a;
        return double(a);
    };
    // Measured against the vertical, while the next pair measures against the thigh; a straight
    // leg that leans sideways gives 0 only there.
    const double kneeLeft = signedAngle(n2(Eigen::Vector2f(0, KL.y())), n2(AL - KL), true);
    const double kneeRight = signedAngle(n2(Eigen::Vector2f(0, KR.y())), n2(AR - KR), false);
    const double projLeft = signedAngle(n2(KL), n2(AL - KL), true);
    const double projRight = signedAngle(n2(KR), n2(AR - KR), false);
    auto toeOut = [&](int toeRecord, int footRecord) {
        V3 f = normalizedIfPositive(pointOf(st, toeRecord) - pointOf(st, footRecord));
        // Flattened after normalising and not normalised again, so a foot pitched up or down moves
        // the angle towards 90 degrees.
        f.y() = 0;
        return std::acos(std::max(-1.0f, std::min(1.0f, u.dot(f)))) * DEG;
    };
    // A foot at right angles to the hip line reads 0, and turning outwards is positive on both
    // sides: turned out by 20 degrees, a level left foot is at 110 degrees to u and a right one at
    // 70.
    const double leftToeOut = double(toeOut(leftToe_, leftFoot_) - 90.0f);
    const double rightToeOut = double(90.0f - toeOut(rightToe_, rightFoot_));
    const float knees = (pointOf(st, leftLegX_) - pointOf(st, rightLegX_)).norm();
    // Both ratios divide distances in the same unit, so the scale doesn't enter: knees 180 apart
    // and hips 200 apart give 0.9.
    const double kneeHip = double(knees / (lh - rh).norm());
    const double kneeAnkle = double(knees / (pointOf(st, leftFoot_) - pointOf(st, rightFoot_)).norm());
    cells.insert(cells.end(), {kneeLeft, kneeRight, projLeft, projRight, leftToeOut, rightToeOut, kneeHip, kneeAnkle});
}
