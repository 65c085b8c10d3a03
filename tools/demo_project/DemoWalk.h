#pragma once
// The walk of the demo shot: a normal gait at a constant speed, built in the
// sagittal plane of each leg. The gait's timing and size are fixed here, so
// that whoever reads the demo shot knows its heel strikes, toe-offs, cadence
// and strides without measuring them:
//
//   left heel strikes at frames kFirstHeelStrike[0] + k * kStrideFrames, the
//   right ones half a stride later; each foot leaves the floor kStanceFrames
//   after its heel strike; the pelvis moves kStrideLength every stride.
//
// In stance the foot rolls over the floor without sliding: on the heel from the
// heel strike to foot flat, flat until heel-off, then on the ball of the foot
// (the toe-base markers) until toe-off. The knee follows a normal flexion curve
// (a little flexion at heel strike, the loading flexion, extension in mid
// stance, the swing peak); the pelvis height follows from the stance leg.
#include <array>

namespace demowalk {

constexpr int kFps = 25;
constexpr int kStrideFrames = 30;                     // one gait cycle: 1.2 s
constexpr int kStanceFrames = 18;                     // heel strike to toe-off: 60 % of the cycle
constexpr double kStrideLength = 1200;                // mm the pelvis (and each foot) moves per stride
constexpr double kSpeed = kStrideLength * kFps / kStrideFrames; // mm/s
constexpr int kFirstHeelStrike[2] = {5, 5 + kStrideFrames / 2}; // left, right
// Steps per minute: two steps per stride.
constexpr double kCadence = 2 * 60.0 * kFps / kStrideFrames;

// Lengths of the character's leg, in mm (measured on its skeleton at rest).
struct LegGeometry {
    double thigh = 420;        // hip to knee
    double shank = 400;        // knee to ankle
    double ankleHeight = 70;   // ankle above the heel markers (the sole)
    double ballLength = 136.585; // heel markers to toe-base markers along the sole
    // The toes: their joint ahead of the heel markers and above the sole, and
    // the toe-tip markers ahead of and below that joint with the toes at rest.
    double toeJointForward = 120;
    double toeJointHeight = 10;
    double toeTipForward = 81.415;
    double toeTipDrop = 31.619;
};

// One leg at one instant. Angles in radians: hip and knee flexion positive,
// foot pitch positive with the toes up (0: the sole is level).
struct Leg {
    double hipFlexion = 0, kneeFlexion = 0, footPitch = 0;
    double toeBend = 0; // toes up against the foot: they lie on the floor while the ball carries weight
    bool stance = false;
    double phase = 0;        // 0 at heel strike, stance below kStanceFrames / kStrideFrames
    double heelForward = 0;  // this stance's heel position along the walk (mm)
    double copForward = 0;   // centre of pressure along the walk while in stance (mm)
};

struct Pose {
    double pelvisForward = 0; // hip joint centres along the walk (mm); 0 at time 0
    double hipHeight = 0;     // hip joint centres above the floor (mm)
    std::array<Leg, 2> legs;  // left, right
};

class Gait {
public:
    explicit Gait(const LegGeometry& geometry = LegGeometry());
    Pose at(double seconds) const;
    // The floor's vertical push on a foot in stance as a share of the body
    // weight (the two-humped curve of walking), and its horizontal share along
    // the walk (braking, then propulsion: negative first).
    static double verticalLoad(double stancePhase);
    static double forwardLoad(double stancePhase);

private:
    struct Stance {
        double hipForward, hipHeight, ankleForward, ankleHeight, pitch;
    };
    double knee(double phase) const;
    double footPitchHeelRocker(double phase) const;
    double heelRise(double phase) const; // prescribed part of the toe rocker
    double toesOnFloor(double pitch) const;
    double leadHipHeight(double phase) const;
    bool stanceLeg(double phase, Leg& leg, Stance& s) const;
    void swing(double phase, Leg& leg) const;
    static double ankle(const Leg& leg);
    void ik(const Stance& s, Leg& leg) const;
    double legLength(double knee) const;

    LegGeometry g_;
    double heelAhead_;  // heel ahead of the hips at heel strike (mm)
    double rise50_ = 0; // heel rise at the other foot's heel strike
    // Swing: the stance's hip, knee and ankle angles (and their slopes per
    // cycle) at toe-off and heel strike.
    double hipTO_ = 0, hipTOSlope_ = 0, hipHS_ = 0, hipHSSlope_ = 0, hipPeak_ = 0;
    double kneeTO_ = 0, kneeTOSlope_ = 0;
    double ankleTO_ = 0, ankleHS_ = 0, pitchTO_ = 0, toeTO_ = 0;
    double toeFlat_ = 0; // the toe bend that lays the toes on the floor with the sole level
};

} // namespace demowalk
