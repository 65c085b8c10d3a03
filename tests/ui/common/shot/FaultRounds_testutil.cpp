/*
 * Builds the list of failures: rounds(2, {0, 2}) gives ENOSPC at 1 and 2, then four errors at 2,
 * six rounds.
 */
#include "ui/common/shot/FaultRounds.h"

#include <cerrno>

namespace faultrounds {

std::vector<Round> rounds(long calls, std::initializer_list<long> points) {
    std::vector<Round> out;
    for (long n = 1; n <= calls; ++n) out.push_back({n, ENOSPC});
    for (int e : {EIO, EACCES, EROFS, EDQUOT})
        for (long n : points)
            if (n) out.push_back({n, e});
    return out;
}

} // namespace faultrounds
