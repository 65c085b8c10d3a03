// The executable's command line, run offscreen in a private home: options that
// end the program before any window, the batch modes, and their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PulseTestSupport.h"

using namespace pulse_test;

namespace {

// Starts the viewer with chosen arguments and judges it only by what it leaves behind: exit code,
// log, standard output and files in its home. One table-driven test covers the messages and exit
// codes, with a row's placeholders replaced by real paths just before its run. Three further tests
// check what a text search per row can't show: the order of two log lines, a folder on disk and a
// stored setting. Each run gets a home of its own, and its results are read after the run has
// returned.
struct Case {
    const char* label;
    std::vector<std::string> args;
    int exitCode;                  // 0, or 1 for a refused option
    std::vector<const char*> inLog;
    std::vector<const char*> notInLog;
    // Null skips the check of standard output, so a row that leaves this field out is judged by
    // exit code and log alone.
    const char* stdoutText = nullptr;
};

// "@" stands for the private home, "$" for the source tree.
std::string expand(const std::string& arg, const std::string& home) {
    std::string s = arg;
    // Each search starts again at the beginning, so the inserted path must not contain the
    // placeholder itself or the loop would not end. The second pass also reads what the first
    // inserted, so a "$" in the home's path would be replaced too.
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, home);
    for (size_t at; (at = s.find('$')) != std::string::npos;) s.replace(at, 1, orvanti_test::sourceDir());
    return s;
}

// Tells a refusal during option reading from a failure in the work after it: the benchmark row
// that fails the field count expects no banner, the one with the bad task expects the banner and
// exit code 1.
const char* const kBanner = "Running Orvanti Viewer version 1.0.267v";

} // namespace

// A trailing --bogus is a probe: its error in the log proves the options before it were read and
// passed over, its absence that reading stopped earlier. A trailing --dnnExport=a;b;c lets a run
// with valid options end by itself with code 0.
TEST(CommandLine, OptionTable) {
    const Case cases[] = {
        {"unknown option", {"--bogus"}, 1, {"Error:     unrecognized command line option --bogus"}, {kBanner}},
        {"log level 5 keeps the level", {"--logLevel=5", "--bogus"}, 1, {"Warning:   5 is not a valid log level"}, {}},
        {"clock option, then the stored source",
         {"--clock=monotonic", "--dnnExport=a;b;c"},
         0,
         {"using clock source Monotonic now", "using clock source System now", kBanner},
         {}},
        {"gpu mode out of range",
         {"--cudaImageProcessing=3"},
         1,
         {"Error:     --cudaImageProcessing value should be 0, 1 or 2! (default = 2)"},
         {kBanner}},
        {"gpu mode in range",
         {"--cudaImageProcessing=1", "--dnnExport=a;b;c"},
         0,
         {"cudaImageProcessing: 1", "Cuda image processing mode: GpuUndistortion"},
         {}},
        {"validation export stops the scan",
         {"--vrkCSV=@/no-such-shot", "--bogus"},
         1,
         {"@/no-such-shot"},
         {"unrecognized command line option", kBanner}},
        {"benchmark with empty source creates its folder and goes on",
         {"--benchmark=;TRACK;;;;@/bench-out", "--bogus"},
         1,
         {"unrecognized command line option --bogus"},
         {}},
        {"benchmark field starting with #",
         {"--benchmark=LIVE;TRACK;#comment;;;@/bench2"},
         1,
         {"VELLIM_CHECK ( auxToks.size() == 6 )"},
         {kBanner}},
        {"benchmark with a bad task",
         {"--benchmark=LIVE;JUMP;;;1, 2,x;@/bench3"},
         1,
         {"VELLIM_CHECK ( btDef.task == \"TRACK\" || btDef.task == \"SCALE\" )", kBanner},
         {}},
        {"benchmark that reads its definition and ends", {"--benchmark=LIVE;SCALE;;;1, 2,x;@/bench4"}, 0, {kBanner}, {}},
        {"benchmark with parameter and skeleton files",
         {"--benchmark=clip7;TRACK;$/tests/data/tracking/default_parameters.txt;"
          "$/resources/Ravarid/data/defaultLive.skel;3;@/bench5"},
         0,
         {"loading skeleton $/resources/Ravarid/data/defaultLive.skel", kBanner},
         {"Error:"}},
        {"benchmark with a missing skeleton file", {"--benchmark=LIVE;TRACK;;@/none.skel;;@/bench6"}, 1, {}, {}},
        {"two dnn exports", {"--dnnExport=a;b;c", "--dnnExport=d;e;f;1.5;3"}, 0, {kBanner}, {}},
        {"dnn export with too few fields", {"--dnnExport=a;;b"}, 1, {"VELLIM_CHECK ( toks.size() >= 3 )"}, {kBanner}},
        {"task with two fields", {"--vrkTask=a;;b"}, 0, {kBanner}, {}, "token: a\ntoken: b\n"},
        {"task with three fields", {"--vrkTask=a;b;c"}, 1, {"VELLIM_CHECK ( auxToks.size() == 2 )"}, {kBanner}},
        {"message budget must be a number", {"--maxLogCount=many"}, 1, {"--maxLogCount"}, {kBanner}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Made anew for each row, and before the arguments, because "@" expands to this home's
        // root.
        PrivateHome home;
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(expand(a, home.root));
        const RunResult r = runViewer(home, args);
        // A run that doesn't end aborts the whole table, while the EXPECT checks below let the
        // remaining rows run.
        ASSERT_TRUE(r.finished) << "the program did not end on its own";
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        // These texts are expanded like the arguments, so a row can expect a path in its home.
        for (const char* text : c.inLog) {
            EXPECT_NE(r.log.find(expand(text, home.root)), std::string::npos) << "missing: " << text << "\n" << r.log;
        }
        // Compared as written, without expansion, so a placeholder here would be searched for
        // literally.
        for (const char* text : c.notInLog) {
            EXPECT_EQ(r.log.find(text), std::string::npos) << "unexpected: " << text << "\n" << r.log;
        }
        if (c.stdoutText) {
            EXPECT_NE(r.out.find(c.stdoutText), std::string::npos) << r.out;
        }
    }
}

TEST(CommandLine, ClockOptionLosesToTheStoredSource) {
    PrivateHome home;
    const RunResult r = runViewer(home, {"--clock=monotonic", "--dnnExport=a;b;c"});
    ASSERT_TRUE(r.finished);
    const size_t mono = r.log.find("using clock source Monotonic now");
    // Searches from the end for the last clock line of any kind. With the Monotonic line alone
    // both positions would be equal and the comparison below would fail.
    const size_t system = r.log.rfind("using clock source ");
    ASSERT_NE(mono, std::string::npos);
    EXPECT_LT(mono, system);
    // 29 is the length of the expected text. The position is valid here, since the Monotonic line
    // found above contains the searched prefix.
    EXPECT_EQ(r.log.compare(system, 29, "using clock source System now"), 0) << r.log.substr(system);
}

TEST(CommandLine, BenchmarkCreatesItsFolderWhileParsing) {
    PrivateHome home;
    // The unknown option comes second, so the folder has to exist although the run is refused
    // right after.
    const RunResult r = runViewer(home, {"--benchmark=;TRACK;;;;" + home.root + "/out", "--bogus"});
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(exists(home.root + "/out"));
}

TEST(CommandLine, ProjectDirectoryIsStored) {
    PrivateHome home;
    const RunResult r = runViewer(home, {"--projectDir=" + home.root + "/projects", "--dnnExport=a;b;c"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    // Read only after the program has ended. The search accepts the path anywhere in the file,
    // whatever key it is stored under.
    const std::string ini = readFile(home.settingsFile);
    EXPECT_NE(ini.find(home.root + "/projects"), std::string::npos) << ini;
}
