#pragma once
// What every motion writer of an actor shares: the file that only replaces its
// target once every byte is written and closed, the axis matrix the export
// driver passes, and the walk over the joint chains of a skeleton.
//
// A motion file is written to a temporary file beside its target; any failed
// write, flush or close leaves the previous file in place and makes the writer
// answer false, so a full disk never passes for a finished export.
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/misc/Rational.h"
#include "core/misc/StringUtils.h" // VELLIM_PRINTF
#include "core/stream/SafeFileWriter.h"

class Skeleton;

// 3x3 matrix from scene axes to file axes, stored column by column.
using AxisMatrix = std::array<float, 9>;
inline AxisMatrix identityAxisMatrix() { return AxisMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1}; }

class MotionFileOutput {
public:
    MotionFileOutput() = default;
    MotionFileOutput(const MotionFileOutput&) = delete;
    MotionFileOutput& operator=(const MotionFileOutput&) = delete;

    // Creates the temporary file beside path; false when the folder refuses it.
    bool open(const std::string& path);
    bool isOpen() const { return out_.isOpen(); }
    FILE* file() const { return out_.file(); }

    // Formatted and raw writes; a short write marks the file failed.
    void print(const char* format, ...) VELLIM_PRINTF(2, 3);
    void put(const char* text);
    void write(const void* data, size_t bytes);
    void markFailed() { out_.markFailed(); }
    bool failed() const { return out_.failed(); }

    // Replaces the target with everything written; false (target untouched)
    // when any write, the flush or the close failed.
    bool commit() { return out_.commit(); }
    // Drops the temporary file; the target stays as it was.
    void abandon() { out_.abandon(); }

private:
    SafeFileWriter out_;
};

// Chains of one-dof joint records: the first record of record i's chain, its
// record count and its last record (first + count - 1).
int chainFirst(const Skeleton& skeleton, int record);
int chainLength(const Skeleton& skeleton, int record);
int chainLast(const Skeleton& skeleton, int record);

// The first record whose joint name (dof suffix removed) equals name, -1 when none.
int firstRecordOfJoint(const Skeleton& skeleton, const std::string& name);

// Seconds of frame index at the frame rate: index x denominator / numerator as
// an exact reduced rational (approximated when a product overflows 64 bits).
double frameTimeSeconds(int64_t index, const Rational& frameRate);
