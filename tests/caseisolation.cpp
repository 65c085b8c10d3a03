// Linked into every test binary. Cases of several suites share one process
// (tools/test's full run packs short suites together), so what one case leaves
// in the process-wide log must not change what the next one sees: the log's
// rate limit counts notes per second, and a chatty case ending just before
// would use up the budget of a case that checks its notes.
#include <gtest/gtest.h>

// Weak: the platform tests link no log, and a binary whose code never logs
// links none either; then there is nothing to reset.
void resetLogRateForTesting() __attribute__((weak));

namespace {

class CaseIsolation : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        if (resetLogRateForTesting) resetLogRateForTesting();
    }
};

[[maybe_unused]] const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new CaseIsolation);
    return true;
}();

} // namespace
