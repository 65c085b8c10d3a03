// Reading one sample of a curve and one point of a 3-D track as the chart
// drawing does: which series, which window, which axes.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "common/chart/Curve.h"

namespace {

// Each bound of -1 leaves the window open on that side. Index 2 gives 2 from the raw values, 20
// from the pre-filter output and 21 from the post-filter output, which is read only when usePost
// is set. Index 4 with usePost gives NaN although the pre-filter output has 50 there, because a
// series that is too short is not replaced by an earlier one.
TEST(CurveSamples, DisplayValueReadsTheFilteredSeriesInsideTheFrameWindow) {
    Curve c(CurveJoint, 0, 0, ChartColor(1, 2, 3), "c");
    c.values = {0, 1, 2, 3, 4, 5};
    CurveFilter pre(FilterMultiplySingle, {10, 0, 0, 0});
    pre.filtered = {0, 10, 20, 30, 40, 50};
    CurveFilter post(FilterAddSingle, {1, 0, 0, 0});
    post.filtered = {1, 11, 21};
    const struct {
        bool withPre, withPost;
        int first, end;
        int64_t index;
        bool usePost;
        float expected; // NaN: none
    } cases[] = {
        {false, false, -1, -1, 2, false, 2},   {false, false, -1, -1, 2, true, 2},
        {true, false, -1, -1, 2, false, 20},   {true, true, -1, -1, 2, false, 20},
        {true, true, -1, -1, 2, true, 21},     {true, true, -1, -1, 4, true, NAN}, // past the post output
        {false, false, -1, -1, 6, false, NAN}, {false, false, -1, -1, -1, false, NAN},
        {false, false, 2, 4, 1, false, NAN},   {false, false, 2, 4, 2, false, 2},
        {false, false, 2, 4, 3, false, 3},     {false, false, 2, 4, 4, false, NAN}, // the end frame is excluded
    };
    for (const auto& k : cases) {
        c.preFilterResults.clear();
        c.postFilterResults.clear();
        if (k.withPre) c.preFilterResults.push_back(pre);
        if (k.withPost) c.postFilterResults.push_back(post);
        c.valueWindow = {{k.first, k.end}};
        const float v = c.displayValue(k.index, k.usePost);
        // NaN compares unequal even to itself, so EXPECT_EQ could not check the cases without a
        // value.
        if (std::isnan(k.expected)) {
            EXPECT_TRUE(std::isnan(v)) << "index " << k.index << " got " << v;
        } else {
            EXPECT_EQ(v, k.expected) << "index " << k.index;
        }
    }
}

// The axis is a bit mask: 5 is 1 + 4, so frame 3 keeps x and z and gives {3, 0, 23}. A frame
// outside the window or the track gives zeros, and the end frame is already outside: with end 7,
// frame 6 is read and frame 7 is not. UINT64_MAX would become -1 in a signed index, hence its own
// row.
TEST(CurveSamples, PointAtKeepsTheTrackAxesAndItsFrameWindow) {
    Curve3D t(0, ChartColor(), "t");
    for (int i = 0; i < 10; ++i) t.points.push_back({float(i), float(10 + i), float(20 + i)});
    const struct {
        int axis, first, end;
        uint64_t frame;
        ChartPoint3 expected;
    } cases[] = {
        {AXIS_ALL, -1, -1, 3, {{3, 13, 23}}}, {AXIS_ALL, -1, -1, 10, {{0, 0, 0}}},
        {5, -1, -1, 3, {{3, 0, 23}}},         {AXIS_Y, -1, -1, 9, {{0, 19, 0}}},
        {AXIS_ALL, 5, -1, 4, {{0, 0, 0}}},    {AXIS_ALL, 5, -1, 5, {{5, 15, 25}}},
        {AXIS_ALL, -1, 7, 7, {{0, 0, 0}}},    {AXIS_ALL, -1, 7, 6, {{6, 16, 26}}},
        {AXIS_ALL, -1, -1, UINT64_MAX, {{0, 0, 0}}},
    };
    for (const auto& k : cases) {
        t.axis = k.axis;
        t.pointWindow = {{k.first, k.end}};
        EXPECT_EQ(t.pointAt(k.frame), k.expected) << "frame " << k.frame << " axis " << k.axis;
    }
}

TEST(CurveSamples, PointAtReadsWhileAnotherThreadAppendsUnderTheLock) {
    Curve3D t(0, ChartColor(), "t");
    t.points.push_back({1, 2, 3});
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            VellimMutexLocker locker(t.lock);
            t.points.push_back({1, 2, 3});
        }
    });
    int seen = 0;
    // The loop takes no lock, so pointAt has to cope with a push_back that moves the points.
    // Frames not appended yet read as zeros and are not counted; frame 0 exists before the thread
    // starts.
    for (int i = 0; i < 20000; ++i) seen += t.pointAt(uint64_t(i % 50))[2] == 3.0f;
    writer.join();
    EXPECT_GT(seen, 0);
    // One point from the start plus 20000 appended ones makes 20000 the last valid frame.
    EXPECT_EQ(t.pointAt(20000), (ChartPoint3{{1, 2, 3}}));
}

} // namespace
