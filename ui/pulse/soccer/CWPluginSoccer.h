#pragma once
// The soccer pitch panel: the line markings of a football pitch as 29 named
// points (millimetres, centre spot at the origin, y up, x across the pitch, z
// along it) and 17 segments between them, sized by the pitch's width and
// length; and, per camera image of the shown shot, a line-response image in
// which bright thin lines stand out (byte 0 the response, byte 1 the value).
#include <array>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "common/framework/CWPlugin.h"

class QLabel;
class QListWidget;
class VellimDoubleSpinBox;

class CWPluginSoccer : public CWPlugin {
    Q_OBJECT
public:
    static constexpr int POINT_COUNT = 29;
    // Sums to 0, so flat areas give no response.
    static const std::array<float, 13> LINE_KERNEL;

    explicit CWPluginSoccer(CWInterface* interface);
    ~CWPluginSoccer() override;

    static const char* pointName(int index);

    VellimDoubleSpinBox* pitchWidth = nullptr;  // metres, touchline to touchline
    VellimDoubleSpinBox* pitchLength = nullptr; // metres, goal line to goal line
    // Grass hue, saturation and value ranges, and the line limits; the line
    // images do not depend on them.
    VellimDoubleSpinBox *grassHueMin = nullptr, *grassHueMax = nullptr, *grassSatMin = nullptr,
                        *grassSatMax = nullptr, *grassValMin = nullptr, *grassValMax = nullptr,
                        *lineSatMax = nullptr, *lineValMin = nullptr;
    QListWidget* pointList = nullptr;
    QLabel* linePreview = nullptr;

    std::vector<std::array<float, 3>> pitchPoints;
    std::vector<std::pair<int, int>> lineSegments;
    // (-1, -1): not set.
    std::vector<std::pair<float, float>> imagePositions;
    std::vector<cv::Mat> lineImages;

    // One image's line response (8-bit, 3 channels in and out).
    static void lineResponse(const cv::Mat& rgb, cv::Mat& out);

public slots:
    void computeLineMarkings();
    void update();

private:
    void showLineImage();
};
