#pragma once
// The geometry routines over Eigen types. Include only where Eigen is used anyway.
#include <Eigen/Core>

bool decomposeRotation(const Eigen::Matrix3f& R, const Eigen::Vector3f& a0, const Eigen::Vector3f& a1,
                       const Eigen::Vector3f& a2, const Eigen::Vector3f& reference, Eigen::Vector3f& out1,
                       Eigen::Vector3f& out2);
// The same decomposition carried out in double precision, for callers whose
// rotations are posed in double.
bool decomposeRotation(const Eigen::Matrix3d& R, const Eigen::Vector3d& a0, const Eigen::Vector3d& a1,
                       const Eigen::Vector3d& a2, const Eigen::Vector3d& reference, Eigen::Vector3d& out1,
                       Eigen::Vector3d& out2);

Eigen::Vector3f eulerToRotationVector(const Eigen::Vector3f& angles);

// Product of two affine 4x4 transforms: rotation blocks and translations composed,
// bottom row forced to 0, 0, 0, 1.
Eigen::Matrix4f affineProduct(const Eigen::Matrix4f& a, const Eigen::Matrix4f& b);

float determinant3(const Eigen::Matrix3f& m);
