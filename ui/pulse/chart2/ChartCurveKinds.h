#pragma once
// The curve kinds of the "chart 2.0" panel: names, joint and segment slots of
// the metrics record, colours by side, unit labels and factors, and the values
// of one curve taken out of a metrics record. No widgets.
//
// Kinds: 0 joint angle, 1 angular velocity, 2 angular acceleration (joint
// slots 0..14), 3 bone position, 4 orientation, 5 velocity, 6 acceleration,
// 7 torque, 8 force (segment slots 0..22), 9 force plate, 10 IMU, 11 EMG,
// 12 sync (no values here).
#include <array>
#include <string>
#include <vector>

#include "metrics/cproc.h"

namespace chart2 {

using Color = std::array<float, 3>;

constexpr int JOINT_SLOTS = 15;
constexpr int SEGMENT_SLOTS = 23;

const char* jointNameOf(int slot);
const char* boneNameOf(int slot);
// The joints and segments that have no side.
bool isCentralJoint(const std::string& name);

// The combo lists of the joint box: the nine joints (kinds 0..2 and 9..12)
// and the fourteen bones (kinds 3..8).
const std::vector<std::string>& jointList();
const std::vector<std::string>& boneList();
bool usesBoneList(int kind);

// The slot of the joint box's entry for the side (0 left, other sides right);
// -1 with the warning "invalid combination of curveType %d, jointIndex %d, and
// side %d" when the entry is not in the kind's list.
int slotFor(int kind, int comboIndex, int side);

// The display name and the unit index of a curve; false for a kind outside
// 0..12 (name and unit untouched).
bool curveName(int kind, int slot, int side, int direction, std::string& name, int& unit);

// Colour n (counted per side) of a new curve: left curves take the reds,
// right curves the blues, unpaired curves the greys.
Color paletteColor(int side, int n);

// Unit labels by unit index ("°", "°/s" ... with the distance unit's label in
// 3..6) and the factor of each kind; process-wide, GUI thread.
const std::string& unitLabel(int unit);
float unitFactor(int kind);
// Sets the distance unit (index of the "Distance Unit" box; others mean "m"):
// the factors of kinds 3, 5, 6 and 7 and the labels 3..6.
void setDistanceUnit(int index);

// The values of one curve, one per frame of the record, times the kind's
// factor; false (values untouched) for kinds 9..12 and slots, ends or
// directions out of range.
bool extractValues(const cprocActor& record, int kind, int slot, int boneEnd, int direction,
                   std::vector<float>& values);

} // namespace chart2
