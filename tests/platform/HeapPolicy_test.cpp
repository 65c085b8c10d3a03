// The live view's upkeep of the C heap: rounds of the tiled view's heap traffic
// (its viewports' frame buffers made anew, small blocks that outlive them, the
// preview's copies of the played images at every frame) leave the resident
// size where the second round had it. Without it the same rounds climb by the
// freed blocks that the small ones fence in, while the bytes in use stay flat:
// that is what the program's resident size did while the demo played in the
// tiled view of a maximised window.
//
// The rounds run in orvanti_heap_rounds, a process built without the
// sanitizers: their allocator is not the C library's.
#include "platform/HeapPolicy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testpaths.h"

namespace {

struct Round {
    long long arena = 0, inUse = 0, resident = 0;
};

struct RoundsRun {
    int exitCode = -1;
    std::vector<Round> rounds; // rounds[0] is round 1
    std::string text;
};

RoundsRun runRounds(const std::string& heap, int rounds) {
    RoundsRun run;
    const std::string tool = orvanti_test::binaryDir() + "/orvanti_heap_rounds";
    const std::string command = "'" + tool + "' --heap=" + heap + " --rounds=" + std::to_string(rounds) + " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return run;
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
        run.text += line;
        int r = 0;
        Round m;
        if (std::sscanf(line, "round %d arena %lld inuse %lld resident %lld", &r, &m.arena, &m.inUse, &m.resident) == 4)
            run.rounds.push_back(m);
    }
    const int status = ::pclose(out);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

constexpr long long MB = 1024 * 1024;
// Growth from round 2 to the last that the upkept heap may show: the small
// blocks' window filling up, and far less than one round's frame buffers
// (4 x 15 MB) that the heap keeps without it.
constexpr long long kBound = 16 * MB;
constexpr int kRounds = 12;

TEST(PlatformHeapUpkeep, TiledViewRoundsKeepTheResidentSizeOfTheSecondRound) {
    const std::string tool = orvanti_test::binaryDir() + "/orvanti_heap_rounds";
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is built with the tests";

    const RoundsRun program = runRounds("program", kRounds);
    ASSERT_EQ(program.exitCode, 0) << program.text;
    ASSERT_EQ(program.rounds.size(), size_t(kRounds)) << program.text;
    const Round& second = program.rounds[1];
    const Round& last = program.rounds.back();
    EXPECT_LT(last.resident - second.resident, kBound) << program.text;

    // The same rounds without the upkeep: the fault it mends, with the bytes
    // in use as flat as above.
    const RoundsRun defaults = runRounds("default", kRounds);
    ASSERT_EQ(defaults.exitCode, 0) << defaults.text;
    ASSERT_EQ(defaults.rounds.size(), size_t(kRounds)) << defaults.text;
    EXPECT_LT(defaults.rounds.back().inUse - defaults.rounds[1].inUse, kBound) << defaults.text;
    EXPECT_GT(defaults.rounds.back().resident - defaults.rounds[1].resident, 2 * kBound)
        << "the rounds no longer show the growth of the default heap:\n"
        << defaults.text;
}

} // namespace
