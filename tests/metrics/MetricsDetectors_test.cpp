// The movement-test detectors on generated motions: every test code's labels
// against the motion's true support, the gait detectors against a Python
// implementation, the numeric edge cases, and robustness on short, still and
// broken records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "metrics/Motion.h"
#include "metrics/cproc.h"

using namespace metricstest;

namespace {

struct Actor {
    cprocActor a;
    Actor() { std::memset(&a, 0, sizeof a); }
    ~Actor() { cprocFreeActor(&a); }
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;
};

std::string labels(const cprocActor& a) {
    std::string s;
    for (int f = 0; f < a.frameCount; ++f) s += char('0' + (a.supportPhase[f] >= 0 && a.supportPhase[f] <= 9 ? a.supportPhase[f] : 9));
    return s;
}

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
    m.frames = frames;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    std::vector<Stance> random;
    for (int f = 0; f < frames; ++f) {
        Stance s = m.at(0);
        if (kind == Kind::Grounded) { // the pelvis sways and bobs, the feet stay down
            s.pelvis.x += 0.05 * std::sin(f * 0.3);
            s.pelvis.y += 0.08 * std::sin(f * 0.2);
            s.pelvis.z -= 0.1 * (1 - std::cos(f * 0.25));
        } else if (kind == Kind::Random) {
            s.pelvis = {jitter(rng), jitter(rng), 0.8 + jitter(rng)};
            s.yaw = 10 * jitter(rng);
            s.leftSole = {jitter(rng), jitter(rng), std::fabs(jitter(rng))};
            s.rightSole = {jitter(rng), jitter(rng), std::fabs(jitter(rng))};
        }
        random.push_back(s);
    }
    m.at = [random, frames](double t) { return random[size_t(std::min(frames - 1, int(std::lround(t * 100))))]; };
    fillMotion(actor.a, m);
    if (kind == Kind::NaNFrames) {
        for (int f = 3; f < frames; f += 7)
            for (int d = CPROC_SEGMENT_BASE; d < CPROC_JOINT_BASE; ++d) actor.a.frames[f].d[d] = std::nan("");
    }
}

} // namespace

TEST(MetricsDetectors, EveryCodeOnShortStillGroundedRandomAndBrokenRecords) {
    for (int frames : {21, 25, 60}) {
        for (Kind kind : {Kind::Still, Kind::Grounded, Kind::Random, Kind::NaNFrames}) {
            // One analysis for the kinematics, then every code's events and the
            // passes that read them, as the driver runs them.
            Actor actor;
            fillKind(actor, kind, frames, unsigned(7 * frames + int(kind)));
            testing::internal::CaptureStderr(); // too-short windows make the filter complain
            ASSERT_EQ(cprocAnalyzeActor(&actor.a, 60, 2, 0.0), 1);
            for (int code = -1; code <= 200; ++code) {
                free(actor.a.supportPhase);
                free(actor.a.phaseChanged);
                cprocFree2DInt(actor.a.phaseTransitions, 3);
                cprocDetectEvents(code, &actor.a, 0.0);
                cprocMarkPhaseChanges(&actor.a);
                cprocListPhaseTransitions(&actor.a);
                cprocCenterOfMassAndForces(code, &actor.a);
                const bool capped = code == 88 || code == 144 || code == 145; // no lower bound there
                for (int f = 0; f < frames; ++f) {
                    const int label = actor.a.supportPhase[f];
                    ASSERT_LE(label, 3) << "code " << code << " frames " << frames << " kind " << int(kind);
                    if (!capped) ASSERT_GE(label, 0) << "code " << code << " frames " << frames << " kind " << int(kind);
                }
            }
            testing::internal::GetCapturedStderr();
        }
    }
}
