/*
 * Exercises the pose filter from the bottom up: reading its settings, the Gaussian smoothing
 * helpers, the filter stages on plain pose vectors, and finally the run over a whole shot. The
 * stage tests feed synthetic takes of a test humanoid and compare the result with scipy
 * references, with a plain Butterworth signal filter or with the input itself. The run tests build
 * a small shot whose actors carry "poses" tracks and look at what arrives in "filteredPoses", or
 * in "poses" itself. Settings and shot metadata are process-wide, so the tests that change them
 * put them back through destructors. Tests needing Python with numpy and scipy skip without it, or
 * fail under CI.
 */
#include "common/shot/filter/FilterMotion.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Geometry>

#include "common/shot/Shot.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/filters/FilterReference.h"
#include "core/filters/OrvantiSignalFilter.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"

namespace {

using Poses = FilterMotion::Poses;

// Leaves the filter settings as the registry declares them.
struct FilterSettings {
    // Runs on each way out of the test, including an early return from a failed ASSERT, so later
    // tests don't inherit the changed values.
    ~FilterSettings() {
        setSettingText("tracking/offlineFilterType", "Butterworth");
        setSettingBool("tracking/usePostProcessingFilter", true);
        setSettingReal("tracking/offlineFilterButterworthCutoff", 5.0);
        setSettingReal("tracking/offlineFilterAdaptiveMinCutoff", 2.0);
        setSettingReal("tracking/offlineFilterAdaptiveMaxCutoff", 8.0);
        setSettingReal("tracking/offlineFilterAdaptiveDCutoff", 2.0);
        setSettingInt("tracking/selectedOfflineFloorContactPreset", 1);
    }
};

// The name must exist in the skeleton: callers cast the result to size_t and index with it. EXPECT
// rather than ASSERT is needed because ASSERT can't be used in a function that returns a value.
int dofOf(const Skeleton& s, const std::string& name) {
    const int d = s.getDofIndex(name);
    EXPECT_GE(d, 0) << name;
    return d;
}

// A take of the humanoid: every dof swings slowly with noise on top, around a
// pose of moderate angles.
Poses noisyTake(const Skeleton& s, int frames, unsigned seed, float noise = 0.02f) {
    // A fixed seed makes the take repeatable, so calling this again with the same arguments gives
    // the same frames within a build.
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, noise);
    Poses poses(size_t(frames), std::vector<float>(size_t(s.getNumDofs()), 0.0f));
    for (int f = 0; f < frames; ++f)
        for (int d = 0; d < s.getNumDofs(); ++d) {
            // Translations are told from rotations by "_t" in the dof name. They swing by 50 with
            // ten times the noise (0.2 at the default 0.02), while rotations stay within 0.2 + 0.3
            // = 0.5 rad plus noise. That is far from the wrap at pi, so takes can be compared by
            // plain subtraction.
            const bool translation = s.dofs[size_t(d)].name.find("_t") != std::string::npos;
            const float base = translation ? (d == 1 ? 900.0f : 20.0f) : 0.2f * std::sin(float(d));
            const float swing = (translation ? 50.0f : 0.3f) * std::sin(0.05f * float(f) + float(d));
            poses[size_t(f)][size_t(d)] = base + swing + (translation ? 10.0f : 1.0f) * n(rng);
        }
    return poses;
}

// Sized by the first argument: b needs at least as many frames and dofs as a. An empty a gives 0,
// so callers check the frame count separately where it matters.
float maxDifference(const Poses& a, const Poses& b) {
    float worst = 0.0f;
    for (size_t f = 0; f < a.size(); ++f)
        for (size_t d = 0; d < a[f].size(); ++d) worst = std::max(worst, std::fabs(a[f][d] - b[f][d]));
    return worst;
}

TEST(FilterMotionSettings, FilterTypesAndCutoffs) {
    FilterSettings restore;
    struct Case {
        const char* text;
        int type; // -1: refused
    };
    // The match is exact: another case, an empty text or a trailing blank is refused with an
    // exception instead of falling back to a default. "Beauty" is accepted as a second name for
    // the adaptive type.
    const Case cases[] = {{"Butterworth", 0}, {"Adaptive", 1}, {"Beauty", 1}, {"butterworth", -1}, {"", -1},
                          {"Beauty ", -1}};
    for (const Case& c : cases) {
        setSettingText("tracking/offlineFilterType", c.text);
        if (c.type < 0) {
            EXPECT_THROW(FilterMotion::fromSettings(), VellimException) << c.text;
        } else {
            EXPECT_EQ(FilterMotion::fromSettings()->filterType, c.type) << c.text;
        }
    }
    // Cutoffs that are zero or negative don't throw. Each is replaced by 2.0 with one warning,
    // while the valid 3.5 and the preset 2 pass through unchanged; the maximum cutoff isn't
    // touched here and so shows its declared 8.0.
    setSettingText("tracking/offlineFilterType", "Adaptive");
    setSettingReal("tracking/offlineFilterAdaptiveMinCutoff", 0.0);
    setSettingReal("tracking/offlineFilterAdaptiveDCutoff", -1.0);
    setSettingReal("tracking/offlineFilterButterworthCutoff", 3.5);
    setSettingInt("tracking/selectedOfflineFloorContactPreset", 2);
    // Has to exist before fromSettings() runs, or the warnings counted below would not be
    // captured.
    LogCapture log;
    const auto f = FilterMotion::fromSettings();
    EXPECT_EQ(f->adaptiveMinCutoff, 2.0f);
    EXPECT_EQ(f->adaptiveDCutoff, 2.0f);
    EXPECT_EQ(f->adaptiveMaxCutoff, 8.0f);
    EXPECT_EQ(f->cutoffFreq, 3.5f);
    EXPECT_EQ(f->floorContactMode, 2);
    EXPECT_EQ(log.count("tracking/offlineFilterAdaptiveMinCutoff must be positive"), 1) << log.text();
    EXPECT_EQ(log.count("tracking/offlineFilterAdaptiveDCutoff must be positive"), 1) << log.text();
}

TEST(GaussianSmoothing, KernelWidthsAndMeansMatchNumpy) {
    // Arguments are cutoff, then rate. The width goes inversely with the cutoff: ten times the
    // cutoff shrinks the half width from 48 samples to 5. These two checks come before the skip so
    // they run without Python too.
    EXPECT_EQ(gaussianHalfWidth(1.0, 100.0), 48);
    EXPECT_EQ(gaussianHalfWidth(10.0, 100.0), 5);
    if (!filtertest::haveScipy()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    std::vector<float> x(120);
    // A slow sine with a spike of 0.5 on every seventh sample, so the mean depends on the exact
    // kernel weights and not just on the trend.
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.1f * float(i)) + (i % 7 == 0 ? 0.5f : 0.0f);
    struct Case {
        // The rows put the rate first, the reverse of the functions under test: {100, 1, 60} is
        // 100 fps, cutoff 1, smoothed at sample 60.
        float rate, cutoff;
        int a;
    };
    // The middle, both ends (the kernel repeats the end samples) and a wide kernel.
    const Case cases[] = {{100, 1, 60}, {100, 10, 60}, {100, 10, 0}, {100, 10, 119}, {50, 2, 3}, {120, 8, 117}};
    // The reference script reads a flat list: the number of cases, then for each case its rate,
    // cutoff, sample index, sample count and samples. It answers with two numbers per case, the
    // half width at 2k and the smoothed value at 2k + 1.
    std::vector<double> in = {double(std::size(cases))};
    for (const Case& c : cases) {
        in.insert(in.end(), {double(c.rate), double(c.cutoff), double(c.a), double(x.size())});
        in.insert(in.end(), x.begin(), x.end());
    }
    const std::vector<double> ref = filtertest::reference("gauss", in);
    ASSERT_EQ(ref.size(), 2 * std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        EXPECT_EQ(gaussianHalfWidth(c.cutoff, c.rate), int(ref[2 * k])) << k;
        EXPECT_NEAR(gaussianSmoothValue(x, c.a, c.cutoff, c.rate), ref[2 * k + 1], 2e-6) << k;
    }
    // The rotation kernel about one axis averages the angles the same way.
    std::vector<Eigen::Matrix3f> rotations;
    // The samples lie between -1 and 1.5, so as angles they never wrap and the scalar reference
    // can serve as the expected angle.
    for (float v : x) rotations.push_back(Eigen::AngleAxisf(v, Eigen::Vector3f::UnitZ()).toRotationMatrix());
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Eigen::Matrix3f expected =
            Eigen::AngleAxisf(float(ref[2 * k + 1]), Eigen::Vector3f::UnitZ()).toRotationMatrix();
        const Eigen::Matrix3f got = gaussianSmoothRotation(rotations, cases[k].a, cases[k].cutoff, cases[k].rate);
        EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-5f) << k;
    }
}

TEST(FilterMotionStages, StillTakeStaysUnchanged) {
    const auto skel = skeltest::makeHumanoid();
    std::vector<float> pose(size_t(skel->getNumDofs()), 0.0f);
    for (int d = 0; d < skel->getNumDofs(); ++d) pose[size_t(d)] = 0.1f * std::sin(3.0f * float(d));
    pose[size_t(dofOf(*skel, "Hips_ty"))] = 950.0f;
    // Identical frames have nothing to smooth, so whatever differs afterwards comes from the
    // conversion to rotations and back or from how the filter treats the ends of the take.
    const Poses still(40, pose);
    for (int type : {0, 1}) {
        SCOPED_TRACE(type == 0 ? "Butterworth" : "Adaptive");
        FilterMotion f;
        f.filterType = type;
        f.floorContactMode = 0;
        const Poses out = f.runSimpleFilteringNew(skel, still, Rational{100, 1});
        ASSERT_EQ(out.size(), still.size());
        // Neighbouring floats near the hip height of 950 are about 6e-5 apart, so this leaves room
        // for only a few rounding steps there.
        EXPECT_LT(maxDifference(out, still), 2e-4f);
    }
}

TEST(FilterMotionStages, ButterworthFiltersRotationGroupsAsRotations) {
    if (!filtertest::haveScipy()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    const auto skel = skeltest::makeHumanoid();
    const int n = 150;
    // The left arm turns about x only and winds past pi; its angle must filter
    // like a plain signal through the rotation recursion.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> angle(n);
    // Swings between 2.4 and 3.4 before noise, so it crosses pi again and again. This unwrapped
    // signal is what the reference filters.
    for (int f = 0; f < n; ++f) angle[size_t(f)] = 2.9f + 0.5f * std::sin(0.06f * float(f)) + noise(rng);
    const int rx = dofOf(*skel, "LeftArm_rx");
    Poses poses(size_t(n), std::vector<float>(size_t(skel->getNumDofs()), 0.0f));
    for (int f = 0; f < n; ++f) {
        // The pose holds the wrapped angle: 3.4 becomes 3.4 - 6.283 = -2.883. A filter working on
        // the dof values would smear that jump of 2 pi over the neighbouring frames; one working
        // on rotations doesn't see it.
        poses[size_t(f)][size_t(rx)] = angle[size_t(f)] > float(M_PI) ? angle[size_t(f)] - float(2 * M_PI) : angle[size_t(f)];
        poses[size_t(f)][size_t(dofOf(*skel, "Hips_tx"))] = 3.0f * noise(rng);
    }
    // The 100 and 5 must agree with the frame rate passed to filterRotations and with the default
    // cutoff of the FilterMotion below, which isn't set here.
    std::vector<double> in = {1.0, 100.0, 5.0, double(n)};
    in.insert(in.end(), angle.begin(), angle.end());
    const std::vector<double> ref = filtertest::reference("angle", in);
    ASSERT_EQ(ref.size(), size_t(n));

    FilterMotion f;
    const Poses out = f.filterRotations(skel, poses, 100.0);
    // Translations don't go through the rotation recursion, so the hips are expected to match the
    // plain signal filter at the same rate and cutoff.
    const std::vector<float> hips = [&] {
        std::vector<float> s;
        for (const auto& p : poses) s.push_back(p[size_t(dofOf(*skel, "Hips_tx"))]);
        return ButterworthSignalFilter(100, 5).filter(s);
    }();
    for (int k = 0; k < n; ++k) {
        const double wrapped = std::remainder(ref[size_t(k)], 2 * M_PI);
        // The difference is wrapped once more because both sides may sit on opposite ends of the
        // range: 3.14 against -3.14 differs by 6.28, which reduces to about -0.003. The next check
        // then makes sure the output itself stays within pi.
        EXPECT_NEAR(std::remainder(double(out[size_t(k)][size_t(rx)]) - wrapped, 2 * M_PI), 0.0, 5e-5) << k;
        EXPECT_LE(std::fabs(out[size_t(k)][size_t(rx)]), float(M_PI) + 1e-6f);
        // A turn about x alone must not leak into the arm's other axes when the rotation is split
        // into dofs again.
        EXPECT_NEAR(out[size_t(k)][size_t(dofOf(*skel, "LeftArm_ry"))], 0.0f, 1e-5f);
        EXPECT_NEAR(out[size_t(k)][size_t(dofOf(*skel, "Hips_tx"))], hips[size_t(k)], 1e-6f);
    }
}

TEST(FilterMotionStages, ButterworthSharedDofsFactorsAndUnstableCutoff) {
    auto skel = skeltest::makeHumanoid();
    const int tz = dofOf(*skel, "Hips_tz");
    skel->setDofShared(tz, true);
    // LeftForeArm's rotations are coupled to their dofs with factor 2, and
    // RightForeArm_rx uses two dofs: that group is filtered dof by dof.
    const int fx = skel->getJointIndex("LeftForeArm_rx");
    // Relies on the forearm's three rotation records following each other from the x one. With
    // weight 2 a dof value of 0.1 turns the joint by 0.2.
    for (int k = 0; k < 3; ++k) skel->joints[size_t(fx + k)].influences[0].weight = 2.0f;
    const int rfx = skel->getJointIndex("RightForeArm_rx");
    const int rfy = dofOf(*skel, "RightForeArm_ry");
    // The weight of 0 leaves the pose as it was; the second influence alone is what makes the
    // joint depend on two dofs, so its angle no longer maps back to a single one.
    skel->joints[size_t(rfx)].influences.push_back(Influence{rfy, 0.0f});
    const Poses poses = noisyTake(*skel, 80, 9);

    FilterMotion f;
    const Poses out = f.filterRotations(skel, poses, 100.0);
    // Exact equality: a shared dof is passed through, not filtered with a small effect.
    for (size_t k = 0; k < poses.size(); ++k) EXPECT_EQ(out[k][size_t(tz)], poses[k][size_t(tz)]);
    // Factor 2: the dofs hold half the filtered angles, so the joint turns as
    // filtered; re-posing gives the joint angles back within filtering distance.
    const int lx = dofOf(*skel, "LeftForeArm_rx");
    float worst = 0.0f;
    for (size_t k = 0; k < poses.size(); ++k) worst = std::max(worst, std::fabs(out[k][size_t(lx)] - poses[k][size_t(lx)]));
    // Catches a missing division by the factor: a dof of 0.3 would come back near 0.6, well
    // outside 0.15. The lower bound below shows that the group was filtered at all.
    EXPECT_LT(worst, 0.15f);
    EXPECT_GT(worst, 0.0f);
    // The two-dof joint's dofs are filtered as plain signals.
    std::vector<float> s;
    const int rx = dofOf(*skel, "RightForeArm_rx");
    for (const auto& p : poses) s.push_back(p[size_t(rx)]);
    const std::vector<float> plain = ButterworthSignalFilter(100, 5).filter(s);
    for (size_t k = 0; k < poses.size(); ++k) EXPECT_NEAR(out[k][size_t(rx)], plain[k], 1e-6f);

    // At or above half the frame rate the rotation groups keep their values.
    for (float cutoff : {50.0f, 60.0f}) {
        f.cutoffFreq = cutoff;
        LogCapture log;
        const Poses same = f.filterRotations(skel, poses, 100.0);
        for (size_t k = 0; k < poses.size(); ++k) EXPECT_EQ(same[k][size_t(lx)], poses[k][size_t(lx)]) << cutoff;
        EXPECT_GE(log.count("joint group LeftArm_rx left unfiltered"), 1) << log.text();
        EXPECT_GE(log.count("not below half the frame rate 100"), 1) << log.text();
    }
}

TEST(FilterMotionStages, AdaptiveFollowsFastMotionAndSmoothsStillParts) {
    const auto skel = skeltest::makeHumanoid();
    const Poses poses = noisyTake(*skel, 120, 21, 0.01f);
    FilterMotion f;
    f.filterType = 1;
    f.floorContactMode = 0;
    const Poses out = f.solveDofsFromJoints(skel, poses, 100.0);
    ASSERT_EQ(out.size(), poses.size());
    // Smoothing shrinks the frame-to-frame jitter of every translation dof.
    for (const char* name : {"Hips_tx", "Hips_ty", "Hips_tz"}) {
        const int d = dofOf(*skel, name);
        double in = 0, filtered = 0;
        for (size_t k = 2; k < poses.size(); ++k) {
            in += std::fabs(poses[k][size_t(d)] - 2 * poses[k - 1][size_t(d)] + poses[k - 2][size_t(d)]);
            filtered += std::fabs(out[k][size_t(d)] - 2 * out[k - 1][size_t(d)] + out[k - 2][size_t(d)]);
        }
        EXPECT_LT(filtered, 0.5 * in) << name;
    }
    // One loose limit of 30 for every dof, whatever its unit; it is there to catch a solve that
    // runs away, not to measure quality.
    EXPECT_LT(maxDifference(out, poses), 0.5f * 60.0f);
}

// ---------------------------------------------------------------- the driver

struct DriverShot {
    // A shot with its metadata registered for as long as the object lives. The ID is the same for
    // every instance, so two must not be alive at once: the first destructor would erase the
    // other's duration.
    Shot shot;
    std::shared_ptr<Skeleton> skel = skeltest::makeHumanoid();
    static constexpr shotid_t ID = 0x3400000001ull;

    DriverShot() {
        shot.shotId = ID;
        shot.framerate = Rational{100, 1};
        // The run takes the shot's length from this registry: 21 frames are 0 to 20.
        ShotMetaDataRegistry::instance().setValue(ID, "DurationInFrames", "21");
    }
    ~DriverShot() { ShotMetaDataRegistry::instance().erase(ID); }

    // An actor whose "poses" hold the given frames of a noisy take.
    void addActor(int id, int mode, const std::vector<int>& frames) {
        // Indexing creates the actor on first use. The ID also seeds its take, so actors move
        // differently, and frames must be below 40, the length of that take.
        ShotActor& a = shot.skeletons[id];
        a.skeleton = skel;
        a.actorMode = mode;
        a.meta["Name"] = "actor" + std::to_string(id);
        const int t = a.skeletonData->addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{100, 1}, 0);
        const Poses take = noisyTake(*skel, 40, unsigned(id));
        for (int f : frames) {
            // At 100 fps a frame lasts 10000 time units, so frame 16 starts at 160000; each buffer
            // covers half of its frame.
            std::unique_ptr<Buffer> b(new PoseBuffer(take[size_t(f)], int64_t(f) * 10000, 5000));
            a.skeletonData->addBuffer(t, b);
        }
        a.skeletonData->consolidate(t);
    }

    // Indexing inserts an actor when the ID is unknown, so ask only for actors that are still in
    // the shot. A missing track gives null.
    std::shared_ptr<DataBuffer> track(int id, const char* name) {
        DataTrack& d = *shot.skeletons[id].skeletonData;
        const int k = d.findTrack(name);
        return k >= 0 ? d.getBuffer(k) : nullptr;
    }
    // A missing track, a frame without a buffer and a buffer that isn't a pose all come back as an
    // empty vector, which the tests read as "nothing was written here".
    std::vector<float> pose(int id, const char* name, int frame) {
        auto b = std::dynamic_pointer_cast<const PoseBuffer>(track(id, name) ? track(id, name)->getFrame(frame) : nullptr);
        return b ? b->getPose() : std::vector<float>();
    }
};

// Both ends are included; b below a gives an empty list.
std::vector<int> range(int a, int b) {
    std::vector<int> r;
    for (int i = a; i <= b; ++i) r.push_back(i);
    return r;
}

TEST(FilterMotionDriver, GapsGiveSeparateRunsAndOnlyTrackedActorsAreFiltered) {
    DriverShot d;
    std::vector<int> frames = range(0, 9);
    for (int i : range(15, 25)) frames.push_back(i); // 21..25 lie beyond the duration
    d.addActor(3, ACTOR_MODE_TRACKING, frames);
    d.addActor(7, ACTOR_MODE_INACTIVE, range(0, 20));
    d.addActor(12, ACTOR_MODE_SCALING, range(0, 20));
    FilterMotion f;
    f.floorContactMode = 0;
    // -1 as the actor takes all that qualify, and true sends the result to "filteredPoses". The
    // actor in scaling mode is filtered like the tracked one; only the inactive one is left out.
    ASSERT_TRUE(f.run(d.shot, -1, -1, -1, true, nullptr));

    EXPECT_EQ(d.track(7, "filteredPoses"), nullptr);
    ASSERT_NE(d.track(12, "filteredPoses"), nullptr);
    // Each run is filtered on its own: frames 0-9 and 15-20 as two takes.
    for (auto [a, b] : {std::pair<int, int>{0, 9}, {15, 20}}) {
        Poses run;
        for (int i = a; i <= b; ++i) run.push_back(d.pose(3, "poses", i));
        // If the gap were bridged, the frames next to it, 9 and 15, would be influenced by the
        // other side and differ from this separate filtering.
        const Poses expected = f.runSimpleFilteringNew(d.skel, run, Rational{100, 1});
        for (int i = a; i <= b; ++i) {
            const std::vector<float> got = d.pose(3, "filteredPoses", i);
            ASSERT_EQ(got.size(), expected[size_t(i - a)].size()) << i;
            for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], expected[size_t(i - a)][k], 1e-6f) << i;
        }
    }
    // Frames in the gap are not filled in, and frames past the duration stay unfiltered although
    // "poses" has data for them.
    for (int i : range(10, 14)) EXPECT_TRUE(d.pose(3, "filteredPoses", i).empty()) << i;
    for (int i : range(21, 25)) EXPECT_TRUE(d.pose(3, "filteredPoses", i).empty()) << i;
    // The filtered buffers keep the timestamps of their "poses" buffers.
    auto fb = d.track(3, "filteredPoses")->getFrame(16);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->getTimestamp(), 160000);
}

TEST(FilterMotionDriver, OneActorInPlaceDisabledAndCancelled) {
    {
        DriverShot d;
        d.addActor(3, ACTOR_MODE_TRACKING, range(0, 20));
        d.addActor(7, ACTOR_MODE_TRACKING, range(0, 20));
        d.addActor(12, ACTOR_MODE_TRACKING, range(0, 20));
        // Copied up front, since the run below overwrites this very track.
        const std::vector<float> before = d.pose(7, "poses", 5);
        FilterMotion f;
        f.floorContactMode = 0;
        // Naming actor 7 limits the run to it, and false writes back into "poses" without creating
        // a "filteredPoses" track.
        ASSERT_TRUE(f.run(d.shot, 7, -1, -1, false, nullptr));
        EXPECT_EQ(d.track(7, "filteredPoses"), nullptr);
        EXPECT_EQ(d.track(3, "filteredPoses"), nullptr);
        EXPECT_NE(d.pose(7, "poses", 5), before); // written over "poses" itself
        EXPECT_GT(maxDifference({d.pose(7, "poses", 5)}, {before}), 0.0f);
    }
    {
        DriverShot d;
        d.addActor(3, ACTOR_MODE_TRACKING, range(0, 20));
        FilterMotion f;
        f.usePostProcessingFilter = false;
        // Being switched off counts as success: the run returns true and writes nothing.
        EXPECT_TRUE(f.run(d.shot, -1, -1, -1, true, nullptr));
        EXPECT_EQ(d.track(3, "filteredPoses"), nullptr);
    }
    {
        DriverShot d;
        d.addActor(3, ACTOR_MODE_TRACKING, range(0, 20));
        d.addActor(7, ACTOR_MODE_TRACKING, range(0, 20));
        FilterMotion f;
        f.floorContactMode = 0;
        f.cancel(); // before the run: cleared when it starts
        std::atomic<bool> stop{true};
        LogCapture log;
        // The caller's flag is already set, so the run gives up at 0 and reports false before
        // actor 7 gets any output.
        EXPECT_FALSE(f.run(d.shot, -1, -1, -1, true, &stop));
        EXPECT_EQ(log.count("cancelling pose filter at 0"), 1) << log.text();
        EXPECT_EQ(d.track(7, "filteredPoses"), nullptr);
        stop = false;
        // The same filter object must work again after a cancelled run, so neither the early
        // cancel() nor the aborted run may leave a lasting state behind.
        EXPECT_TRUE(f.run(d.shot, -1, -1, -1, true, &stop));
        EXPECT_FALSE(d.pose(7, "filteredPoses", 20).empty());
    }
}

TEST(FilterMotionDriver, TheGuiThreadRemovesAndPosesActorsWhileTheWorkerWalksThem) {
    DriverShot d;
    // Replaces the 21 frames set by the constructor, so that all 40 frames of each actor are
    // within the shot.
    ShotMetaDataRegistry::instance().setValue(DriverShot::ID, "DurationInFrames", "40");
    const std::vector<int> ids = {3, 4, 5, 6, 7, 8, 9, 10};
    for (int id : ids) d.addActor(id, ACTOR_MODE_TRACKING, range(0, 39));
    FilterMotion f;
    f.floorContactMode = 0;
    std::atomic<bool> finished{false};
    bool result = false;
    std::thread worker([&] {
        result = f.run(d.shot, -1, -1, -1, true, nullptr);
        // Set after result is stored. The plain bool is read only after join(), which is what
        // makes that read well ordered.
        finished = true;
    });
    // The GUI thread's edits, as many as the walk lasts: the odd actors go one
    // by one, the even ones are posed and re-enabled all along.
    size_t removed = 0;
    // Goes on until the worker is done and all odd actors are gone, so the checks below hold even
    // when the worker finishes first.
    for (int round = 0; !finished || removed < ids.size() / 2; ++round) {
        for (int id : ids) {
            if (id % 2 != 0) continue;
            d.shot.setPose(id, std::vector<float>(size_t(d.skel->getNumDofs()), float(round)), round);
            d.shot.setSkeletonEnabled(id, ACTOR_MODE_TRACKING);
        }
        if (removed < ids.size() / 2 && round % 3 == 0) {
            // Even positions in the list hold the odd IDs: 3, 5, 7, 9. Spreading the removals over
            // every third round lets them fall at different points of the worker's walk.
            d.shot.removeActor(ids[2 * removed]);
            ++removed;
        }
    }
    worker.join();
    // Actors vanishing during the walk don't turn the run into a failure.
    EXPECT_TRUE(result);
    for (int id : ids) {
        if (id % 2 != 0) {
            // Uses count() because indexing would bring the removed actor back.
            EXPECT_EQ(d.shot.skeletons.count(id), 0u) << id;
            continue;
        }
        ASSERT_NE(d.track(id, "filteredPoses"), nullptr) << id;
        for (int i = 0; i < 40; ++i) EXPECT_FALSE(d.pose(id, "filteredPoses", i).empty()) << id << " frame " << i;
    }
}

TEST(FilterMotionDriver, ExistingFilteredBuffersKeepTheirFields) {
    DriverShot d;
    d.addActor(3, ACTOR_MODE_TRACKING, range(0, 20));
    DataTrack& t = *d.shot.skeletons[3].skeletonData;
    const int k = t.addBufferTrack(BUFFER_TYPE_POSE, "filteredPoses", Rational{100, 1}, 0);
    // Each field differs from what a fresh buffer of frame 4 would have (40000, 5000 and a full
    // pose), so the checks can tell a kept buffer from a replaced one. 40003 still falls into
    // frame 4.
    std::unique_ptr<Buffer> b(new PoseBuffer(std::vector<float>(3, 1.0f), 40003, 777));
    t.addBuffer(k, b);
    t.consolidate(k);
    FilterMotion f;
    f.floorContactMode = 0;
    ASSERT_TRUE(f.run(d.shot, -1, -1, -1, true, nullptr));
    auto kept = std::dynamic_pointer_cast<const PoseBuffer>(d.track(3, "filteredPoses")->getFrame(4));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getTimestamp(), 40003);
    EXPECT_EQ(kept->getLength(), 777);
    // Only the pose is exchanged: the three placeholder values give way to a full set of dofs.
    EXPECT_EQ(kept->getPose().size(), size_t(d.skel->getNumDofs()));
    auto fresh = std::dynamic_pointer_cast<const PoseBuffer>(d.track(3, "filteredPoses")->getFrame(5));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getLength(), 5000); // a copy of the "poses" buffer
}

} // namespace
