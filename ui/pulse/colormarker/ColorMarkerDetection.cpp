/*
 * Finds blobs of one colour in an 8-bit RGB image and measures them. Detection classifies the
 * whole image by hue, saturation and value and lets a watershed settle the doubtful pixels;
 * tracking only thresholds square windows around the earlier markers. Both produce a mask whose
 * outer contours go through the same shape tests and measurements. The image passed in is also the
 * output: it is converted to HSV first, and whatever is drawn or darkened afterwards does not
 * affect the colour tests.
 */
#include "colormarker/ColorMarkerDetection.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "core/misc/VellimTime.h"
#include "core/misc/log.h"

// The start is held in seconds; the destructor turns the difference into milliseconds.
ScopedTimer::ScopedTimer(std::string name, bool silent)
    : name_(std::move(name)), start_(double(getTime()) * 1e-6), silent_(silent) {}

// The time is logged when the scope ends, which is why single steps stand in their own braces.
// Inner timers report before the total.
ScopedTimer::~ScopedTimer() {
    if (!silent_) logNote("%s took % 3.3f ms", name_.c_str(), (double(getTime()) * 1e-6 - start_) * 1000.0);
}

// Takes channels from 0 to 1 and returns values on the scale of the 8-bit HSV image. For 1.0, 0.6,
// 0.4 the hue is 0.2 * 60 / 0.6 = 20 degrees, stored as about 14.2; saturation is 0.6 * 255 = 153
// and value 255.
void markerColorHsv(float r, float g, float b, float& h, float& s, float& v) {
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    float hue = 0;
    // Greys have no hue and keep 0; the test also avoids dividing by zero.
    if (mx != mn) {
        if (mx == r) {
            hue = (g - b) * 60 / (mx - mn);
            // Red with more blue than green comes out negative: 1, 0, 0.5 gives -30, which becomes
            // 330 degrees.
            if (g < b) hue += 360;
        } else if (mx == g) {
            hue = (b - r) * 60 / (mx - mn) + 120;
        } else {
            hue = (r - g) * 60 / (mx - mn) + 240;
        }
    }
    // On the image's hue circle: OpenCV's full range, degrees / 360 x 256.
    h = std::fmod(hue / 360 * 256, 256.0f);
    s = (mx == 0 ? 0 : 1 - mn / mx) * 255;
    v = mx * 255;
}

// Hue is a circle of 256 steps, so the shorter way round counts: 250 and 5 are 11 apart, not 245.
// Both values must lie within one turn; the largest distance is 128.
float hueDistance(float a, float b) {
    const float d = std::fabs(a - b);
    return std::min(d, 256.0f - d);
}

// The squared difference of the two main spreads over their squared sum, whatever the blob's
// direction. Spreads of 4 and 1 without a mixed term give 9 / 25 = 0.36; equal ones give 0. A
// shape without spread counts as fully elongated.
double contourEccentricity(double mu20, double mu02, double mu11) {
    const double sum = mu20 + mu02;
    if (sum == 0) return 1;
    const double diff = mu20 - mu02;
    return std::fabs((diff * diff + 4 * mu11 * mu11) / (sum * sum));
}

namespace {

bool isMarkerPixel(const cv::Vec3b& hsv, const ColorMarkerParameters& p) {
    // All comparisons are strict, so a tolerance of 0 matches nothing and 15 accepts distances
    // below 15.
    return hueDistance(hsv[0], p.hue) < p.hueTolerance && std::fabs(hsv[1] - p.saturation) < p.saturationTolerance &&
           std::fabs(hsv[2] - p.value) < p.valueTolerance;
}

uint8_t halved(uint8_t v) { return cv::saturate_cast<uint8_t>(std::lround(v * 0.5)); }

void evaluateContours(const std::vector<std::vector<cv::Point>>& contours, const cv::Mat& hsv, const cv::Mat& mask,
                      cv::Mat& vis, const ColorMarkerParameters& p, std::vector<ColorMarker>& markers) {
    for (const auto& contour : contours) {
        if (contour.size() < 4) continue;
        const cv::Moments m = cv::moments(contour);
        // The area is that of the polygon through the pixel centres: a block of 3 x 3 pixels
        // counts as 4, a line one pixel wide as 0. Zero must be refused because the centre is
        // divided by it.
        if (m.m00 == 0 || m.m00 > p.maxArea) continue;
        if (float(contourEccentricity(m.mu20, m.mu02, m.mu11)) > float(p.maxEccentricity)) continue;
        ColorMarker marker;
        marker.x = float(m.m10 / m.m00);
        marker.y = float(m.m01 / m.m00);
        float sum = 0;
        int minX = contour[0].x, maxX = minX, minY = contour[0].y, maxY = minY;
        for (const cv::Point& q : contour) {
            sum += (q.x - marker.x) * (q.x - marker.x) + (q.y - marker.y) * (q.y - marker.y);
            minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
            minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
        }
        // Root mean square distance of the contour points from the centre. For the 3 x 3 block
        // that is sqrt(12 / 8), about 1.22.
        marker.radius = std::sqrt(sum / float(contour.size()));
        // Scales the 0 to 255 channels to 0 to 1, so the means and variances are in those units.
        const float k = 0.0039215684f;
        float mean[3] = {0, 0, 0};
        int n = 0;
        for (int y = minY; y <= maxY; ++y)
            for (int x = minX; x <= maxX; ++x) {
                // The box around the contour is scanned and the mask picks the pixels, so holes
                // inside the contour do not enter the colour statistics.
                if (mask.at<uint8_t>(y, x) < 128) continue;
                const cv::Vec3b c = hsv.at<cv::Vec3b>(y, x);
                for (int i = 0; i < 3; ++i) mean[i] += c[i] * k;
                ++n;
            }
        float var[3] = {0, 0, 0};
        if (n > 0) {
            for (float& v : mean) v /= float(n);
            for (int y = minY; y <= maxY; ++y)
                for (int x = minX; x <= maxX; ++x) {
                    if (mask.at<uint8_t>(y, x) < 128) continue;
                    const cv::Vec3b c = hsv.at<cv::Vec3b>(y, x);
                    for (int i = 0; i < 3; ++i) var[i] += (c[i] * k - mean[i]) * (c[i] * k - mean[i]);
                }
            // Sample variance, divided by n - 1; a single pixel keeps a variance of 0.
            if (n > 1)
                for (float& v : var) v /= float(n - 1);
        }
        marker.meanHue = mean[0], marker.meanSaturation = mean[1], marker.meanValue = mean[2];
        marker.hueVariance = var[0], marker.saturationVariance = var[1], marker.valueVariance = var[2];
        markers.push_back(marker);
        // The last argument of the circle call gives coordinates three fractional bits, hence the
        // factor 8: a centre at 10.3 is passed as 82, which is 10.25 pixels.
        if (p.drawCentroids)
            cv::circle(vis, cv::Point(int(8 * marker.x), int(8 * marker.y)), int(8 * marker.radius),
                       cv::Scalar(0, 255, 0), 1, cv::LINE_8, 3);
    }
}

} // namespace

void detectColorMarkers(cv::Mat& vis, const ColorMarkerParameters& p, std::vector<ColorMarker>& markers) {
    ScopedTimer total("detect markers");
    // Cleared before the image is checked, so an unusable image leaves no old markers behind.
    markers.clear();
    if (vis.empty() || vis.type() != CV_8UC3) return;
    cv::Mat hsv;
    {
        ScopedTimer t("RGB -> HSV");
        cv::cvtColor(vis, hsv, cv::COLOR_RGB2HSV_FULL);
    }
    cv::Mat mask;
    {
        ScopedTimer t("segment");
        // The per-pixel tests as table lookups on the three channels: every
        // channel holds 256 values, so the tests vectorise.
        cv::Mat farLut(1, 256, CV_8UC1), nearLut(1, 256, CV_8UC1), satLut(1, 256, CV_8UC1), valLut(1, 256, CV_8UC1);
        for (int i = 0; i < 256; ++i) {
            // Hues at or beyond the outer tolerance are background, those inside the inner one may
            // be marker. With 20 and 15, a distance of 17 is neither and is left for the watershed
            // to decide.
            farLut.at<uint8_t>(i) = hueDistance(float(i), p.hue) < p.hueToleranceMax ? 0 : 255;
            nearLut.at<uint8_t>(i) = hueDistance(float(i), p.hue) < p.hueTolerance ? 255 : 0;
            satLut.at<uint8_t>(i) = std::fabs(i - p.saturation) < p.saturationTolerance ? 255 : 0;
            valLut.at<uint8_t>(i) = std::fabs(i - p.value) < p.valueTolerance ? 255 : 0;
        }
        cv::Mat channels[3];
        cv::split(hsv, channels);
        cv::Mat background, marker, saturationOk, valueOk;
        cv::LUT(channels[0], farLut, background);
        cv::LUT(channels[0], nearLut, marker);
        cv::LUT(channels[1], satLut, saturationOk);
        cv::LUT(channels[2], valLut, valueOk);
        cv::bitwise_and(marker, saturationOk, marker);
        cv::bitwise_and(marker, valueOk, marker);
        // Watershed wants 32-bit labels in which 0 means undecided.
        cv::Mat seeds = cv::Mat::zeros(vis.size(), CV_32SC1);
        seeds.setTo(1, background);
        // Written after the background, so marker wins where the two overlap, as they can when the
        // hue tolerance exceeds the outer one.
        seeds.setTo(255, marker);
        if (p.darken) {
            for (int y = 0; y < vis.rows; ++y) {
                const uint8_t* b = background.ptr<uint8_t>(y);
                const uint8_t* m = marker.ptr<uint8_t>(y);
                cv::Vec3b* v = vis.ptr<cv::Vec3b>(y);
                for (int x = 0; x < vis.cols; ++x) {
                    if (b[x]) v[x][0] = uint8_t(v[x][0] * 2);
                    if (m[x]) v[x][1] = uint8_t(v[x][1] * 2);
                }
            }
        }
        cv::watershed(hsv, seeds);
        // Watershed marks the borders between regions with -1 and leaves background at 1, so only
        // the marker label 255 passes.
        cv::compare(seeds, 1, mask, cv::CMP_GT);
        if (p.darken) {
            for (int y = 0; y < vis.rows; ++y) {
                const uint8_t* m = mask.ptr<uint8_t>(y);
                cv::Vec3b* v = vis.ptr<cv::Vec3b>(y);
                for (int x = 0; x < vis.cols; ++x)
                    if (!m[x]) v[x] = cv::Vec3b(halved(v[x][0]), halved(v[x][1]), halved(v[x][2]));
            }
        }
    }
    std::vector<std::vector<cv::Point>> contours;
    {
        ScopedTimer t("find contours");
        // Outer contours only: a hole in a blob yields no marker of its own and counts towards the
        // area.
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    }
    evaluateContours(contours, hsv, mask, vis, p, markers);
}

void trackColorMarkers(cv::Mat& vis, const ColorMarkerParameters& p, std::vector<ColorMarker>& markers) {
    ScopedTimer total("track markers");
    if (vis.empty() || vis.type() != CV_8UC3) {
        markers.clear();
        return;
    }
    cv::Mat hsv;
    cv::cvtColor(vis, hsv, cv::COLOR_RGB2HSV_FULL);
    cv::Mat mask = cv::Mat::zeros(vis.size(), CV_8UC1);
    cv::Mat visited = cv::Mat::zeros(vis.size(), CV_8UC1);
    const float r = float(p.searchRadius);
    for (const ColorMarker& m : markers) {
        // The window is clipped to the image: for y = 20 and a radius of 60 it starts at row 0
        // instead of -40. One entirely outside gives an empty range.
        const int y0 = std::max(0, int(m.y - r)), y1 = std::min(vis.rows - 1, int(m.y + r));
        const int x0 = std::max(0, int(m.x - r)), x1 = std::min(vis.cols - 1, int(m.x + r));
        for (int y = y0; y <= y1; ++y) {
            const cv::Vec3b* h = hsv.ptr<cv::Vec3b>(y);
            cv::Vec3b* v = vis.ptr<cv::Vec3b>(y);
            for (int x = x0; x <= x1; ++x) {
                if (isMarkerPixel(h[x], p))
                    mask.at<uint8_t>(y, x) = 255;
                else if (p.darken)
                    v[x] = cv::Vec3b(halved(v[x][0]), halved(v[x][1]), halved(v[x][2]));
                visited.at<uint8_t>(y, x) = 255;
            }
        }
    }
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    // Not before this point, because the loop above still needs the old positions. Nothing links
    // old markers to new ones: a blob seen from two windows yields one marker, and one that is not
    // found again drops out until the next detection.
    markers.clear();
    evaluateContours(contours, hsv, mask, vis, p, markers);
    // Pixels outside all windows are tinted to show where no search took place: 100, 80, 60
    // becomes 200, 40, 30.
    for (int y = 0; y < vis.rows; ++y) {
        const uint8_t* seen = visited.ptr<uint8_t>(y);
        cv::Vec3b* v = vis.ptr<cv::Vec3b>(y);
        for (int x = 0; x < vis.cols; ++x)
            if (!seen[x]) v[x] = cv::Vec3b(200, uint8_t(v[x][1] * 0.5), uint8_t(v[x][2] * 0.5));
    }
}
