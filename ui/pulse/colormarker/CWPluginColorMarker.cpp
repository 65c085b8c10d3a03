/*
 * Builds the colour-marker panel and runs its passes over the camera viewports. Button, tolerance
 * and camera changes ask for a full detection, while the timer and playback ask for a frame pass;
 * both end in the same loop, which fetches each viewport's image, finds the markers and uploads
 * the picture that paintOverlay draws later. Markers are kept by camera index, but overlay
 * textures and images by window index, so the two must not be mixed up. A frame pass handles only
 * cameras that a detection has already reached, and a shot change empties all three lists.
 */
#include "colormarker/CWPluginColorMarker.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QOpenGLTexture>
#include <QSpacerItem>
#include <QToolButton>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"

namespace {

// The translation context is a fixed string, so texts are looked up under "ColorMarkerPanel"
// whatever class calls this.
QString tr(const char* text) { return QCoreApplication::translate("ColorMarkerPanel", text); }

} // namespace

void ColorMarkerPanelForm::setupUi(QWidget* w) {
    w->setObjectName("ColorMarkerPanel");
    w->setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    auto* grid = new QGridLayout(w);
    grid->setObjectName("gridLayout");
    auto label = [&](int row, int column, const char* name, const char* text) {
        auto* l = new QLabel(tr(text), w);
        l->setObjectName(name);
        grid->addWidget(l, row, column);
    };
    auto intBox = [&](int row, int column, const char* name, int lo, int hi, int value, int step = 1) {
        auto* b = new VellimSpinBox(w);
        b->setObjectName(name);
        // The range goes in before the value because setValue clamps: in the 0 to 99 that a plain
        // QSpinBox starts with, a value of 180 would end up as 99.
        b->setRange(lo, hi);
        b->setSingleStep(step);
        b->setValue(value);
        grid->addWidget(b, row, column);
        return b;
    };
    auto realBox = [&](int row, int column, const char* name) {
        auto* b = new VellimDoubleSpinBox(w);
        b->setObjectName(name);
        b->setDecimals(3);
        b->setSingleStep(0.05);
        // Eccentricity is a ratio from 0 (round) to 1 (a line). A limit of 1 therefore lets every
        // shape pass until the user lowers it.
        b->setRange(0, 1);
        b->setValue(1);
        grid->addWidget(b, row, column);
        return b;
    };
    detect = new QToolButton(w);
    detect->setObjectName("detect");
    detect->setText(tr("Detect"));
    grid->addWidget(detect, 1, 1);
    label(1, 2, "label_6", "Track");
    label(1, 3, "label_9", "Max");
    label(2, 0, "label", "Marker Color:");
    markerColor = new QToolButton(w);
    markerColor->setObjectName("markerColor");
    markerColor->setText("...");
    markerColor->setIcon(QIcon(":/Ravarid/advanced.png"));
    markerColor->setToolTip(tr("Set the color of the enhanced edges"));
    grid->addWidget(markerColor, 2, 1);
    label(3, 0, "label_2", "Hue Tolerance:");
    hueTolerance = intBox(3, 1, "hueTolerance", 0, 255, 15);
    hueToleranceTrack = intBox(3, 2, "hueToleranceTrack", 0, 255, 15);
    // Used by detection alone: hues at least this far from the marker colour are seeded as
    // background, so it normally lies above the hue tolerance (20 against 15).
    hueToleranceMax = intBox(3, 3, "hueToleranceMax", 0, 255, 20);
    label(4, 0, "label_4", "Saturation Tolerance:");
    saturationTolerance = intBox(4, 1, "saturationTolerance", 0, 255, 60);
    saturationToleranceTrack = intBox(4, 2, "saturationToleranceTrack", 0, 255, 60);
    label(5, 0, "label_3", "Value Tolerance:");
    valueTolerance = intBox(5, 1, "valueTolerance", 0, 255, 180);
    valueToleranceTrack = intBox(5, 2, "valueToleranceTrack", 0, 255, 180);
    label(6, 0, "label_5", "Max Eccentricity:");
    maxEccentricity = realBox(6, 1, "maxEccentricity");
    maxEccentricityTrack = realBox(6, 2, "maxEccentricityTrack");
    label(7, 0, "label_8", "Max Area:");
    maxArea = intBox(7, 1, "maxArea", 0, 10000, 140, 10);
    maxAreaTrack = intBox(7, 2, "maxAreaTrack", 0, 10000, 140, 10);
    label(8, 0, "label_7", "Search Radius:");
    // Stands in the "Track" column because only tracking searches around earlier positions. It is
    // half the side of a square window, in pixels.
    searchRadius = intBox(8, 2, "searchRadius", 10, 300, 60);
    drawCentroids = new QCheckBox(tr("draw centroids"), w);
    drawCentroids->setObjectName("drawCentroids");
    drawCentroids->setChecked(true);
    grid->addWidget(drawCentroids, 10, 0, 1, 3);
    darken = new QCheckBox(tr("darken visualization"), w);
    darken->setObjectName("darken");
    grid->addWidget(darken, 11, 0, 1, 3);
    alwaysDetect = new QCheckBox(tr("always detect"), w);
    alwaysDetect->setObjectName("alwaysDetect");
    // While this is checked, frame passes detect over the whole image too; the "Track" values take
    // effect only once it is cleared.
    alwaysDetect->setChecked(true);
    grid->addWidget(alwaysDetect, 12, 0);
    // The rows keep their own heights at the top of a tall dock; the room
    // left over goes below them.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 13, 0);
}

CWPluginColorMarker::CWPluginColorMarker(CWInterface* interface) : CWPlugin(interface, "colorMarker", "") {
    auto* content = new QWidget();
    form.setupUi(content);
    createScrollPanel(content);
    // Connected after setupUi, so the starting values set there do not trigger passes.
    connect(form.detect, &QToolButton::clicked, this, &CWPluginColorMarker::detectMarkers);
    connect(form.markerColor, &QToolButton::clicked, this, &CWPluginColorMarker::selectMarkerColor);
    // Only these detection boxes and the eccentricity below start a new detection when they
    // change. The other values are read from the form when the next pass asks for its parameters.
    for (VellimSpinBox* b : {form.hueTolerance, form.saturationTolerance, form.valueTolerance, form.maxArea})
        connect(b, QOverload<int>::of(&QSpinBox::valueChanged), this, &CWPluginColorMarker::toleranceChanged);
    connect(form.maxEccentricity, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CWPluginColorMarker::toleranceChanged);
    connect(&updateTimer, &QTimer::timeout, this, &CWPluginColorMarker::playbackFrameChanged);
    helpText = "<h1>Color Marker</h1>This panel allows you to adjust parameters for color based marker tracking.";
    hasAdvancedMode = false;
}

CWPluginColorMarker::~CWPluginColorMarker() { updateTimer.stop(); }

ColorMarkerParameters CWPluginColorMarker::parameters(bool track) const {
    ColorMarkerParameters p;
    // Worked out afresh on each call, so a newly chosen colour applies from the next pass without
    // any further notice.
    markerColorHsv(markerRgb[0], markerRgb[1], markerRgb[2], p.hue, p.saturation, p.value);
    if (!track) {
        // Detection compares with whole numbers.
        p.hue = float(int(p.hue)), p.saturation = float(int(p.saturation)), p.value = float(int(p.value));
    }
    // Each tolerance comes from the column that fits the pass. The outer hue tolerance and the
    // search radius have one box each and are filled in for both kinds.
    p.hueTolerance = (track ? form.hueToleranceTrack : form.hueTolerance)->value();
    p.hueToleranceMax = form.hueToleranceMax->value();
    p.saturationTolerance = (track ? form.saturationToleranceTrack : form.saturationTolerance)->value();
    p.valueTolerance = (track ? form.valueToleranceTrack : form.valueTolerance)->value();
    p.maxEccentricity = (track ? form.maxEccentricityTrack : form.maxEccentricity)->value();
    p.maxArea = (track ? form.maxAreaTrack : form.maxArea)->value();
    p.searchRadius = form.searchRadius->value();
    p.darken = form.darken->isChecked();
    p.drawCentroids = form.drawCentroids->isChecked();
    return p;
}

void CWPluginColorMarker::detectMarkersInImage(std::shared_ptr<ImageBuffer> image, std::vector<ColorMarker>& markers,
                                               cv::Mat& visualisation) {
    // The matrix is input and canvas at once: the detector reads the colours from it and then
    // draws into it, so the caller gets the overlay picture back in the same object.
    visualisation = image->convertToOpenCV();
    detectColorMarkers(visualisation, parameters(false), markers);
}

void CWPluginColorMarker::trackMarkersInImage(std::shared_ptr<ImageBuffer> image, std::vector<ColorMarker>& markers,
                                              cv::Mat& visualisation) {
    // Here the markers are input as well: their old positions say where to search, and the list is
    // then replaced by what was found.
    visualisation = image->convertToOpenCV();
    trackColorMarkers(visualisation, parameters(true), markers);
}

void CWPluginColorMarker::applyTimerRule() {
    // The timer drives the panel only while it is active and no recorded shot is, at one pass per
    // 100 ms. For a recorded shot the timer stays off, and frame passes come through
    // playbackFrameChanged being called as an override.
    Shot_p active = Shot::getActiveShot();
    if (isActive() && (!active || active.get() == Shot::getLiveShot()))
        updateTimer.start(100);
    else
        updateTimer.stop();
}

void CWPluginColorMarker::onActivated() { applyTimerRule(); }

void CWPluginColorMarker::viewportCameraChanged(CentralWindow*) {
    // The viewport that changed is not singled out; all viewports are detected again.
    if (isActive()) detectMarkers();
}

void CWPluginColorMarker::viewportClosing(CentralWindow* v) {
    if (!v || v->windowIndex < 0) return;
    const size_t i = size_t(v->windowIndex);
    if (i < overlayTextures.size()) {
        // The texture has to go while its slot still exists and in the context of its own
        // viewport; only then may the slot be erased.
        releaseTexturesInContext(v, {&overlayTextures[i]});
        // Erasing closes the gap: when window 1 of three closes, slot 2 becomes slot 1. The lists
        // stay right only if the windows behind it are renumbered in the same way.
        overlayTextures.erase(overlayTextures.begin() + std::ptrdiff_t(i));
    }
    // Images are plain memory and need no context.
    if (i < overlayImages.size()) overlayImages.erase(overlayImages.begin() + std::ptrdiff_t(i));
}

// The program's end: no pass runs any more. The overlays go with their
// viewports (viewportClosing), each in its own context, when the window
// closes; the panel itself goes later, with no context of its own.
void CWPluginColorMarker::shutdown() { updateTimer.stop(); }

void CWPluginColorMarker::releaseTextures() {
    // Without an interface there are no viewports to visit, and the list is just emptied at the
    // end.
    const std::vector<CentralWindow*> viewports = interface ? interface->getViewports() : std::vector<CentralWindow*>();
    for (CentralWindow* v : viewports)
        if (v && v->windowIndex >= 0 && size_t(v->windowIndex) < overlayTextures.size())
            releaseTexturesInContext(v, {&overlayTextures[size_t(v->windowIndex)]});
    overlayTextures.clear();
}

void CWPluginColorMarker::shotChanged() {
    // Old positions mean nothing in another shot. With the list empty, frame passes skip every
    // camera until a detection fills it again.
    markersPerCamera.clear();
    // Must come before the slots are dropped, since each texture is released through the viewport
    // whose window index it is stored under.
    releaseTextures();
    overlayImages.clear();
    Shot_p active = Shot::getActiveShot();
    if (!active || active.get() == Shot::getLiveShot())
        updateTimer.start(100);
    else
        updateTimer.stop();
}

void CWPluginColorMarker::paintOverlay(CentralWindow* viewport, QPainter* painter) {
    const int index = viewport->windowIndex;
    // A slot can exist and still be empty: giving window 2 an overlay first also creates slots 0
    // and 1 without textures.
    if (index < 0 || size_t(index) >= overlayTextures.size() || !overlayTextures[size_t(index)]) return;
    viewport->drawImage(overlayTextures[size_t(index)].get(), painter, 1.0f);
}

void CWPluginColorMarker::selectMarkerColor() {
    try {
        // The flag is raised for as long as the dialog is open. Both the normal way out and the
        // catch block lower it, or it would stay set after an exception.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        const QColor initial(int(markerRgb[0] * 255), int(markerRgb[1] * 255), int(markerRgb[2] * 255), 255);
        const QColor chosen = chooseColor ? chooseColor(initial) : QColorDialog::getColor(initial, nullptr, "");
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        // Cancelling gives an invalid colour, which leaves the old one in place.
        if (chosen.isValid()) {
            markerRgb[0] = float(chosen.redF());
            markerRgb[1] = float(chosen.greenF());
            markerRgb[2] = float(chosen.blueF());
        }
    } catch (const std::exception& e) {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("colour markers: %s", e.what());
    }
}

void CWPluginColorMarker::toleranceChanged() { detectMarkers(); }

void CWPluginColorMarker::detectMarkers() { pass(true); }

void CWPluginColorMarker::playbackFrameChanged() { pass(false); }

// The one route for every pass. With detectAll each camera is searched from scratch and its list
// created if needed; without it only known cameras are handled, by tracking or, if "always detect"
// is on, by detection.
void CWPluginColorMarker::pass(bool detectAll) {
    if (!interface) return;
    // Slots are called from Qt's event loop, which exceptions must not cross, so they end here as
    // a warning. One that gets this far ends the pass for the remaining viewports too.
    try {
        const std::vector<CentralWindow*> viewports = interface->getViewports();
        Shot_p shot = CWInterface::shownShot();
        if (!shot) return;
        for (CentralWindow* viewport : viewports) {
            if (!viewport) continue;
            const int cam = viewport->cameraIndex;
            if (cam < 0) continue;
            // A viewport not shown yet has no context to hold its overlay;
            // it gets one from the first pass after it was shown.
            if (!viewport->context()) continue;
            const int index = viewport->windowIndex;
            VideoLoader* loader = shot->getVideoLoaderByNumber(cam);
            if (!loader) continue;
            // A camera no detection has reached yet has nothing to follow: it
            // is skipped before its image is fetched, which for a played shot
            // would decode a frame per viewport and frame for nothing.
            if (!detectAll && size_t(cam) >= markersPerCamera.size()) continue;
            std::shared_ptr<ImageBuffer> image = loader->getImage();
            if (!image) continue;
            // The inner try limits a failure to this viewport; the loop goes on with the next one.
            try {
                // Markers are searched in the colour-mapped, undistorted picture, so their
                // positions are in undistorted pixels.
                image = image->colorMapCopy();
                if (image) image = loader->undistortImage(image, true);
            } catch (const std::exception& e) {
                // An image layout without a colour copy: this viewport has nothing to show.
                logNote("ColorMarkers: camera %d skipped: %s", cam, e.what());
                continue;
            }
            if (!image) continue;
            // Lists are made up to this camera: camera 3 on an empty list creates four, and the
            // first three stay empty until their own detection.
            if (detectAll && markersPerCamera.size() < size_t(cam) + 1) markersPerCamera.resize(size_t(cam) + 1);
            // In range in both cases: a detection has just grown the list, and a frame pass has
            // skipped cameras beyond its end. Two viewports on the same camera share one entry.
            std::vector<ColorMarker>& markers = markersPerCamera[size_t(cam)];
            cv::Mat visualisation;
            if (detectAll || form.alwaysDetect->isChecked())
                detectMarkersInImage(image, markers, visualisation);
            else
                trackMarkersInImage(image, markers, visualisation);
            logNote(detectAll ? "ColorMarkers: detected %d markers on camera %d"
                              : "PluginColorMarker detected %d markers on camera %d",
                    int(markers.size()), cam);
            // Markers are kept even for a viewport without a window index; only the overlay needs
            // one.
            if (index < 0) continue;
            // Both lists grow together, so one size check covers the two.
            if (overlayTextures.size() < size_t(index) + 1) {
                overlayTextures.resize(size_t(index) + 1);
                overlayImages.resize(size_t(index) + 1);
            }
            if (!visualisation.empty()) {
                // A deep copy, so the kept picture does not change when the working matrix is
                // reused or released.
                overlayImages[size_t(index)] = visualisation.clone();
                uploadTexture(viewport, overlayTextures[size_t(index)], visualisation);
            }
            if (detectAll) viewport->refresh();
        }
    } catch (const std::exception& e) {
        logWarning("colour markers: %s", e.what());
    }
}
