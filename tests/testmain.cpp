// The main function of every test binary: GoogleTest's own, except that a run
// whose every case was skipped exits with 77 rather than 0
// (ORVANTI_TEST_SKIPPED_EXIT of cmake/Orvanti.cmake). ctest, told so by the
// tests' SKIP_RETURN_CODE, then reports the process as skipped instead of
// passed: the full run starts one process for many cases, where GoogleTest's
// skip line in the output (the per-case tests' skip rule) would also mark a
// process as skipped whose other cases failed. A process of many cases of
// which some passed and some skipped counts as passed, so that ctest's own
// summary of "not run" tests names only what did not run at all (one root-only
// case made its whole shard of eleven suites "Skipped"); each skipped case is
// still named, with its reason, in the case lines and in tools/test's closing
// summary. A failure, a crash or a leak found at exit still ends the process
// with its own non-zero status, which ctest counts as failed.
#include <gtest/gtest.h>

namespace {
constexpr int SKIPPED_EXIT = 77;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (rc == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0 && run.failed_test_count() == 0 &&
        !run.ad_hoc_test_result().Failed())
        return SKIPPED_EXIT;
    return rc;
}
