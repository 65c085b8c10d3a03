#pragma once
// Classification of joint names: a skeleton's joint names and parent links
// (nothing else) turned into a small canonical vocabulary ("hips", "spine2",
// "upperarm", "index_proximal" ...) and a side per joint (1 left, -1 right,
// 0 centre). Rig prefixes, common suffixes, dof endings and side markers are
// stripped first. Pure functions: nothing is kept between calls.
#include <string>
#include <vector>

class Skeleton;

// Names, parents (-1 for a root, parents before children) and groups (the first
// joint of each joint's complex joint; may be shorter than names) are read.
// outNames and sides get one entry per name. prefix must be empty on entry when
// more than one name is given (a check fails otherwise) and receives the
// common prefix found (lower case).
void classifyJointNames(const std::vector<std::string>& names, std::vector<std::string>& outNames,
                        std::vector<int>& sides, std::string& prefix, const std::vector<int>& parents,
                        const std::vector<int>& groups);

// The same over a skeleton's joint records (names, parents, complex-joint starts).
void classifySkeletonJoints(const Skeleton& skeleton, std::vector<std::string>& outNames, std::vector<int>& sides,
                            std::string& prefix);

// The joints of one finger segment on one side, as the finger stage collects them.
struct FingerSegmentGroup {
    int finger = 0;   // 0 thumb, 1 index, 2 middle, 3 ring, 4 pinky; 5 also the thumb
    int segment = -1; // -1: none given, or a tip
    std::vector<int> joints;
    int side = 0;
    // The segment came from a digit in the name (words name absolute segments).
    bool fromDigit = false;
};

// Counters of distinct segments per finger slot (5 counts in slot 0), for the
// groups of side -1 and for the others.
struct FingerGroupCounts {
    int right[5] = {0, 0, 0, 0, 0};
    int other[5] = {0, 0, 0, 0, 0};
};

// Appends joint to the group of (finger, segment, side), making and counting a
// new group when there is none.
void addFingerJoint(std::vector<FingerSegmentGroup>& groups, FingerGroupCounts& counts, int finger, int segment,
                    int joint, int side, bool fromDigit = false);

// The finger stage: renames finger joints in place ("index_medial",
// "thumb_metacarpal", "ring_ee" ...); names must already be normalised and
// sides decided.
void classifyFingerJoints(std::vector<std::string>& names, const std::vector<int>& sides);
