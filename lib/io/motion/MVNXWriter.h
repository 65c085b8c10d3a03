#pragma once
// MVNX files (format version "4"): one actor's motion on the 23 fixed segments
// of the MVNX body model. Each segment follows one joint of the skeleton by
// name; joints the skeleton lacks give a zero position and the identity
// orientation. Segment points (pos_b) are millimetres relative to the
// segment's joint; frame positions are metres; orientations w, x, y, z.
//
// Every attribute value the skeleton or the caller supplies (the actor's name,
// the path) is XML-escaped, so any name gives a well-formed document. The file
// replaces its target only when it was written and closed completely.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PoseBuffer;
class SkeletonState;

struct MvnxSegmentDef {
    std::string label;
    std::string jointName;
    std::vector<std::string> pointNames;
};

// The segment table in file order (segment id = row + 1).
std::vector<MvnxSegmentDef> mvnxSegmentTable();

// Posed global position (mm) of the last record, searching from the end, whose
// joint name is name; (0, 0, 0) when none matches.
std::array<float, 3> jointPositionByName(const SkeletonState& state, const std::string& name);
// Orientation of that record as a unit quaternion w, x, y, z; identity when none.
std::array<float, 4> jointOrientationByName(const SkeletonState& state, const std::string& name);

// Hours, minutes, seconds and frames of a time in microseconds.
void splitTimecode(int64_t t, int frameRate, int& hours, int& minutes, int& seconds, int& frames);

// Text with &, <, >, " and ' replaced by their entities.
std::string xmlEscape(const std::string& text);

bool writeMVNX(const std::string& path, SkeletonState& state, const std::vector<std::shared_ptr<const PoseBuffer>>& poses,
               float frameRate);
