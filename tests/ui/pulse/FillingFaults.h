#pragma once
// The rounds of a test that a write filling the disk, or failing otherwise,
// leaves the files whole: one list, so that every such test tries the same.
#include <string>
#include <vector>

#include "support/FaultInjection.h"

namespace pulse_test {

struct FillingFault {
    unsigned ops;
    long at;
    int error;
    bool sticky;
    std::string what;
};

// ENOSPC from each of the filling calls on (filled: the calls of the ops in
// filling, in order), then EIO, EACCES, EROFS and EDQUOT from the first write
// on (firstWrite: its place among the filled calls) and at the commit (the
// commit-th rename).
std::vector<FillingFault> fillingFaults(unsigned filling,
                                        const std::vector<orvanti_test::faults::Call>& filled,
                                        long firstWrite, long commit);

} // namespace pulse_test
