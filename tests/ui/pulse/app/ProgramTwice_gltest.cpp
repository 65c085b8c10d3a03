// Two starts of the whole program in one process, as two whole-program tests
// of one binary make them: the second start runs its own scenario only, on a
// window of its own, and ends as cleanly as the first (under the address
// sanitizer, a scenario left behind by the first start would run on the
// second window with the first test's results long gone).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/misc/log.h"
#include "mainwindow/Recorder.h"
#include "ui/pulse/PulseTestSupport.h"

namespace {

// The log lines that reach the sinks, from any thread.
std::mutex linesLock;
std::vector<std::string> lines;
void keepLine(int, const std::string& text) {
    std::lock_guard<std::mutex> lock(linesLock);
    lines.push_back(text);
}
// How many kept lines hold <text>; the kept lines are cleared.
int takeLinesWith(const std::string& text) {
    std::lock_guard<std::mutex> lock(linesLock);
    int n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos;
    lines.clear();
    return n;
}

struct ProgramRun {
    int scenarios = 0; // how often this run's scenario ran
    Recorder* window = nullptr;
    std::string failure;
};

int start(const pulse_test::DemoStart& demo, ProgramRun& run) {
    return pulse_test::runProgramOnProject(
        demo.project,
        [&run](Recorder& window) {
            ++run.scenarios;
            run.window = &window;
            window.close();
        },
        run.failure);
}

} // namespace

TEST(ProgramTwice, EachStartRunsOnlyItsOwnScenario) {
    pulse_test::DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;

    addLogCallback(keepLine);
    ProgramRun first, second;
    ASSERT_EQ(start(demo, first), 0);
    EXPECT_EQ(first.failure, "");
    EXPECT_EQ(first.scenarios, 1);
    EXPECT_EQ(takeLinesWith("thanks for making a simple program very happy"), 1);

    ASSERT_EQ(start(demo, second), 0);
    EXPECT_EQ(second.failure, "");
    EXPECT_EQ(second.scenarios, 1);
    EXPECT_EQ(first.scenarios, 1) << "the first start's scenario ran again in the second start";
    // The second run's log reached the sinks, and its end joined its threads
    // as the first one's did.
    std::vector<std::string> secondLines;
    {
        std::lock_guard<std::mutex> lock(linesLock);
        secondLines = lines;
    }
    EXPECT_EQ(takeLinesWith("thanks for making a simple program very happy"), 1);
    for (const std::string& line : secondLines) EXPECT_EQ(line.find("is still running"), std::string::npos) << line;
    removeLogCallback(keepLine);
}
