#pragma once
// The failures a test of a write tries, one round each: the disk full from
// each call on, and the other errors a write meets at the calls that matter.
#include <initializer_list>
#include <vector>

namespace faultrounds {

struct Round {
    long at;   // the failing call, 1 for the first
    int error; // its errno
};

// ENOSPC at each of the calls 1 to calls, then EIO, EACCES, EROFS and EDQUOT
// at each of the points in turn; a point of 0 (a call that was not made) is
// left out.
std::vector<Round> rounds(long calls, std::initializer_list<long> points);

} // namespace faultrounds
