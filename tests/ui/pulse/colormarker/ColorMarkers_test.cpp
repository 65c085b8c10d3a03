// Colour-marker detection and tracking on drawn discs: positions and sizes
// against the drawing, counts and centroids against OpenCV's own calls in
// Python, a red marker across the hue wrap, and the roundness measure.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "colormarker/ColorMarkerDetection.h"
#include "testpaths.h"

namespace {

// Centre and radius are in pixels and may be fractional.
struct Disc {
    double x, y, r;
};

// A 1920 x 1080 RGB image of filled discs (sub-pixel centres) on a green floor.
cv::Mat discImage(const std::vector<Disc>& discs, const cv::Scalar& colour) {
    cv::Mat image(1080, 1920, CV_8UC3, cv::Scalar(40, 120, 60));
    // The last argument of cv::circle shifts by four bits, so coordinates are given in sixteenths
    // of a pixel: x 300.25 becomes 4804. Rounding to whole pixels instead would move a centre by
    // up to half a pixel, the whole tolerance of the position checks. LINE_8 draws without
    // smoothing, so no blended colours arise at the rim.
    for (const Disc& d : discs)
        cv::circle(image, cv::Point(int(std::lround(d.x * 16)), int(std::lround(d.y * 16))),
                   int(std::lround(d.r * 16)), colour, cv::FILLED, cv::LINE_8, 4);
    return image;
}

// With track false the three components are cut to whole numbers, as the detection tests use them;
// with track true they keep their fractions.
ColorMarkerParameters parametersFor(float r, float g, float b, bool track) {
    ColorMarkerParameters p;
    markerColorHsv(r, g, b, p.hue, p.saturation, p.value);
    if (!track) p.hue = float(int(p.hue)), p.saturation = float(int(p.saturation)), p.value = float(int(p.value));
    return p;
}

// Returns a pointer into the vector, valid only while the vector is unchanged, or null when it is
// empty. On equal distances the earlier marker wins.
const ColorMarker* nearest(const std::vector<ColorMarker>& markers, double x, double y) {
    const ColorMarker* best = nullptr;
    double bestD = 1e30;
    for (const ColorMarker& m : markers) {
        const double d = std::hypot(m.x - x, m.y - y);
        if (d < bestD) bestD = d, best = &m;
    }
    return best;
}

// The markers OpenCV's Python bindings find with the same tolerances; empty
// when the bindings are missing (the count line then is missing too).
std::vector<std::pair<double, double>> pythonMarkers(const cv::Mat& rgb, float r, float g, float b,
                                                     const ColorMarkerParameters& p, bool& ran) {
    // The image and the result file vanish with this object on return, so the results must be read
    // before then.
    QTemporaryDir dir;
    const std::string png = dir.path().toStdString() + "/discs.png", out = dir.path().toStdString() + "/m.txt";
    cv::Mat bgr;
    // imwrite takes its channels as BGR; without the swap the script would see red and blue
    // exchanged.
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    cv::imwrite(png, bgr);
    char args[256];
    // Nine significant digits are enough to carry a float through text unchanged.
    std::snprintf(args, sizeof args, " %.9g %.9g %.9g %d %d %d %d > '%s' 2>/dev/null", double(r), double(g),
                  double(b), p.hueTolerance, p.saturationTolerance, p.valueTolerance, p.maxArea, out.c_str());
    const std::string command =
        "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/color_markers.py' '" + png + "'" + args;
    // Any non-zero exit status counts as not run; the script's error output is discarded.
    ran = std::system(command.c_str()) == 0;
    std::vector<std::pair<double, double>> found;
    if (!ran) return found;
    FILE* f = std::fopen(out.c_str(), "r");
    // The file holds the count first, then one x y pair per marker.
    int n = 0;
    if (!f || std::fscanf(f, "%d", &n) != 1) {
        ran = false;
        if (f) std::fclose(f);
        return found;
    }
    for (int i = 0; i < n; ++i) {
        double x = 0, y = 0;
        if (std::fscanf(f, "%lf %lf", &x, &y) == 2) found.push_back({x, y});
    }
    std::fclose(f);
    return found;
}

TEST(ColorMarkerDetection, DiscsAreFoundWhereTheyWereDrawn) {
    const std::vector<Disc> discs = {{300.25, 200.5, 4}, {1500.75, 900.125, 5}, {960.5, 540.5, 6},
                                     {40.3, 1040.7, 5},  {1880.6, 30.2, 4}};
    const float r = 0.9f, g = 0.15f, b = 0.1f;
    cv::Mat image = discImage(discs, cv::Scalar(r * 255, g * 255, b * 255));
    // Two blobs that must not count: too large, and a thin bar.
    cv::circle(image, cv::Point(600, 600), 12, cv::Scalar(r * 255, g * 255, b * 255), cv::FILLED);
    cv::rectangle(image, cv::Rect(1200, 300, 30, 2), cv::Scalar(r * 255, g * 255, b * 255), cv::FILLED);
    // Detection draws circles into the image it is given, so the reference needs this untouched
    // copy.
    const cv::Mat original = image.clone();
    ColorMarkerParameters p = parametersFor(r, g, b, false);
    // A 30 x 2 bar scores about 0.98 or more on this measure and a disc close to 0, so the limit
    // separates them clearly.
    p.maxEccentricity = 0.5;
    std::vector<ColorMarker> markers;
    detectColorMarkers(image, p, markers);
    ASSERT_EQ(markers.size(), discs.size());
    for (const Disc& d : discs) {
        const ColorMarker* m = nearest(markers, d.x, d.y);
        ASSERT_TRUE(m);
        EXPECT_NEAR(m->x, d.x, 0.5) << d.x << "," << d.y;
        EXPECT_NEAR(m->y, d.y, 0.5) << d.x << "," << d.y;
        EXPECT_NEAR(m->radius, d.r, 1.0) << d.x << "," << d.y;
        // The mean saturation runs from 0 to 1, the parameter from 0 to 255.
        EXPECT_NEAR(m->meanSaturation, parametersFor(r, g, b, true).saturation / 255, 0.02);
    }
    // The circles drawn into the visualisation are green.
    cv::Mat diff;
    cv::absdiff(image, original, diff);
    EXPECT_GT(cv::countNonZero(diff.reshape(1)), 0);

    bool ran = false;
    const auto reference = pythonMarkers(original, r, g, b, p, ran);
    if (!ran) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "OpenCV's Python bindings are missing";
    // The reference has no roundness test: it keeps the bar.
    ASSERT_EQ(reference.size(), discs.size() + 1);
    for (const auto& ref : reference) {
        // The bar covers x 1200 to 1229 and y 300 to 301, which puts its centroid at (1214.5,
        // 300.5).
        const bool isBar = std::fabs(ref.second - 300.5) < 2 && std::fabs(ref.first - 1214.5) < 20;
        if (isBar) continue;
        const ColorMarker* m = nearest(markers, ref.first, ref.second);
        ASSERT_TRUE(m);
        // Much tighter than the 0.5 against the drawing: both sides measure the same pixels, so
        // rasterising adds no difference.
        EXPECT_NEAR(m->x, ref.first, 1e-3);
        EXPECT_NEAR(m->y, ref.second, 1e-3);
    }
}

TEST(ColorMarkerTracking, ARedMarkerAcrossTheHueWrapIsFollowed) {
    // The marker colour's hue lies just above 0, the disc's just below the wrap.
    const float r = 1.0f, g = 0.04f, b = 0.0f;
    // Hue is about 357.6 degrees against the marker colour's 2.4: some 5 degrees apart across the
    // wrap, but 355 without it.
    const cv::Scalar disc(255, 0, 10);
    std::vector<ColorMarker> markers;
    {
        cv::Mat first = discImage({{400.5, 300.25, 5}}, disc);
        // The marker found here is the starting position for the tracking below.
        detectColorMarkers(first, parametersFor(r, g, b, false), markers);
        ASSERT_EQ(markers.size(), 1u) << "detection wraps the hue";
    }
    ColorMarkerParameters p = parametersFor(r, g, b, true);
    for (int frame = 1; frame <= 8; ++frame) {
        const double x = 400.5 + 10 * frame, y = 300.25 + 2 * frame;
        cv::Mat image = discImage({{x, y, 5}}, disc);
        // The list is both input and output: each frame searches from the position left by the one
        // before, about 10 pixels away.
        trackColorMarkers(image, p, markers);
        ASSERT_EQ(markers.size(), 1u) << "frame " << frame;
        EXPECT_NEAR(markers[0].x, x, 0.5) << "frame " << frame;
        EXPECT_NEAR(markers[0].y, y, 0.5) << "frame " << frame;
        // Pixels no window visited are tinted.
        EXPECT_EQ(image.at<cv::Vec3b>(1000, 1800)[0], 200);
    }
    // Far beyond the search radius the marker is lost.
    cv::Mat away = discImage({{1500, 900, 5}}, disc);
    // The last position was near (480, 316), so the disc has jumped some 1175 pixels.
    trackColorMarkers(away, p, markers);
    EXPECT_TRUE(markers.empty());
}

TEST(ColorMarkerDetection, RoundnessDoesNotDependOnTheBlobsAngle) {
    // An ellipse of axes a > b at any angle: ((a^2 - b^2) / (a^2 + b^2))^2.
    const double a2 = 9, b2 = 4, expected = std::pow((a2 - b2) / (a2 + b2), 2);
    for (double degrees : {0.0, 22.5, 45.0, 67.5, 90.0, 135.0}) {
        const double t = degrees * M_PI / 180, c = std::cos(t), s = std::sin(t);
        // Second moments of the rotated ellipse. At 45 degrees mu20 and mu02 are both 6.5 and only
        // mu11, 2.5, shows the elongation; the result must still be (5 / 13)^2, about 0.148.
        const double mu20 = a2 * c * c + b2 * s * s, mu02 = a2 * s * s + b2 * c * c, mu11 = (a2 - b2) * c * s;
        EXPECT_NEAR(contourEccentricity(mu20, mu02, mu11), expected, 1e-12) << degrees;
    }
    // The two ends of the scale: equal spread in both directions gives 0, a line gives 1.
    EXPECT_EQ(contourEccentricity(5, 5, 0), 0);
    EXPECT_EQ(contourEccentricity(2, 0, 0), 1);
    // Hue is a circle of 256 steps: 250 to 3 is 9 by way of the wrap, not 247, and 128 is the
    // largest distance possible.
    const struct {
        float a, b, d;
    } hues[] = {{0, 255, 1}, {250, 3, 9}, {10, 20, 10}, {128, 0, 128}};
    for (const auto& h : hues) EXPECT_EQ(hueDistance(h.a, h.b), h.d) << h.a << " " << h.b;
}

TEST(ColorMarkerDetection, StrictBoundsAndEmptyLimitsFindNothing) {
    const float r = 0.9f, g = 0.15f, b = 0.1f;
    const cv::Mat base = discImage({{500.5, 500.5, 5}, {800, 200, 4}}, cv::Scalar(r * 255, g * 255, b * 255));
    const struct {
        const char* what;
        int hueTolerance, maxArea;
        size_t count;
    } cases[] = {{"defaults", 15, 140, 2}, {"hue tolerance 0", 0, 140, 0}, {"largest area 0", 15, 0, 0}};
    for (const auto& c : cases) {
        cv::Mat image = base.clone();
        ColorMarkerParameters p = parametersFor(r, g, b, false);
        p.hueTolerance = c.hueTolerance;
        p.maxArea = c.maxArea;
        // Starts with three stale entries, so an expected count of 0 also proves that detection
        // replaces the list's old contents.
        std::vector<ColorMarker> markers(3);
        detectColorMarkers(image, p, markers);
        EXPECT_EQ(markers.size(), c.count) << c.what;
    }
}

} // namespace
