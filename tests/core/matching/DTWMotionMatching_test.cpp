/*
 * Feeds poses of a synthetic walking humanoid to a dynamic time warping matcher and checks its
 * scores, its cells and the motion it picks. One walk generator makes both the reference poses and
 * the actor's, so the expected outcome follows from the phases chosen. Records pass through
 * prepareMatchingRecord before a matcher is built from them; the matcher is then stepped one pose
 * at a time, and its score, normalised pose and last row are read between steps. The cells are
 * compared with a Python reference that receives the same local costs.
 */
#include "core/matching/DTWMotionMatching.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <vector>

#include "../filters/FilterReference.h"
#include "../testutil/LogCapture.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/vellimmath/VellimMath.h"

namespace {

// The humanoid's root rotations come first after its translations: joints
// 3, 4 and 5 are Hips_rx, _ry, _rz, as matching expects.
std::vector<float> walk(const Skeleton& s, double phase, float heading = 0.0f, float x = 0.0f, bool armsUp = false) {
    std::vector<float> p(size_t(s.getNumDofs()), 0.0f);
    // The index is used without a check, so the names set below must exist in the skeleton. Dofs
    // not named stay at zero.
    auto set = [&](const char* name, float v) { p[size_t(s.getDofIndex(name))] = v; };
    set("Hips_tx", x);
    set("Hips_ty", 950.0f);
    set("Hips_ry", heading);
    set("LeftUpLeg_rx", 0.6f * float(std::sin(phase)));
    set("RightUpLeg_rx", -0.6f * float(std::sin(phase)));
    set("LeftLeg_rx", 0.5f + 0.5f * float(std::cos(phase)));
    set("RightLeg_rx", 0.5f - 0.5f * float(std::cos(phase)));
    set("LeftArm_rz", armsUp ? 0.2f : -1.2f);
    set("RightArm_rz", armsUp ? -0.2f : 1.2f);
    return p;
}

MatchingRecord walkRecord(const std::shared_ptr<Skeleton>& skel, int frames, bool window = false) {
    MatchingRecord r;
    r.referenceSkeleton = skel;
    // One full cycle that does not repeat its start: with 16 frames the phase step is 2 pi / 16,
    // about 0.39, and the last frame lies one step short of 2 pi.
    for (int i = 0; i < frames; ++i) r.referencePoses.push_back(walk(*skel, 2 * M_PI * i / frames));
    r.bones = {{"LeftUpLeg_rx", "LeftLeg_rx"}, {"LeftLeg_rx", "LeftFoot_rx"}, {"RightUpLeg_rx", "RightLeg_rx"},
               {"RightLeg_rx", "RightFoot_rx"}, {"LeftArm_rx", "LeftForeArm_rx"}, {"RightArm_rx", "RightForeArm_rx"}};
    r.windowMode = window;
    r.windowLength = 5;
    r.windowThreshold = 0.2f;
    // Has to come last, when poses and bones are in place. The tests then read reference states,
    // joint ids and bone weights from the record, none of which is filled in above.
    prepareMatchingRecord(r);
    return r;
}

TEST(DTWMotionMatching, WindowModeCountsGoodPoses) {
    const auto skel = skeltest::makeHumanoid();
    DTWMotionMatching m(walkRecord(skel, 20, true));
    EXPECT_EQ(m.score(), 1.0f);
    // These equal reference frames 0, 1 and 2, so three of the five window places are good and the
    // score is 1 - 3/5 = 0.4.
    for (int i = 0; i < 3; ++i) m.match(skel, walk(*skel, 2 * M_PI * i / 20));
    EXPECT_NEAR(m.score(), 0.4f, 1e-6f);
    // Poses far from every frame push the good ones out of the window.
    for (int i = 0; i < 4; ++i) m.match(skel, walk(*skel, 0.0, 0.0f, 0.0f, true));
    // The window now holds one walk pose and four with raised arms: 1 - 1/5 = 0.8. The fifth
    // raised pose drops the last good one and brings the score back to 1.
    EXPECT_NEAR(m.score(), 0.8f, 1e-6f);
    m.match(skel, walk(*skel, 0.0, 0.0f, 0.0f, true));
    EXPECT_NEAR(m.score(), 1.0f, 1e-6f);
}

TEST(DTWMotionMatching, RowsEqualAnIndependentImplementation) {
    const auto skel = skeltest::makeHumanoid();
    const MatchingRecord rec = walkRecord(skel, 16);
    DTWMotionMatching m(rec);
    EXPECT_EQ(m.score(), 0.0f);
    // A walk at a changing speed, turned and moved: the costs do not see that.
    std::vector<std::vector<float>> local;
    std::vector<std::vector<DTWMotionMatching::DTWCell>> rows;
    double phase = 0.3;
    for (int i = 0; i < 40; ++i) {
        // The step stays between 0.05 and 0.45, so the walk slows down and speeds up around the
        // reference step of 0.39 but never runs backwards.
        phase += 0.25 + 0.2 * std::sin(0.3 * i);
        m.match(skel, walk(*skel, phase, 0.8f + 0.01f * float(i), 5.0f * float(i)));
        // Local costs of one pose against the 16 reference frames. They start from the matcher's
        // normalised pose, so match has to run before this is called.
        auto costs = [&](const std::vector<float>& normalised) {
            SkeletonState s(skel);
            s.update(normalised);
            std::vector<float> c;
            for (const SkeletonState& r : rec.referenceStates)
                c.push_back(DTWMotionMatching::poseDistance(rec.referenceJointIds, s, rec.referenceJointIds, r,
                                                            rec.boneWeights));
            return c;
        };
        const std::vector<float> c = costs(m.normalisedPose());
        // Turning and moving the actor changes nothing.
        DTWMotionMatching plain(rec);
        // The matcher is new for each pose, so its normalised pose cannot depend on earlier ones.
        plain.match(skel, walk(*skel, phase));
        const std::vector<float> still = costs(plain.normalisedPose());
        for (size_t k = 0; k < c.size(); ++k) EXPECT_NEAR(still[k], c[k], 1e-5f) << i << " " << k;
        local.push_back(c);
        rows.push_back(m.lastRow());
        if (i == 0) {
            // After one pose the first reference frame counts with its cost and the other 15 with
            // 1 each: a cost of 0.2 gives 15.2 / 16 = 0.95.
            EXPECT_NEAR(m.score(), (c[0] + 15.0f) / 16.0f, 1e-5f);
        }
    }
    // The checks above need no Python; what follows compares the stored rows cell by cell.
    if (!filtertest::haveScipy()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    std::vector<double> in = {double(local.size()), 16.0};
    for (const auto& c : local) in.insert(in.end(), c.begin(), c.end());
    const std::vector<double> ref = filtertest::reference("dtwrows", in);
    ASSERT_EQ(ref.size(), local.size() * 16 * 7);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t k = 0; k < 16; ++k) {
            // Cells lie row by row with seven values each, so row 2, cell 3 starts at (2 * 16 + 3)
            // * 7 = 245. Value 3 is not compared.
            const double* e = &ref[(r * 16 + k) * 7];
            const DTWMotionMatching::DTWCell& c = rows[r][k];
            EXPECT_FLOAT_EQ(c.cost, float(e[0])) << r << " " << k;
            EXPECT_EQ(c.length, int(e[1])) << r << " " << k;
            EXPECT_EQ(c.step, int(e[2])) << r << " " << k;
            EXPECT_EQ(c.verticalRun, int(e[4])) << r << " " << k;
            EXPECT_EQ(c.horizontalRun, int(e[5])) << r << " " << k;
            EXPECT_FLOAT_EQ(c.runMaximum, float(e[6])) << r << " " << k;
        }
}

TEST(DTWMotionMatching, WorkerPrefersTheMotionThatWasPlayed) {
    const auto skel = skeltest::makeHumanoid();
    DTWWorker worker;
    worker.referenceMotions["walk"] = walkRecord(skel, 16);
    MatchingRecord wave = walkRecord(skel, 16);
    for (auto& p : wave.referencePoses) p = walk(*skel, 0.0, 0.0f, 0.0f, true);
    // walkRecord prepared the record with the walk's poses, so it is prepared again after they are
    // replaced.
    prepareMatchingRecord(wave);
    worker.referenceMotions["wave"] = wave;
    LogCapture log;
    std::string best;
    double phase = 0.0;
    for (int i = 0; i < 48; ++i) {
        phase += 0.3 + 0.15 * std::sin(0.2 * i); // the walk, warped in time
        best = worker.processPose(7, skel, walk(*skel, phase, 1.1f));
    }
    EXPECT_EQ(best, "walk");
    // Matchers are kept per pair of the id given to processPose and the motion name. A lower score
    // is the better match.
    EXPECT_LT(worker.matchers.at({7, "walk"})->score(), worker.matchers.at({7, "wave"})->score());
    // The walk and wave lines must add up to 48, one for each pose processed, whichever motion led
    // at that moment.
    EXPECT_EQ(log.count("DTWWorker: walk ("), 48 - log.count("DTWWorker: wave (")) << log.text();

    // A bone joint the actor lacks is a broken record; the check names which
    // end of the bone is missing.
    const struct {
        const char *first, *second, *check;
    } missing[] = {{"NoSuchJoint", "LeftLeg_rx", "actorJointIds[i][0] >= 0"},
                   {"LeftLeg_rx", "NoSuchJoint", "actorJointIds[i][1] >= 0"}};
    for (const auto& c : missing) {
        MatchingRecord broken = walkRecord(skel, 4);
        broken.bones.push_back({c.first, c.second});
        // The record is already prepared, so its parallel lists are extended by hand. The
        // reference ids are valid numbers, which leaves the actor's joint lookup as the part that
        // fails.
        broken.referenceJointIds.push_back({0, 1});
        broken.boneWeights.push_back(1.0f);
        DTWMotionMatching m(broken);
        std::string what;
        try {
            m.match(skel, walk(*skel, 0.0));
        } catch (const VellimException& e) {
            what = e.what();
        }
        // If match did not throw, the text is still empty, the search finds nothing and this fails
        // too.
        EXPECT_NE(what.find(std::string("VELLIM_CHECK ( ") + c.check + " )"), std::string::npos) << what;
    }
    // The two zeros compare equal, so this does not tell -0 from +0. NaN has no sign and must give
    // 0 as well.
    EXPECT_EQ(signum(-0.0f), 0.0f);
    EXPECT_EQ(signum(std::nanf("")), 0.0f);
    EXPECT_EQ(signum(-2.0f), -1.0f);
}

} // namespace
