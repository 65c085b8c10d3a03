#pragma once
// Finding blobs of one colour in an RGB image. Detection seeds a watershed on
// the HSV image with pixels that certainly are (hue, saturation and value near
// the marker's) or certainly are not (hue far off) of the marker colour, and
// keeps the outer contours of the grown marker regions that are small and round
// enough. Tracking thresholds only square windows around the previous markers.
// Both draw into the visualisation (the input's own pixels): optionally darken
// what is not a marker, tint what tracking did not look at, circle the markers.
//
// Hues are on OpenCV's full-range circle (degrees / 360 x 256, 0..255), for the
// marker colour as for the pixels, so both operations wrap at the same place.
#include <opencv2/core.hpp>

#include <string>
#include <vector>

struct ColorMarker {
    float x = 0, y = 0, radius = 0;
    float meanHue = 0, meanSaturation = 0, meanValue = 0;
    float hueVariance = 0, saturationVariance = 0, valueVariance = 0;
};

struct ColorMarkerParameters {
    float hue = 0, saturation = 0, value = 0; // the marker colour: hue on the 256 circle, others 0..255
    int hueTolerance = 15;
    int hueToleranceMax = 20; // detection: hue distance of certain background
    int saturationTolerance = 60;
    int valueTolerance = 180;
    double maxEccentricity = 1;
    int maxArea = 140;
    int searchRadius = 60; // tracking: half side of the window
    bool darken = false;
    bool drawCentroids = true;
};

// Reference colour of r, g, b (0..1): hue on the 256 circle, saturation and value 0..255.
void markerColorHsv(float r, float g, float b, float& h, float& s, float& v);
// Distance of two hues on the 256 circle.
float hueDistance(float a, float b);
// |((mu20 - mu02)^2 + 4 mu11^2) / (mu20 + mu02)^2|: 0 for a disc, 1 for a line.
double contourEccentricity(double mu20, double mu02, double mu11);

// Both replace markers; visualisation is the 8-bit RGB image (changed in place).
void detectColorMarkers(cv::Mat& visualisation, const ColorMarkerParameters& p, std::vector<ColorMarker>& markers);
void trackColorMarkers(cv::Mat& visualisation, const ColorMarkerParameters& p, std::vector<ColorMarker>& markers);

// Logs "<name> took <ms> ms" as a note when it ends.
class ScopedTimer {
public:
    explicit ScopedTimer(std::string name, bool silent = false);
    ~ScopedTimer();

private:
    std::string name_;
    double start_;
    bool silent_;
};
