// The movement-test detectors on generated motions: every test code's labels
// against the motion's true support, the gait detectors against a Python
// implementation, the numeric edge cases, and robustness on short, still and
// broken records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "metrics/Motion.h"
#include "metrics/cproc.h"

using namespace metricstest;

namespace {

// A record zeroed at the start and released at the end of the scope, so a test that stops at a
// failed ASSERT frees its frames as well. Copying is barred because two owners would free the same
// arrays.
struct Actor {
    cprocActor a;
    Actor() { std::memset(&a, 0, sizeof a); }
    ~Actor() { cprocFreeActor(&a); }
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;
};

// One digit per frame, so two label rows compare as strings and a failure prints them whole. A
// label outside 0 to 9 turns into 9, which keeps the string as long as the record.
std::string labels(const cprocActor& a) {
    std::string s;
    for (int f = 0; f < a.frameCount; ++f) s += char('0' + (a.supportPhase[f] >= 0 && a.supportPhase[f] <= 9 ? a.supportPhase[f] : 9));
    return s;
}

// Has no clamp, so it relies on the generator giving single-digit labels.
std::string truthString(const Recording& r) {
    std::string s;
    for (int v : r.truth) s += char('0' + v);
    return s;
}

} // namespace


// ---- Robustness ----

namespace {

// Short, still, grounded, random and broken records for every test code.
enum class Kind { Still, Grounded, Random, NaNFrames };

void fillKind(Actor& actor, Kind kind, int frames, unsigned seed) {
    Motion m = standing(100, frames / 100.0);
    // Sets the count outright, so the record has exactly the requested length however standing
    // turns seconds into frames.
    m.frames = frames;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    // The stances are drawn once, in frame order, and looked up later. Drawing inside m.at would
    // make a stance depend on how often and in what order it is asked for.
    std::vector<Stance> random;
    for (int f = 0; f < frames; ++f) {
        Stance s = m.at(0);
        if (kind == Kind::Grounded) { // the pelvis sways and bobs, the feet stay down
            s.pelvis.x += 0.05 * std::sin(f * 0.3);
            s.pelvis.y += 0.08 * std::sin(f * 0.2);
            // The pelvis sinks by 0 to 0.2, since 1 - cos runs from 0 to 2.
            s.pelvis.z -= 0.1 * (1 - std::cos(f * 0.25));
        } else if (kind == Kind::Random) {
            s.pelvis = {jitter(rng), jitter(rng), 0.8 + jitter(rng)};
            s.yaw = 10 * jitter(rng);
            // The absolute value keeps the soles between the floor and 0.3 above it, while the
            // pelvis height varies independently from 0.5 to 1.1.
            s.leftSole = {jitter(rng), jitter(rng), std::fabs(jitter(rng))};
            s.rightSole = {jitter(rng), jitter(rng), std::fabs(jitter(rng))};
        }
        random.push_back(s);
    }
    // Takes the vector by value, because the lambda outlives this loop's data inside the motion.
    // Rounding turns 0.07 s into frame 7, and a time at or past the end takes the last stance.
    m.at = [random, frames](double t) { return random[size_t(std::min(frames - 1, int(std::lround(t * 100))))]; };
    fillMotion(actor.a, m);
    if (kind == Kind::NaNFrames) {
        // Done after fillMotion, which would overwrite it. Frames 3, 10, 17 and so on lose their
        // segment blocks, while the header with the time and the joint blocks keep their values.
        for (int f = 3; f < frames; f += 7)
            for (int d = CPROC_SEGMENT_BASE; d < CPROC_JOINT_BASE; ++d) actor.a.frames[f].d[d] = std::nan("");
    }
}

} // namespace

TEST(MetricsDetectors, EveryCodeOnShortStillGroundedRandomAndBrokenRecords) {
    // 21 frames is the shortest record the analysis accepts, with a one-frame window; 25 gives
    // five frames and 60 gives forty.
    for (int frames : {21, 25, 60}) {
        for (Kind kind : {Kind::Still, Kind::Grounded, Kind::Random, Kind::NaNFrames}) {
            // One analysis for the kinematics, then every code's events and the
            // passes that read them, as the driver runs them.
            Actor actor;
            // The seed depends on length and kind, so each combination has its own motion and
            // repeats it on every run.
            fillKind(actor, kind, frames, unsigned(7 * frames + int(kind)));
            testing::internal::CaptureStderr(); // too-short windows make the filter complain
            ASSERT_EQ(cprocAnalyzeActor(&actor.a, 60, 2, 0.0), 1);
            // Runs through unassigned codes and -1 as well, which must also give labels in range.
            for (int code = -1; code <= 200; ++code) {
                // Releases the arrays of the previous pass, or on the first pass those of the
                // analysis. The pointers dangle until the three calls below replace them, so
                // nothing may read or return in between.
                free(actor.a.supportPhase);
                free(actor.a.phaseChanged);
                cprocFree2DInt(actor.a.phaseTransitions, 3);
                cprocDetectEvents(code, &actor.a, 0.0);
                cprocMarkPhaseChanges(&actor.a);
                cprocListPhaseTransitions(&actor.a);
                // Needs the labels and transitions just rebuilt for this code, so it comes last.
                cprocCenterOfMassAndForces(code, &actor.a);
                const bool capped = code == 88 || code == 144 || code == 145; // no lower bound there
                for (int f = 0; f < frames; ++f) {
                    const int label = actor.a.supportPhase[f];
                    // A label combines 1 for the left foot and 2 for the right, so 3 is the
                    // highest. ASSERT stops at the first bad frame; otherwise one bad detector
                    // would print thousands of lines.
                    ASSERT_LE(label, 3) << "code " << code << " frames " << frames << " kind " << int(kind);
                    if (!capped) {
                        ASSERT_GE(label, 0) << "code " << code << " frames " << frames << " kind " << int(kind);
                    }
                }
            }
            testing::internal::GetCapturedStderr();
        }
    }
}

// ---- Independent implementations in Python ----

namespace {

// Asks the same interpreter that later runs the script, since another python3 on the path might
// have different packages.
bool havePython() { return std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") == 0; }

// Runs metrics_reference.py; answers its output as text.
std::string reference(const std::string& command, const std::string& input) {
    // The process id and the command name keep parallel runs and different commands apart.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("orvanti_detect_" + std::to_string(::getpid()) + "_" + command);
    std::filesystem::create_directories(dir);
    const auto in = dir / "in.txt", out = dir / "out.txt";
    // The temporary stream closes here, before the script opens the file.
    std::ofstream(in) << input;
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/metrics_reference.py' " +
                            command + " '" + in.string() + "' '" + out.string() + "'";
    std::string text;
    // On a failed script the text stays empty. Callers notice by a count that does not match, as
    // no error is raised here.
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(out);
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    std::filesystem::remove_all(dir);
    return text;
}

// Copies the values out and frees the dataset, so callers need not track its rows. The name must
// be a known one, because a failed lookup ends the process.
std::vector<double> channel(cprocActor& a, const char* name, int length, int first) {
    cprocDataset ds = cprocGetDataset(length, first, 0, name, "relativeTime", &a);
    std::vector<double> v(ds[0], ds[0] + length);
    cprocFree2D(ds, 2);
    return v;
}

} // namespace

TEST(MetricsDetectors, GaitCodesEqualAPythonImplementation) {
    if (!havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    struct Case {
        int code;
        Motion motion;
    };
    // Each code runs on two different recordings, varying the frame rate or the motion.
    const Case cases[] = {{81, walk(100, 6)},        {81, walk(200, 4)},           {88, walk(100, 6)},
                          {88, walk(60, 5)},         {144, walk(100, 6, -1)},      {144, walkAfterBox(100)},
                          {145, walkAfterBox(200)}};
    // The input carries the rows without their names, so the script can tell them apart by
    // position alone. A change of order here must be made in the script too.
    const char* rows[] = {"LeftFootZ",   "RightFootZ", "LowerTorsoX", "LowerTorsoY",     "LeftAnkleX",      "LeftAnkleY",
                          "RightAnkleX", "RightAnkleY", "LeftAnkleZ", "RightAnkleZ", "LeftKneeFlexion", "RightKneeFlexion"};
    for (const Case& c : cases) {
        Actor actor;
        fillMotion(actor.a, c.motion);
        ASSERT_EQ(cprocAnalyzeActor(&actor.a, c.code, 2, 0.0), 1);
        const int n = actor.a.windowLength, w = actor.a.windowStart;
        const int rate = cprocGridRate(actor.a.sampleInterval);
        std::ostringstream in;
        in.precision(17);
        in << c.code << " " << n << " " << w << " " << actor.a.frameCount << " " << rate << "\n";
        // For both cutoffs the script receives the library's own seven coefficients.
        for (int cutoff : {7, 10}) {
            double k[7];
            ASSERT_TRUE(cprocLowPassCoefficients(cutoff, rate, k));
            in << cutoff;
            for (double v : k) in << " " << v;
            in << "\n";
        }
        // Times and channels cover just the window; the header gives its start and the full frame
        // count, from which the script must label the whole record.
        for (double t : channel(actor.a, "relativeTime", n, w)) in << t << " ";
        in << "\n";
        for (const char* r : rows) {
            for (double v : channel(actor.a, r, n, w)) in << v << " ";
            in << "\n";
        }
        std::istringstream out(reference("gait", in.str()));
        std::string theirs, ours;
        int label;
        while (out >> label) theirs += char('0' + label);
        ours = labels(actor.a);
        // Stops before the comparison if the script failed or returned too few labels.
        ASSERT_EQ(int(theirs.size()), actor.a.frameCount) << c.motion.name;
        EXPECT_EQ(ours, theirs) << "code " << c.code << " " << c.motion.name << " at " << c.motion.frameRate;
    }
}

TEST(MetricsJointMetrics, DerivedChannelsOfRandomFramesEqualNumpy) {
    if (!havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    const int n = 200;
    Actor actor;
    ASSERT_TRUE(cprocInitActor(&actor.a, "random", n, 100.0));
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    // Lengths fall between 0.35 and 0.55, since u + 1 runs from 0 to 2. None is near zero, so
    // dividing by a length stays well defined.
    for (int k = 0; k < CPROC_SEGMENTS; ++k) actor.a.segments[k].length = 0.35 + 0.1 * (u(rng) + 1);
    std::ostringstream in;
    in.precision(17);
    in << n << " " << actor.a.windowStart << " " << actor.a.windowLength << "\n";
    for (int k = 0; k < CPROC_SEGMENTS; ++k) in << actor.a.segments[k].length << " ";
    in << "\n";
    for (int f = 0; f < n; ++f) {
        cprocSetFrameTime(&actor.a, f, f / 100.0);
        double* com = actor.a.frames[f].d + CPROC_CENTER_OF_MASS;
        for (int i = 0; i < 3; ++i) com[i] = 0.3 * u(rng);
        in << com[0] << " " << com[1] << " " << com[2] << "\n";
        for (int k = 0; k < CPROC_FILLED_SEGMENTS; ++k) {
            double* s = cprocSegmentBlock(&actor.a.frames[f], k);
            // A random right-handed frame and random points near a standing body.
            const double a = M_PI * u(rng), b = 0.5 * M_PI * u(rng), c = M_PI * u(rng);
            const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                         sc = std::sin(c);
            // The product of turns by c about x, b about y and a about z, in that order. Such a
            // product is orthonormal and right-handed for any angles, and is the identity at a = b
            // = c = 0.
            const double R[3][3] = {{ca * cb, ca * sb * sc - sa * cc, ca * sb * cc + sa * sc},
                                    {sa * cb, sa * sb * sc + ca * cc, sa * sb * cc - ca * sc},
                                    {-sb, cb * sc, cb * cc}};
            // Stores each column of R as one axis in consecutive slots, so R[2][1] goes to slot 6.
            for (int col = 0; col < 3; ++col)
                for (int row = 0; row < 3; ++row) s[4 * col + row] = R[row][col];
            s[15] = 1;
            // The base height falls by 0.05 per segment and each coordinate varies by up to 0.25:
            // segment 10 has its points at heights between 0.25 and 0.75.
            for (int slot : {CPROC_SEG_END_A, CPROC_SEG_END_B, CPROC_SEG_ORIGIN})
                for (int i = 0; i < 3; ++i) s[slot + i] = (i == 2 ? 1.0 : 0.0) * (1.0 - 0.05 * k) + 0.25 * u(rng);
            for (int d = 0; d < 50; ++d) in << s[d] << " ";
            in << "\n";
        }
    }
    std::istringstream out(reference("derived", in.str()));
    std::string line;
    int names = 0;
    // The script decides which channels are compared: each line begins with a channel name,
    // followed by its values.
    while (std::getline(out, line)) {
        std::istringstream row(line);
        std::string name;
        row >> name;
        std::vector<double> expected;
        // Read as words and converted by strtod, because stream extraction into a double does not
        // accept the text nan.
        std::string v;
        while (row >> v) expected.push_back(std::strtod(v.c_str(), nullptr));
        cprocDataset ds = cprocGetDataset(n, 0, 0, name.c_str(), "frameID", &actor.a);
        const size_t count = expected.size();
        for (size_t i = 0; i < size_t(n); ++i) {
            const double ours = ds[0][i];
            // With 200 frames the window is 180 long, so a valgus line has 180 values and elements
            // 180 to 199 must be zero.
            if (i >= count) {
                EXPECT_EQ(ours, 0.0) << name << " " << i; // the valgus fills only the window
                continue;
            }
            // NaN has to be matched by NaN explicitly, as EXPECT_NEAR fails on any comparison with
            // it.
            if (std::isnan(expected[i])) {
                EXPECT_TRUE(std::isnan(ours)) << name << " " << i;
                continue;
            }
            // The tolerance is absolute up to 1 and relative above it: a value of 180 may differ
            // by 1.8e-10.
            EXPECT_NEAR(ours, expected[i], 1e-12 * std::max(1.0, std::fabs(expected[i]))) << name << " frame " << i;
        }
        cprocFree2D(ds, 2);
        ++names;
    }
    // 12 shoulder and trunk, 15 spine, 3 cervical, 13 centre-of-mass, 2 knee,
    // 6 shoulder deviation and 2 valgus channels.
    EXPECT_EQ(names, 53);
}

// ---- Labels against the motions' true support ----

namespace {

// Pairs a test code with a generator instead of a finished motion, so the same movement can be
// built at each frame rate.
struct TruthCase {
    int code;
    std::function<Motion(double rate)> motion;
    double skip = 0;     // seconds after the window opens that are not judged
    bool allRates = true; // judged at 60 and 200 fps too, else at 100 only
};

// Frames whose label matches the truth of no frame within tolerance.
std::string mismatches(const std::string& label, const std::vector<int>& truth, int tolerance, int from, int to) {
    std::string bad;
    const int n = int(label.size());
    int count = 0;
    for (int f = 0; f < n; ++f) {
        if (f >= from && f < to) continue;
        bool ok = false;
        // The search is cut off at both ends of the record. With a tolerance of 5, a label that
        // switches four frames late still finds its value in the truth.
        for (int g = std::max(0, f - tolerance); g <= std::min(n - 1, f + tolerance) && !ok; ++g)
            ok = label[size_t(f)] - '0' == truth[size_t(g)];
        // The counter rises for every bad frame, but only the first eight are listed.
        if (!ok && count++ < 8) bad += " " + std::to_string(f);
    }
    return count ? std::to_string(count) + " frames:" + bad : std::string();
}

const std::vector<TruthCase>& truthCases() {
    // Built on the first call and shared by the three rate tests. Mirrored codes use the same
    // generator with the flag turned, so both sides of a detector are covered.
    static const std::vector<TruthCase> cases = {
        // The foot-height gait test finds a contact at the fastest descent of
        // the foot, about 0.05 s before it touches; its first event comes from
        // the first registered separation, which the window's opening decides.
        {81, [](double r) { return walk(r, 6); }, 0.05, false},
        {157, [](double r) { return stepOut(r, true); }},
        {158, [](double r) { return stepOut(r, false); }},
        {22, [](double r) { return stepInTurn(r, true); }},
        {180, [](double r) { return stepInTurn(r, true); }},
        {23, [](double r) { return stepInTurn(r, false); }},
        {181, [](double r) { return stepInTurn(r, false); }},
        {20, [](double r) { return stepDown(r, false); }},
        {21, [](double r) { return stepDown(r, true); }},
        {151, [](double r) { return lunge(r, true); }},
        {152, [](double r) { return lunge(r, false); }},
        {13, [](double r) { return lunge(r, true); }},
        {14, [](double r) { return lunge(r, false); }},
        {7, [](double r) { return verticalJump(r); }},
        {45, [](double r) { return verticalJump(r); }},
        {8, [](double r) { return forwardJump(r); }},
        {11, [](double r) { return oneFootJump(r, true); }},
        {12, [](double r) { return oneFootJump(r, false); }},
        {19, [](double r) { return boxDrop(r, 0); }},
        {26, [](double r) { return boxDrop(r, 2); }},
        {28, [](double r) { return boxDrop(r, 2); }},
        {27, [](double r) { return boxDrop(r, 1); }},
        {29, [](double r) { return boxDrop(r, 1); }},
        {24, [](double r) { return sideJump(r, true); }},
        {25, [](double r) { return sideJump(r, false); }},
        {39, [](double r) { return landing(r, true); }},
        {40, [](double r) { return landing(r, false); }},
        {50, [](double r) { return hops(r, true, 3); }},
        {62, [](double r) { return hops(r, true, 3); }},
        {71, [](double r) { return hops(r, true, 1); }},
        {51, [](double r) { return hops(r, false, 3); }},
        {63, [](double r) { return hops(r, false, 3); }},
        {72, [](double r) { return hops(r, false, 1); }},
        {66, [](double r) { return forwardHop(r, true); }},
        {67, [](double r) { return forwardHop(r, false); }},
        {78, [](double r) { return doubleHopAcross(r, true); }},
        {79, [](double r) { return doubleHopAcross(r, false); }},
        {184, [](double r) { return hopOntoOther(r, true); }},
        {185, [](double r) { return hopOntoOther(r, false); }},
        {192, [](double r) { return walk(r, 3.2); }},
        {-1, [](double r) { return walk(r, 3.2); }},
    };
    return cases;
}

} // namespace

// One run per frame rate; each its own test so that they run side by side.
class MetricsDetectorsAtRate : public testing::TestWithParam<double> {};

TEST_P(MetricsDetectorsAtRate, LabelsFollowTheMotionsTrueSupport) {
    // Set to a code, for example 81, this restricts the run to that code's cases, which helps when
    // working on one detector.
    const char* only = std::getenv("ORVANTI_METRICS_CODE");
    const double rate = GetParam();
    // Five frames at 100 fps, ten at 200, three at 60.
    const int tolerance = int(std::lround(0.05 * rate));
    for (const TruthCase& c : truthCases()) {
        if ((only && std::atoi(only) != c.code) || (rate != 100 && !c.allRates)) continue;
        const Motion m = c.motion(rate);
        Actor actor;
        const Recording rec = fillMotion(actor.a, m);
        // The contact classifier needs a height above the soles' points (2 cm).
        ASSERT_EQ(cprocAnalyzeActor(&actor.a, c.code, 2, 0.03), 1);
        const std::string label = labels(actor.a);
        // Without a skip both ends are equal and the whole record is judged, including the frames
        // outside the window. For code 81 at 100 fps the skip is 0.05 * 100 = 5 frames from the
        // window's start.
        const int from = actor.a.windowStart, to = from + int(std::lround(c.skip * rate));
        EXPECT_EQ(mismatches(label, rec.truth, tolerance, from, to), "")
            << "code " << c.code << " " << m.name << " at " << rate << " fps\ntruth " << truthString(rec)
            << "\nlabel " << label;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, MetricsDetectorsAtRate, testing::Values(60.0, 100.0, 200.0),
                         [](const testing::TestParamInfo<double>& i) { return std::to_string(int(i.param)) + "fps"; });

TEST(MetricsDetectors, ConstantFillsWhateverTheMotion) {
    for (const auto& [code, label] : {std::pair<int, char>{30, '3'}, {9, '2'}, {10, '1'}}) {
        Actor actor;
        fillMotion(actor.a, walk(100, 3));
        ASSERT_EQ(cprocAnalyzeActor(&actor.a, code, 2, 0.0), 1);
        // A walk lifts its feet in turn, so a detector that looked at the motion could not give
        // one label throughout. The string compared has the full record's length, so frames
        // outside the window count too.
        EXPECT_EQ(labels(actor.a), std::string(size_t(actor.a.frameCount), label)) << code;
    }
}
