#pragma once
// Biovision hierarchy (BVH) files of one actor's motion: a HIERARCHY section with
// one BVH joint per chain of one-dof joint records and a MOTION section with one
// line of channel values per pose.
//
// Lengths are written through M' = axis matrix x scale (offsets and positions
// in file units; position channels hold OFFSET plus displacement, the joint's
// whole local position), rotations as Euler angles in degrees in the rotation order
// code's axis order (first x 16 + second x 4 + third; 6 XYZ, 9 XZY, 18 YXZ,
// 24 YZX, 33 ZXY, 36 ZYX), decomposed as R' = M' R M'^-1. Numbers carry nine
// significant digits, enough to read back the float they came from.
//
// An unopenable file raises VellimException (code -1); a pose whose size does
// not fit the state raises the check (code -12345) after the partial file was
// dropped. A failed write or close answers false. Either way the previous file
// at path stays as it was.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "io/motion/MotionFileOutput.h"

class PoseBuffer;
class Skeleton;
class SkeletonState;

bool writeBVHFile(const std::string& path, SkeletonState& state,
                  const std::vector<std::shared_ptr<const PoseBuffer>>& poses, float frameRate, double scale,
                  const AxisMatrix& axisMatrix, bool rootTranslationOnly, int32_t rotationOrder,
                  int32_t* progress = nullptr, const uint8_t* cancel = nullptr);

bool writeBVH(const std::string& path, SkeletonState& state,
              const std::vector<std::shared_ptr<const PoseBuffer>>& poses, const std::vector<const PoseBuffer*>& rawPoses,
              float frameRate, double scale, const AxisMatrix& axisMatrix, bool rootTranslationOnly,
              int32_t rotationOrder, int32_t* progress = nullptr, const uint8_t* cancel = nullptr);

// The JOINT name of every record that starts a chain (empty for the others):
// the chain's joint name ("Root" written as "Hips"), a name that an earlier
// chain already has numbered "_2", "_3" ... in record order, so that every
// name in the file is unique and the FBX export names its nodes alike.
std::vector<std::string> bvhJointNames(const Skeleton& skeleton);

// The block of the chain that starts at node and, recursively, of the chains
// below it; adds the channels it declares to channelCount. outputMatrix is M'.
// names (from bvhJointNames) gives the JOINT names; without it each chain is
// named after its joint.
void writeBVHHierarchy(MotionFileOutput& file, const Skeleton& skeleton, int node, int depth,
                       std::vector<int32_t>& channelMap, int& channelCount, const AxisMatrix& outputMatrix,
                       bool rootTranslationOnly, int32_t rotationOrder,
                       const std::vector<std::string>* names = nullptr);

// The channel values of the run that starts at node and of the nodes below it.
void writeBVHMotion(MotionFileOutput& file, const SkeletonState& state, int node, const std::vector<int32_t>& channelMap,
                    const AxisMatrix& outputMatrix, int32_t rotationOrder);
