// The free-axis form of a state's Euler triples, used while optimising so that
// ball joints have no gimbal singularities.
#include <Eigen/Geometry>
#include <cmath>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/vellimmath/VellimMath.h"

namespace {

Eigen::Vector3f vec(const Float3& a) { return Eigen::Vector3f(a[0], a[1], a[2]); }
Float3 arr(const Eigen::Vector3f& a) { return Float3{a[0], a[1], a[2]}; }

// Unit quaternion of a rotation by angle about axis.
Eigen::Quaternionf axisAngle(float angle, const Eigen::Vector3f& axis) {
    const float h = 0.5f * angle;
    const Eigen::Vector3f v = axis * std::sin(h);
    return Eigen::Quaternionf(std::cos(h), v[0], v[1], v[2]);
}

Eigen::Vector3f normalizedOrSame(const Eigen::Vector3f& v) {
    const float n = v.norm();
    return n > 0.0f ? Eigen::Vector3f(v / n) : v;
}

// Dof value that gives joint value `angle` through the joint's single influence.
float dofValue(const Joint& j, float angle) {
    const Influence& inf = j.influences[0];
    VELLIM_CHECK(inf.weight != 0.0f);
    return (angle - j.mapConstant) / inf.weight;
}

// True when joint i opens an x/y/z triple of rotations: an 'x' rotation whose
// next record is another rotation of the same complex joint. A lone 'x'
// rotation (a forearm roll followed by the hand's own triple) keeps its own
// axis, like every joint outside a triple; a triple in the wrong order still
// fails the checks of its callers.
bool opensTriple(const std::vector<Joint>& J, size_t i) {
    const Joint& j = J[i];
    if (j.getAxisType() != Joint::AXIS_X || j.type != 'r') return false;
    if (i + 1 >= J.size()) return false;
    const Joint& next = J[i + 1];
    return next.type == 'r' && next.complexJointIndex == j.complexJointIndex;
}

} // namespace

void SkeletonState::computeEulerAxes() {
    VELLIM_CHECK(referenceSkeleton != nullptr);
    const std::vector<Joint>& J = referenceSkeleton->joints;
    // Joints outside a triple rotate about their own axes.
    localRotationAxis.resize(J.size());
    for (size_t f = 0; f < J.size(); ++f) localRotationAxis[f] = J[f].axis;
    std::vector<float> p = parameters;
    std::vector<float> s = jointParameters;
    eulerReferenceParameters = jointParameters;
    VELLIM_CHECK(s.size() == J.size());

    for (size_t i = 0; i < J.size(); ++i) {
        const Joint* j = &J[i];
        // Translation records may carry axis types too; only rotations form a triple.
        if (!opensTriple(J, i)) continue;
        VELLIM_CHECK(i + 2 < localRotationAxis.size());
        const Joint* j2 = &J[i + 1];
        const Joint* j3 = &J[i + 2];
        VELLIM_CHECK(j2->getAxisType() == Joint::AXIS_Y && j3->getAxisType() == Joint::AXIS_Z);
        const Eigen::Quaternionf q =
            axisAngle(s[i], vec(j->axis)) * axisAngle(s[i + 1], vec(j2->axis)) * axisAngle(s[i + 2], vec(j3->axis));
        const Eigen::Quaternionf r(q.toRotationMatrix());
        const Eigen::Vector3f v = r.vec();
        const float vn = v.norm();
        float angle = 0.0f;
        Eigen::Vector3f axis(1, 0, 0);
        if (vn > 0.0f) {
            angle = 2.0f * std::atan2(vn, std::fabs(r.w()));
            axis = v / vn;
            if (r.w() < 0.0f) axis = -axis;
        }
        localRotationAxis[i] = arr(axis);
        s[i] = angle;
        s[i + 1] = 0.0f;
        s[i + 2] = 0.0f;
        const Eigen::Vector3f c = std::fabs(axis[0]) > std::fabs(axis[1]) ? Eigen::Vector3f(0, 1, 0) : Eigen::Vector3f(1, 0, 0);
        const Eigen::Vector3f b = normalizedOrSame(axis.cross(c));
        localRotationAxis[i + 1] = arr(b);
        localRotationAxis[i + 2] = arr(normalizedOrSame(axis.cross(b)));
        VELLIM_CHECK(j->getNumDofs() == 1 && j2->getNumDofs() == 1 && j3->getNumDofs() == 1);
        const Joint* triple[3] = {j, j2, j3};
        for (int k = 0; k < 3; ++k) {
            const size_t dof = static_cast<size_t>(triple[k]->influences[0].dof);
            VELLIM_CHECK(dof < p.size());
            p[dof] = dofValue(*triple[k], s[i + static_cast<size_t>(k)]);
        }
    }
    parameters = p;
    jointParameters = s;
    setFromReferenceSkeleton();
}

std::vector<float> SkeletonState::getEulerParameters() const {
    VELLIM_CHECK(referenceSkeleton != nullptr);
    std::vector<float> result = parameters;
    std::vector<float> s = jointParameters;
    VELLIM_CHECK((int) localRotationAxis.size() == (int) jointParameters.size());
    VELLIM_CHECK(eulerReferenceParameters.size() == jointParameters.size());
    const std::vector<Joint>& J = referenceSkeleton->joints;
    const std::vector<Float3>& L = localRotationAxis;
    const std::vector<float>& E = eulerReferenceParameters;

    for (int i = 0; i < static_cast<int>(J.size()); ++i) {
        const size_t f = static_cast<size_t>(i);
        const Joint* j = &J[f];
        if (!opensTriple(J, f)) continue;
        VELLIM_CHECK(i + 2 < referenceSkeleton->getNumJoints());
        const Joint* j2 = &J[f + 1];
        const Joint* j3 = &J[f + 2];
        VELLIM_CHECK(j2->getAxisType() == Joint::AXIS_Y && j3->getAxisType() == Joint::AXIS_Z);
        const Eigen::Quaternionf q =
            axisAngle(s[f], vec(L[f])) * axisAngle(s[f + 1], vec(L[f + 1])) * axisAngle(s[f + 2], vec(L[f + 2]));
        const Eigen::Matrix3f R = q.toRotationMatrix();
        const float a0[3] = {j->axis[0], j->axis[1], j->axis[2]};
        const float a1[3] = {j2->axis[0], j2->axis[1], j2->axis[2]};
        const float a2[3] = {j3->axis[0], j3->axis[1], j3->axis[2]};
        const float ref[3] = {E[f], E[f + 1], E[f + 2]};
        float out1[3], out2[3];
        decomposeRotation(R.data(), a0, a1, a2, ref, out1, out2);
        float d1 = 0.0f, d2 = 0.0f;
        for (int k = 0; k < 3; ++k) {
            d1 += (out1[k] - ref[k]) * (out1[k] - ref[k]);
            d2 += (out2[k] - ref[k]) * (out2[k] - ref[k]);
        }
        const float* best = d2 < d1 ? out2 : out1;
        VELLIM_CHECK(j->getNumDofs() == 1 && j2->getNumDofs() == 1 && j3->getNumDofs() == 1);
        const Joint* triple[3] = {j, j2, j3};
        for (int k = 0; k < 3; ++k) {
            s[f + static_cast<size_t>(k)] = best[k];
            const size_t dof = static_cast<size_t>(triple[k]->influences[0].dof);
            VELLIM_CHECK(dof < result.size());
            result[dof] = dofValue(*triple[k], best[k]);
        }
    }
    return result;
}
