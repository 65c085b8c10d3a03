#pragma once
// Biovision hierarchy (BVH) files of one actor's motion: a HIERARCHY section with
// one BVH joint per chain of one-dof joint records and a MOTION section with one
// line of channel values per pose.
//
// Lengths are written through M' = axis matrix x scale (offsets and positions
// in file units), rotations as Euler angles in degrees in the rotation order
// code's axis order (first x 16 + second x 4 + third; 6 XYZ, 9 XZY, 18 YXZ,
// 24 YZX, 33 ZXY, 36 ZYX), decomposed as R' = M' R M'^-1.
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

// The block of the chain that starts at node and, recursively, of the chains
// below it; adds the channels it declares to channelCount. outputMatrix is M'.
void writeBVHHierarchy(MotionFileOutput& file, const Skeleton& skeleton, int node, int depth,
                       std::vector<int32_t>& channelMap, int& channelCount, const AxisMatrix& outputMatrix,
                       bool rootTranslationOnly, int32_t rotationOrder);

// The channel values of the run that starts at node and of the nodes below it.
void writeBVHMotion(MotionFileOutput& file, const SkeletonState& state, int node, const std::vector<int32_t>& channelMap,
                    const AxisMatrix& outputMatrix, int32_t rotationOrder);
