#pragma once
// The colour-marker panel: finds blobs of one chosen colour in the images the
// camera viewports show, keeps each camera's markers, follows them from frame
// to frame and lays the visualisation over each camera viewport. Its
// parameters live in the form only (no settings). GUI thread only.
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "colormarker/ColorMarkerDetection.h"
#include "common/framework/CWPlugin.h"

class ImageBuffer;
class QCheckBox;
class QLabel;
class QOpenGLTexture;
class QToolButton;
class VellimDoubleSpinBox;
class VellimSpinBox;

struct ColorMarkerPanelForm {
    QToolButton *detect = nullptr, *markerColor = nullptr;
    VellimSpinBox *hueTolerance = nullptr, *hueToleranceTrack = nullptr, *hueToleranceMax = nullptr;
    VellimSpinBox *saturationTolerance = nullptr, *saturationToleranceTrack = nullptr;
    VellimSpinBox *valueTolerance = nullptr, *valueToleranceTrack = nullptr;
    VellimDoubleSpinBox *maxEccentricity = nullptr, *maxEccentricityTrack = nullptr;
    VellimSpinBox *maxArea = nullptr, *maxAreaTrack = nullptr, *searchRadius = nullptr;
    QCheckBox *drawCentroids = nullptr, *darken = nullptr, *alwaysDetect = nullptr;
    void setupUi(QWidget* form);
};

class CWPluginColorMarker : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginColorMarker(CWInterface* interface);
    ~CWPluginColorMarker() override;

    void onActivated() override;
    void viewportCameraChanged(CentralWindow* viewport) override;
    // Its overlay goes in its context, current then; the overlays after it
    // move up. Also how the overlays go when the window closes.
    void viewportClosing(CentralWindow* viewport) override;
    void shotChanged() override;
    // Stops the passes.
    void shutdown() override;
    void paintOverlay(CentralWindow* viewport, QPainter* painter) override;

    void detectMarkersInImage(std::shared_ptr<ImageBuffer> image, std::vector<ColorMarker>& markers,
                              cv::Mat& visualisation);
    void trackMarkersInImage(std::shared_ptr<ImageBuffer> image, std::vector<ColorMarker>& markers,
                             cv::Mat& visualisation);
    // The form's values for detection (track false) or tracking.
    ColorMarkerParameters parameters(bool track) const;

    // Opens the colour dialog; tests replace it (an invalid colour: cancelled).
    std::function<QColor(const QColor& initial)> chooseColor;

    ColorMarkerPanelForm form;
    float markerRgb[3] = {1.0f, 0.6f, 0.4f};
    std::vector<std::vector<ColorMarker>> markersPerCamera;
    std::vector<std::shared_ptr<QOpenGLTexture>> overlayTextures;
    // The last visualisation of each viewport, as uploaded (tests look at it).
    std::vector<cv::Mat> overlayImages;
    QTimer updateTimer;

public slots:
    void selectMarkerColor();
    void toleranceChanged();
    void detectMarkers();
    void playbackFrameChanged() override;

private:
    void pass(bool detectAll);
    void releaseTextures();
    void applyTimerRule();
};
