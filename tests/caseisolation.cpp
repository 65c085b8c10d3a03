// Linked into every test binary. Cases of several suites share one process
// (tools/test's full run packs short suites together), so what one case leaves
// in the process-wide log must not change what the next one sees: the log's
// rate limit counts notes per second, and a chatty case ending just before
// would use up the budget of a case that checks its notes. At the end, the
// threads the program itself stops before its statics go are stopped too.
#include <gtest/gtest.h>

// Weak: the platform tests link no log, and a binary whose code never logs
// links none either; then there is nothing to reset.
void resetLogRateForTesting() __attribute__((weak));
// Weak as well: only binaries with devices link the Clock Manager.
void stopClockManager() __attribute__((weak));

namespace {

class CaseIsolation : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        if (resetLogRateForTesting) resetLogRateForTesting();
    }
    // As the program does at its end: a grouping pass of the Clock Manager may
    // hold the last copy of a camera, whose release withdraws its requests from
    // the loader scheduler on that thread. Joined before the statics go, no
    // camera ends after the scheduler.
    void OnTestProgramEnd(const testing::UnitTest&) override {
        if (stopClockManager) stopClockManager();
    }
};

[[maybe_unused]] const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new CaseIsolation);
    return true;
}();

} // namespace
