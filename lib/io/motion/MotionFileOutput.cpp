/*
 * Puts printf-style, text and raw output in front of one SafeFileWriter, and walks the joint
 * chains for the motion writers. Write errors are not returned by the calls but recorded in the
 * writer, so callers can write freely and ask failed or commit later.
 */
#include "io/motion/MotionFileOutput.h"

#include <algorithm>
#include <vector>

#include "core/skeleton/Skeleton.h"

bool MotionFileOutput::open(const std::string& path) { return out_.open(path); }

void MotionFileOutput::print(const char* format, ...) {
    // Without an open file the call does nothing and sets no failure mark; the caller has to heed
    // the result of open.
    if (!out_.isOpen()) return;
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(out_.file(), format, args);
    va_end(args);
    if (n < 0) out_.markFailed();
}

void MotionFileOutput::put(const char* text) {
    if (!out_.isOpen()) return;
    if (std::fputs(text, out_.file()) < 0) out_.markFailed();
}

void MotionFileOutput::write(const void* data, size_t bytes) {
    if (!out_.isOpen() || bytes == 0) return;
    if (std::fwrite(data, 1, bytes, out_.file()) != bytes) out_.markFailed();
}

int chainFirst(const Skeleton& skeleton, int record) {
    const Joint* j = skeleton.getJoint(record);
    if (!j) return -1;
    const int f = j->complexJointIndex;
    // A stored start that is negative or lies after the record is ignored, and the record counts
    // as its own chain.
    return (f >= 0 && f <= record) ? f : record;
}

int chainLength(const Skeleton& skeleton, int record) {
    const int f = chainFirst(skeleton, record);
    if (f < 0) return 0;
    // The run of records that name f as their chain start; the stored count can
    // lag behind edits of the skeleton, the run cannot.
    int n = 0;
    const int total = skeleton.getNumJoints();
    while (f + n < total && skeleton.joints[static_cast<size_t>(f + n)].complexJointIndex == f) ++n;
    // A record whose run is empty still counts as one, so chainLast never falls before chainFirst.
    // Records 6, 7 and 8 naming 6 give length 3 and last record 8.
    return std::max(1, n);
}

int chainLast(const Skeleton& skeleton, int record) {
    const int f = chainFirst(skeleton, record);
    return f < 0 ? -1 : f + chainLength(skeleton, record) - 1;
}

int firstRecordOfJoint(const Skeleton& skeleton, const std::string& name) {
    for (int i = 0; i < skeleton.getNumJoints(); ++i)
        if (dofNameToJointName(skeleton.joints[static_cast<size_t>(i)].name) == name) return i;
    return -1;
}

double frameTimeSeconds(int64_t index, const Rational& frameRate) {
    // A zero rate has no inverse. At 25/1, index 75 gives 75 x 1/25 = 3 seconds.
    if (frameRate.num == 0) return 0.0;
    return rationalToDouble(multiplyRationalByInteger(invertRational(frameRate), index));
}
