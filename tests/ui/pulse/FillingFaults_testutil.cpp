/*
 * Builds one ENOSPC round for each recorded filling call, then a first-write round and a commit
 * round for each of four other errors, so three recorded calls give 3 + 4 * 2 = 11 rounds.
 */
#include "ui/pulse/FillingFaults.h"

#include <cerrno>

namespace pulse_test {

std::vector<FillingFault> fillingFaults(unsigned filling,
                                        const std::vector<orvanti_test::faults::Call>& filled,
                                        long firstWrite, long commit) {
    namespace faults = orvanti_test::faults;
    std::vector<FillingFault> cases;
    // Counts from 1, so the call named in the text is at n - 1. An empty list gives no ENOSPC
    // rounds.
    for (long n = 1; n <= long(filled.size()); ++n)
        cases.push_back({filling, n, ENOSPC, true,
                         "from call " + std::to_string(n) + " of " + std::to_string(filled.size()) + " on (" +
                             filled[size_t(n - 1)].function + " " + filled[size_t(n - 1)].path + ")"});
    for (int error : {EIO, EACCES, EROFS, EDQUOT}) {
        cases.push_back({filling, firstWrite, error, true, "from the first write on"});
        cases.push_back({faults::Rename, commit, error, false, "at the commit"});
    }
    return cases;
}

} // namespace pulse_test
