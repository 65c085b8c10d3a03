#pragma once
// The cell values of the table export: joints resolved once per file, then
// one call per row. Internal to the table writer.
#include <vector>

#include "io/motion/MotionFileOutput.h"
#include "io/motion/TableExport.h"

class Skeleton;
class SkeletonState;

class TableMeasures {
public:
    TableMeasures(const Skeleton& skeleton, const AxisMatrix& axes, double scale, bool quaternions, bool fingers);

    // Names of the segment list, in column order.
    const std::vector<TableSegment>& segments() const { return segments_; }
    // Whether rows carry the eight frontal-plane measures.
    bool hasMeasures() const { return measures_; }

    // The number cells of one row of the posed state, in column order.
    void row(const SkeletonState& state, std::vector<double>& cells);

private:
    void position(const SkeletonState& st, int record, std::vector<double>& cells) const;

    AxisMatrix axes_;
    double scale_;
    bool quaternions_;
    bool measures_ = false;
    std::vector<TableSegment> segments_;
    // Joint references (-1 when absent).
    int leftFoot_ = -1, leftFootParent_ = -1, rightFoot_ = -1, rightFootParent_ = -1;
    int leftHip_ = -1, leftHipRef_ = -1, rightHip_ = -1, rightHipRef_ = -1, shoulderRef_ = -1;
    int leftToe_ = -1, rightToe_ = -1, leftLegX_ = -1, rightLegX_ = -1, leftLegZ_ = -1, rightLegZ_ = -1;
    int leftLegY_ = -1, rightLegY_ = -1, leftArmY_ = -1, rightArmY_ = -1, leftForeArmZ_ = -1, rightForeArmZ_ = -1;
    int leftHandY_ = -1, rightHandY_ = -1, leftHandX_ = -1, rightHandX_ = -1, leftRoll_ = -1, rightRoll_ = -1;
    int nose_ = -1, leftEar_ = -1, rightEar_ = -1;
    // Previous angles of the decomposed fixed groups: LShoulder, RShoulder,
    // LToe, LAnkle, LKnee, LHip, RToe, RAnkle, RKnee, RHip.
    float previous_[10][3] = {};
};
