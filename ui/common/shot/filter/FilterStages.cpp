// The two smoothing stages of the motion filter: the "Butterworth" pose
// filter (dof by dof, three-rotation joints as rotations) and the "Adaptive"
// joint filter (joint space, Gaussian kernels sized by the limb's speed).
#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "core/filters/DofsSolver.h"
#include "core/filters/OrvantiSignalFilter.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/vellimmath/VellimMath.h"
#include "core/vellimmath/VellimMathEigen.h"
#include "common/shot/filter/FilterMotion.h"

namespace {

// Rotation part of a joint's global transform with a uniform scale removed.
Eigen::Matrix3f globalRotation(const SkeletonState& state, int joint) {
    // The matrix is stored column by column, four values each, so element (r, c) of the rotation
    // sits at c * 4 + r.
    const Transform4f& T = state.jointPositions().globalTransforms.at(size_t(joint));
    Eigen::Matrix3f R;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) R(r, c) = T[size_t(c * 4 + r)];
    const float det = R.determinant();
    // A uniform scale s multiplies the determinant by s cubed, so the cube root recovers it: scale
    // 2 gives determinant 8 and root 2. A zero determinant is not divided by, which would fill the
    // matrix with infinities or NaN.
    const float s = std::cbrt(det);
    if (std::fabs(s) > 0.0f) R /= s;
    return R;
}

Eigen::Vector3f globalPosition(const SkeletonState& state, int joint) {
    const Float3& p = state.jointPositions().jointPositions.at(size_t(joint));
    return Eigen::Vector3f(p[0], p[1], p[2]);
}

Eigen::Vector3f axisOf(const Joint& j) { return Eigen::Vector3f(j.axis[0], j.axis[1], j.axis[2]); }

// Rotation vector (axis times angle, angle in [0, pi]).
Eigen::Vector3f rotationVector(const Eigen::Matrix3f& R) {
    const Eigen::Quaternionf q(R);
    const Eigen::Vector3f v = q.vec();
    const float s = v.norm();
    // No rotation has no axis, so the zero vector is returned before the division by s. Written as
    // a negation, the test catches a NaN too.
    if (!(s > 0.0f)) return Eigen::Vector3f::Zero();
    // A quaternion and its negative are the same rotation. Taking |w| here and flipping the axis
    // for a negative w picks the shorter way round: 200 degrees about z, with w = -0.17, comes
    // back as 160 degrees about minus z.
    const float angle = 2.0f * std::atan2(s, std::fabs(q.w()));
    const Eigen::Vector3f axis = q.w() < 0.0f ? Eigen::Vector3f(-v / s) : Eigen::Vector3f(v / s);
    return axis * angle;
}

// Angles about e1, e2, e3 of R, the nearer solution to reference chosen as
// the one of smaller norm after wrapping.
Eigen::Vector3f anglesAbout(const Eigen::Matrix3f& R, const Eigen::Vector3f& e1, const Eigen::Vector3f& e2,
                            const Eigen::Vector3f& e3, const Eigen::Vector3f& reference) {
    // Three turns about given axes can reach one orientation in two ways. For perpendicular axes,
    // angles (a, b, c) and (a + 180, 180 - b, c + 180) give the same matrix, so a choice is needed
    // to keep the result from jumping between them.
    Eigen::Vector3f s1, s2;
    decomposeRotation(R, e1, e2, e3, reference, s1, s2);
    const std::array<float, 3> t = chooseEulerAngles({s1[0], s1[1], s1[2]}, {s2[0], s2[1], s2[2]});
    return Eigen::Vector3f(t[0], t[1], t[2]);
}

// Poses the skeleton once per frame and keeps all the states, so the stages can read global
// transforms frame by frame for one joint group after another. Memory grows with the length of the
// run.
std::vector<SkeletonState> posedStates(const std::shared_ptr<const Skeleton>& skeleton,
                                       const FilterMotion::Poses& poses) {
    std::vector<SkeletonState> states;
    states.reserve(poses.size());
    for (const std::vector<float>& p : poses) {
        states.emplace_back(skeleton);
        states.back().update(p);
    }
    return states;
}

// The group a joint starts: its first and last joint, or false when the joint
// does not start one.
bool groupOf(const Skeleton& s, int i, int& last) {
    const Joint& j = s.joints[size_t(i)];
    if (j.complexJointIndex != i) return false;
    // A count of 0 is treated as 1, and the end is clamped to the last joint. Joint 4 with count 3
    // ends at 6, or at 5 in a skeleton of six joints.
    last = std::min(i + std::max(j.complexJointCount, 1) - 1, s.getNumJoints() - 1);
    return true;
}

} // namespace

// ----------------------------------------------------------------- Butterworth

FilterMotion::Poses FilterMotion::filterRotations(const std::shared_ptr<const Skeleton>& skeleton,
                                                  const Poses& inputPoses, double frameRate) {
    // Two passes share the flags in done. The first filters three-rotation groups as whole
    // rotations and marks their dofs; the second filters each remaining dof as a plain signal. A
    // dof is therefore never filtered twice, and one that no pass handles keeps its input value
    // from out.
    VELLIM_CHECK(skeleton != nullptr);
    const Skeleton& s = *skeleton;
    const size_t n = inputPoses.size();
    const std::vector<SkeletonState> states = posedStates(skeleton, inputPoses);
    Poses out = inputPoses;
    const int numDofs = s.getNumDofs();
    std::vector<char> done(size_t(std::max(numDofs, 0)), 0);
    // Shared dofs are marked as done from the start, so the second pass leaves them as they came
    // in.
    for (int d = 0; d < numDofs; ++d)
        if (s.isDofShared(d)) done[size_t(d)] = 1;

    const float rate = float(frameRate);
    // The rotation recursion has no stable design at or above half the frame
    // rate (nor for a cutoff that is not positive): such groups keep their
    // values rather than be filled with the output of an unstable filter.
    const bool rotationsFilterable = cutoffFreq > 0.0f && cutoffFreq < 0.5f * rate;
    const RotationFilterCoefficients coefficients(rate, cutoffFreq);

    for (int i = 0; i < s.getNumJoints(); ++i) {
        int last = i;
        // Groups with fewer rotations are left to the second pass, where their dofs are filtered
        // one by one.
        if (!groupOf(s, i, last) || s.joints[size_t(i)].complexRotationCount != 3) continue;
        int rot[3] = {-1, -1, -1};
        int nextRotAuxI = 0;
        for (int k = i; k <= last; ++k) {
            if (s.joints[size_t(k)].type != 'r') continue;
            // The counter runs on past three while the array takes only three entries, so the
            // check below can detect a surplus without writing out of bounds.
            if (nextRotAuxI < 3) rot[nextRotAuxI] = k;
            ++nextRotAuxI;
        }
        const int firstRotI = rot[0];
        VELLIM_CHECK(nextRotAuxI == 3);
        VELLIM_CHECK(firstRotI != -1);
        int dof[3];
        float inverse[3];
        Eigen::Vector3f e[3];
        bool single = true;
        for (int k = 0; k < 3; ++k) {
            const Joint& j = s.joints[size_t(rot[k])];
            e[k] = axisOf(j);
            // An angle can be turned back into a dof value only if the joint is driven by exactly
            // one valid dof. Otherwise the group is skipped before its dofs are marked, and the
            // second pass takes them.
            if (j.influences.size() != 1 || j.influences[0].dof < 0 || j.influences[0].dof >= numDofs) {
                single = false;
                break;
            }
            dof[k] = j.influences[0].dof;
            const float f = j.influences[0].weight;
            // The joint angle is the dof times its weight, so the way back divides by it: weight 2
            // and an angle of 1.0 give a dof of 0.5. A weight near zero gives factor 0 instead of
            // a huge one.
            inverse[k] = std::fabs(f) > 1e-8f ? 1.0f / f : 0.0f;
        }
        if (!single) continue;
        // Marked before the cutoff test below, so a group that cannot be filtered as a rotation
        // keeps its values and does not fall through to the second pass.
        for (int k = 0; k < 3; ++k) done[size_t(dof[k])] = 1;
        if (!rotationsFilterable) {
            logWarning("Butterworth rotation filter: cutoff %g Hz is not below half the frame rate %g; "
                       "joint group %s left unfiltered.",
                       double(cutoffFreq), double(rate), s.joints[size_t(i)].name.c_str());
            continue;
        }
        const int parent = s.joints[size_t(firstRotI)].parent;
        std::vector<Eigen::Matrix3f> local(n);
        for (size_t f = 0; f < n; ++f) {
            VELLIM_CHECK(states[f].isValid());
            const Eigen::Matrix3f P = parent >= 0 ? globalRotation(states[f], parent) : Eigen::Matrix3f::Identity();
            // The transpose of a rotation is its inverse, so this is the turn of the whole group
            // relative to its parent: with the parent at 30 degrees and the last joint at 50 about
            // one axis, 20 remain. The parent's own motion is thus kept out of the filter.
            local[f] = P.transpose() * globalRotation(states[f], last);
        }
        const std::vector<Eigen::Matrix3f> filtered = filterRotationSignal(coefficients, local);
        Eigen::Vector3f reference = Eigen::Vector3f::Zero();
        for (size_t f = 0; f < n; ++f) {
            // Each frame's angles become the reference of the next, so the choice between
            // equivalent solutions follows the motion. The first frame starts from zero.
            reference = anglesAbout(filtered[f], e[0], e[1], e[2], reference);
            for (int k = 0; k < 3; ++k)
                if (size_t(dof[k]) < out[f].size()) out[f][size_t(dof[k])] = reference[k] * inverse[k];
        }
    }

    const ButterworthSignalFilter filter(rate, cutoffFreq);
    std::vector<float> signal(n);
    for (int d = 0; d < numDofs; ++d) {
        if (done[size_t(d)]) continue;
        // The signal is read from the input and not from out, and a pose too short to hold this
        // dof counts as 0. The write below skips such a pose, so its size does not change.
        for (size_t f = 0; f < n; ++f) signal[f] = size_t(d) < inputPoses[f].size() ? inputPoses[f][size_t(d)] : 0.0f;
        const std::vector<float> filtered = filter.filterWithMask(signal, {});
        for (size_t f = 0; f < n; ++f)
            if (size_t(d) < out[f].size()) out[f][size_t(d)] = filtered[f];
    }
    return out;
}

// -------------------------------------------------------------------- Adaptive

int gaussianHalfWidth(double cutoff, double frameRate) {
    // For a cutoff of 5 Hz at 30 frames per second, sigma is 0.0318 s and three sigma span 2.86
    // frames; adding 0.5 and truncating gives 3. A lower cutoff widens the kernel: 2 Hz gives 7.
    // The cutoff must be positive.
    const float sigma = float(1.0 / (2.0 * M_PI * cutoff));
    return int(3.0 * double(sigma) * frameRate + 0.5);
}

float gaussianSmoothValue(const std::vector<float>& values, int a, float cutoff, float frameRate) {
    if (values.empty()) return 0.0f;
    const float sigma = float(1.0 / (2.0 * M_PI * double(cutoff)));
    const float dt = 1.0f / frameRate;
    const int h = int(3.0f * sigma / dt + 0.5f);
    const int n = int(values.size());
    float sum = 0.0f, weights = 0.0f;
    for (int i = -h; i <= h; ++i) {
        // Clamping repeats the end values. At frame 0 with h = 3, the offsets -3 to 0 all read
        // frame 0.
        const int k = std::min(std::max(a + i, 0), n - 1);
        const float x = float(i) * dt;
        // The exponent has no factor of one half, so a sample one sigma away weighs 0.37 and one
        // at three sigma about 0.0001; cutting the kernel off there loses next to nothing.
        const float w = std::exp(-(x * x) / (sigma * sigma));
        sum += w * values[size_t(k)];
        weights += w;
    }
    // Dividing by the weights actually used makes a constant signal come out unchanged. The centre
    // sample alone weighs 1, so the fallback serves only degenerate cutoffs or rates.
    return weights > 0.0f ? sum / weights : values[size_t(std::min(std::max(a, 0), n - 1))];
}

Eigen::Matrix3f gaussianSmoothRotation(const std::vector<Eigen::Matrix3f>& rotations, int a, double cutoff,
                                       double frameRate) {
    const int n = int(rotations.size());
    if (n == 0) return Eigen::Matrix3f::Identity();
    const Eigen::Matrix3f& Ra = rotations[size_t(std::min(std::max(a, 0), n - 1))];
    const double sigma = 1.0 / (2.0 * M_PI * cutoff);
    const double dt = 1.0 / frameRate;
    const int h = int(3.0 * sigma / dt + 0.5);
    const Eigen::Matrix3f t = Ra.transpose();
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    double weights = 0.0;
    for (int i = -h; i <= h; ++i) {
        const int k = std::min(std::max(a + i, 0), n - 1);
        const double x = double(i) * dt;
        const float w = std::exp(float(-(x * x) / (sigma * sigma)));
        // Matrices cannot be averaged entry by entry and stay rotations. Each sample is therefore
        // expressed as a rotation vector relative to frame a, and these vectors are averaged.
        // Neighbours turned equally far to either side cancel out and leave frame a as it is.
        sum += w * rotationVector(t * rotations[size_t(k)]);
        weights += double(w);
    }
    if (!(weights > 0.0)) return Ra;
    const Eigen::Vector3f u = sum / float(weights);
    const float len = u.norm();
    // A mean this short has no usable direction, and dividing by its length would be unstable;
    // frame a is then already the average.
    if (!(len > 1e-8f)) return Ra;
    return Ra * Eigen::AngleAxisf(len, u / len).toRotationMatrix();
}

// Estimates a speed for each joint group, turns it into a cutoff per frame, smooths the group's
// global rotation and translations with it, and finally solves each frame's dofs from the smoothed
// joint values.
FilterMotion::Poses FilterMotion::solveDofsFromJoints(const std::shared_ptr<const Skeleton>& skeleton,
                                                      const Poses& inputPoses, double frameRate) {
    VELLIM_CHECK(skeleton != nullptr);
    const Skeleton& s = *skeleton;
    const DofsSolver solver(skeleton);
    const JointReach reach = computeJointReach(s);
    const int numJoints = s.getNumJoints();
    const size_t n = inputPoses.size();
    std::vector<SkeletonState> states = posedStates(skeleton, inputPoses);
    Poses out = inputPoses;

    // Joint values, frames x joints, and per joint its unfiltered sequence.
    std::vector<std::vector<float>> values(n, std::vector<float>(size_t(numJoints), 0.0f));
    // The unfiltered copy matters: values is overwritten frame by frame below, and a kernel
    // reading from it would mix smoothed samples with raw ones.
    std::vector<std::vector<float>> sequences(size_t(numJoints), std::vector<float>(n, 0.0f));
    for (size_t f = 0; f < n; ++f) {
        for (int j = 0; j < numJoints; ++j) {
            const float* v = states[f].jointParameter(j);
            values[f][size_t(j)] = v ? *v : 0.0f;
            sequences[size_t(j)][f] = values[f][size_t(j)];
        }
    }
    // Smoothed global rotations by frame and joint. A group reads its parent's entry, so the
    // parent has to be handled earlier, in index order; an entry not yet written reads as the
    // identity.
    std::vector<std::vector<Eigen::Matrix3f>> smoothed(
        n, std::vector<Eigen::Matrix3f>(size_t(numJoints), Eigen::Matrix3f::Identity()));

    const float rate = float(frameRate);
    const RotationFilterCoefficients dCoefficients(rate, adaptiveDCutoff);
    const ButterworthSignalFilter dFilter(rate, adaptiveDCutoff);
    const ButterworthSignalFilter speedFilter(rate, 2.0f * adaptiveDCutoff);

    for (int i = 0; i < numJoints; ++i) {
        int last = i;
        if (!groupOf(s, i, last)) continue;
        std::vector<int> rotations, translations;
        std::vector<Eigen::Vector3f> axes;
        for (int k = i; k <= last; ++k) {
            const Joint& j = s.joints[size_t(k)];
            // At most three joints of each kind take part; any further ones keep their input
            // value.
            if (j.type == 'r' && rotations.size() < 3) {
                rotations.push_back(k);
                axes.push_back(axisOf(j));
            } else if (j.type == 't' && translations.size() < 3) {
                translations.push_back(k);
            }
        }
        // The decomposition needs three axes, so missing ones are made up here. Their angles are
        // computed but not stored, as the write-back runs only over the joints in rotations.
        Eigen::Vector3f e1(1, 0, 0), e2(0, 1, 0), e3(0, 0, 1);
        if (axes.size() == 3) {
            e1 = axes[0], e2 = axes[1], e3 = axes[2];
        } else if (axes.size() == 2) {
            e1 = axes[0], e2 = axes[1], e3 = e1.cross(e2);
        } else if (axes.size() == 1) {
            e1 = axes[0];
            const float x = e1.x(), y = e1.y(), z = e1.z();
            // This vector is perpendicular to e1 because its dot product with (x, y, z) cancels
            // term by term. For e1 = (1, 0, 0) it gives e2 = (0, 0, 1) and e3 = (0, -1, 0).
            e2 = Eigen::Vector3f(y * y - x * z, z * z - x * y, x * x - y * z);
            if (e2.squaredNorm() > 0.0f) e2.normalize();
            e3 = e1.cross(e2);
        }

        std::vector<Eigen::Matrix3f> R(n);
        std::vector<Eigen::Matrix3f> relative(n, Eigen::Matrix3f::Identity());
        std::vector<float> dx(n, 0.0f), dy(n, 0.0f), dz(n, 0.0f);
        Eigen::Vector3f previous = Eigen::Vector3f::Zero();
        for (size_t f = 0; f < n; ++f) {
            VELLIM_CHECK(states[f].isValid());
            R[f] = globalRotation(states[f], last);
            const Eigen::Vector3f p = globalPosition(states[f], last);
            if (f > 0) {
                // Motion since the previous frame, as a rotation and a displacement. Frame 0 has
                // no predecessor and keeps the identity and zero.
                relative[f] = R[f - 1].transpose() * R[f];
                const Eigen::Vector3f d = p - previous;
                dx[f] = d.x(), dy[f] = d.y(), dz[f] = d.z();
            }
            previous = p;
        }
        const std::vector<Eigen::Matrix3f> filteredRelative = filterRotationSignal(dCoefficients, relative);
        const std::vector<float> fx = dFilter.filterWithMask(dx, {});
        const std::vector<float> fy = dFilter.filterWithMask(dy, {});
        const std::vector<float> fz = dFilter.filterWithMask(dz, {});
        std::vector<float> speed(n);
        for (size_t f = 0; f < n; ++f) {
            // A step per frame times the frame rate is a speed per second: 0.1 rad per frame at 30
            // frames per second is 3 rad/s. The reach turns this angular speed into a linear one,
            // so both parts can be added.
            const float angular = rotationVector(filteredRelative[f]).norm() * rate;
            const float linear = Eigen::Vector3f(fx[f], fy[f], fz[f]).norm() * rate;
            speed[f] = reach.reach[size_t(i)] * angular + reach.weight[size_t(i)] * linear;
        }
        const std::vector<float> smoothSpeed = speedFilter.filterWithMask(speed, {});

        const int parent = s.joints[size_t(i)].parent;
        for (size_t q = 0; q < n; ++q) {
            // With beta 1.5 and minimum 2, a speed of 2000 gives a cutoff of 5 Hz; 5000 would give
            // 9.5 and is cut to 8. Using the larger of the raw and the smoothed speed lets the
            // cutoff rise at once when a movement starts, while short dips in the raw speed do not
            // lower it.
            float cutoff = adaptiveBeta * 0.001f * std::max(smoothSpeed[q], speed[q]) + adaptiveMinCutoff;
            cutoff = std::min(cutoff, adaptiveMaxCutoff);
            const Eigen::Matrix3f G = gaussianSmoothRotation(R, int(q), double(cutoff), frameRate);
            // Every joint of the group gets the result, so a child finds it whichever of them is
            // its parent.
            for (int k = i; k <= last; ++k) smoothed[q][size_t(k)] = G;
            const Eigen::Matrix3f P =
                parent >= 0 && parent < numJoints ? smoothed[q][size_t(parent)] : Eigen::Matrix3f::Identity();
            // Both rotations are already smoothed globally, so removing the parent's leaves a
            // local turn that brings the limb to its own smoothed direction, without the parent's
            // smoothing counted on top.
            const Eigen::Vector3f theta = anglesAbout(P.transpose() * G, e1, e2, e3, Eigen::Vector3f::Zero());
            for (size_t r = 0; r < rotations.size(); ++r) values[q][size_t(rotations[r])] = theta[int(r)];
            for (int t : translations)
                values[q][size_t(t)] = gaussianSmoothValue(sequences[size_t(t)], int(q), cutoff, rate);
        }
    }

    for (size_t f = 0; f < n; ++f) out[f] = solver.solveDofs(values[f], inputPoses[f]);
    return out;
}

