/*
 * Computes the reference points and marking lines of a soccer pitch from its width and length, and
 * separately turns camera images into pictures in which thin bright lines stand out. Changing
 * either size recomputes the points and refills the point list. On update, the shown shot's images
 * are filtered one by one into lineImages, and the first picture available is previewed in the
 * panel.
 */
#include "soccer/CWPluginSoccer.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <map>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"

namespace {

// The regulation distances, from the centre line of a goal or from a goal line.
constexpr float GOAL_POST = 3657.6f;
constexpr float GOAL_AREA_CORNER = 9144.0f; // also the centre-circle radius
constexpr float PENALTY_AREA_CORNER = 20116.8f;
constexpr float GOAL_AREA_DEPTH = 5486.4004f;
constexpr float PENALTY_AREA_DEPTH = 16459.201f;

// The place in this table is the point number used by pointName and by the rows of pointList;
// inserting an entry in the middle renumbers every point after it.
const char* const POINT_NAMES[CWPluginSoccer::POINT_COUNT] = {
    "Left Near Corner",
    "Left Near Penalty Area - Goal Line",
    "Left Near Goal Area - Goal Line",
    "Left Near Goal Post",
    "Left Far Corner",
    "Left Far Penalty Area - Goal Line",
    "Left Far Goal Area - Goal Line",
    "Left Far Goal Post",
    "Left Near Goal Area",
    "Left Far Goal Area",
    "Left Near Penalty Area",
    "Left Far Penalty Area",
    "Near Halfway",
    "Near Halfway Circle",
    "Center Circle",
    "Far Halfway Circle",
    "Far Halfway",
    "Right Near Goal Area",
    "Right Far Goal Area",
    "Right Near Penalty Area",
    "Right Far Penalty Area",
    "Right Near Corner",
    "Right Near Penalty Area - Goal Line",
    "Right Near Goal Area - Goal Line",
    "Right Near Goal Post",
    "Right Far Corner",
    "Right Far Penalty Area - Goal Line",
    "Right Far Goal Area - Goal Line",
    "Right Far Goal Post",
};

// Each pair holds two indices into pitchPoints. {1, 10} runs from the goal line to the front
// corner of a penalty area, and {12, 16} is the halfway line. The goal posts and points 13 to 15
// are in no pair.
const std::pair<int, int> SEGMENTS[] = {{0, 4},   {0, 25},  {4, 21},  {25, 21}, {12, 16}, {1, 10},
                                        {5, 11},  {10, 11}, {26, 19}, {22, 20}, {19, 20}, {2, 8},
                                        {6, 9},   {8, 9},   {27, 17}, {23, 18}, {17, 18}};

VellimDoubleSpinBox* box(QWidget* parent, const char* name, double lo, double hi, double value, int decimals) {
    auto* b = new VellimDoubleSpinBox(parent);
    b->setObjectName(name);
    b->setRange(lo, hi);
    b->setDecimals(decimals);
    b->setValue(value);
    return b;
}

} // namespace

// The weights add up to 0 (eight times -0.5 against 1 + 2 + 1), so an evenly lit area gives 0
// whatever its brightness. A centred bright stripe three pixels wide collects the full 4, one
// pixel wide 2, and one covering all thirteen pixels cancels out.
const std::array<float, 13> CWPluginSoccer::LINE_KERNEL = {-0.5f, -0.5f, -0.5f, -0.5f, 0.0f, 1.0f, 2.0f,
                                                           1.0f,  0.0f,  -0.5f, -0.5f, -0.5f, -0.5f};

const char* CWPluginSoccer::pointName(int index) {
    return index >= 0 && index < POINT_COUNT ? POINT_NAMES[index] : "";
}

CWPluginSoccer::CWPluginSoccer(CWInterface* interface) : CWPlugin(interface, "soccer", "") {
    auto* content = new QWidget();
    content->setObjectName("SoccerPanel");
    auto* layout = new QFormLayout(content);
    pitchWidth = box(content, "pitchWidth", 1, 200, 68, 1);
    pitchWidth->setSuffix(" m");
    pitchLength = box(content, "pitchLength", 1, 200, 105, 1);
    pitchLength->setSuffix(" m");
    layout->addRow(tr("Width:"), pitchWidth);
    layout->addRow(tr("Length:"), pitchLength);
    grassHueMin = box(content, "grassHueMin", 0, 360, 60, 0);
    grassHueMax = box(content, "grassHueMax", 0, 360, 180, 0);
    grassSatMin = box(content, "grassSatMin", 0, 1, 0.2, 2);
    grassSatMax = box(content, "grassSatMax", 0, 1, 1, 2);
    grassValMin = box(content, "grassValMin", 0, 1, 0.1, 2);
    grassValMax = box(content, "grassValMax", 0, 1, 0.9, 2);
    lineSatMax = box(content, "lineSatMax", 0, 1, 0.3, 2);
    lineValMin = box(content, "lineValMin", 0, 1, 0.6, 2);
    layout->addRow(tr("Grass Hue:"), grassHueMin);
    layout->addRow(QString(), grassHueMax);
    layout->addRow(tr("Grass Saturation:"), grassSatMin);
    layout->addRow(QString(), grassSatMax);
    layout->addRow(tr("Grass Value:"), grassValMin);
    layout->addRow(QString(), grassValMax);
    layout->addRow(tr("Line Saturation Max:"), lineSatMax);
    layout->addRow(tr("Line Value Min:"), lineValMin);
    pointList = new QListWidget(content);
    pointList->setObjectName("pointList");
    pointList->setMinimumHeight(160);
    layout->addRow(pointList);
    linePreview = new QLabel(content);
    linePreview->setObjectName("linePreview");
    linePreview->setMinimumHeight(120);
    linePreview->setAlignment(Qt::AlignCenter);
    layout->addRow(linePreview);
    createScrollPanel(content);

    // Connected after the boxes hold their starting values, so building the panel does not trigger
    // the computation; the call at the end of the constructor makes the first one.
    for (VellimDoubleSpinBox* b : {pitchWidth, pitchLength})
        connect(b, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &CWPluginSoccer::computeLineMarkings);
    helpText = "<h1>Soccer</h1>Enter the size of the pitch; its line markings follow. The line images show "
               "where bright, thin lines run in the current camera images.";
    hasAdvancedMode = false;
    computeLineMarkings();
}

CWPluginSoccer::~CWPluginSoccer() = default;

void CWPluginSoccer::computeLineMarkings() {
    // Half sizes in millimetres, as the origin is the centre of the pitch: 68 m by 105 m gives W =
    // 34000 and L = 52500.
    const float W = float(pitchWidth->value()) * 0.5f * 1000.0f;
    const float L = float(pitchLength->value()) * 0.5f * 1000.0f;
    // resize fills in -1, -1 only for entries it adds, so a later change of pitch size keeps the
    // image positions already there.
    imagePositions.resize(POINT_COUNT, {-1.0f, -1.0f});
    // x runs across the pitch and z along it, with the goal lines at z = -L and z = L. At a length
    // of 105 m, point 10 has z = 16459.2 - 52500 = -36040.8.
    const float xz[POINT_COUNT][2] = {
        {-W, -L},
        {-PENALTY_AREA_CORNER, -L},
        {-GOAL_AREA_CORNER, -L},
        {-GOAL_POST, -L},
        {W, -L},
        {PENALTY_AREA_CORNER, -L},
        {GOAL_AREA_CORNER, -L},
        {GOAL_POST, -L},
        {-GOAL_AREA_CORNER, GOAL_AREA_DEPTH - L},
        {GOAL_AREA_CORNER, GOAL_AREA_DEPTH - L},
        {-PENALTY_AREA_CORNER, PENALTY_AREA_DEPTH - L},
        {PENALTY_AREA_CORNER, PENALTY_AREA_DEPTH - L},
        {-W, 0},
        {-GOAL_AREA_CORNER, 0},
        {0, 0},
        {GOAL_AREA_CORNER, 0},
        {W, 0},
        {-GOAL_AREA_CORNER, L - GOAL_AREA_DEPTH},
        {GOAL_AREA_CORNER, L - GOAL_AREA_DEPTH},
        {-PENALTY_AREA_CORNER, L - PENALTY_AREA_DEPTH},
        {PENALTY_AREA_CORNER, L - PENALTY_AREA_DEPTH},
        {W, L},
        {PENALTY_AREA_CORNER, L},
        {GOAL_AREA_CORNER, L},
        {GOAL_POST, L},
        {-W, L},
        {-PENALTY_AREA_CORNER, L},
        {-GOAL_AREA_CORNER, L},
        {-GOAL_POST, L},
    };
    pitchPoints.resize(POINT_COUNT);
    for (int i = 0; i < POINT_COUNT; ++i) pitchPoints[size_t(i)] = {xz[i][0], 0.0f, xz[i][1]};
    {
        const QSignalBlocker block(pointList);
        pointList->clear();
        for (const char* name : POINT_NAMES) pointList->addItem(tr(name));
    }
    lineSegments.assign(std::begin(SEGMENTS), std::end(SEGMENTS));
}

// rgb must hold three 8-bit channels per pixel, which update checks before calling. The kernel
// runs over the brightness along rows and along columns, so vertical lines answer in the first
// pass and horizontal ones in the second.
void CWPluginSoccer::lineResponse(const cv::Mat& rgb, cv::Mat& out) {
    if (out.rows != rgb.rows || out.cols != rgb.cols || out.type() != CV_8UC3) out.create(rgb.rows, rgb.cols, CV_8UC3);
    cv::Mat value(rgb.rows, rgb.cols, CV_32F);
    for (int y = 0; y < rgb.rows; ++y) {
        const uint8_t* p = rgb.ptr<uint8_t>(y);
        float* v = value.ptr<float>(y);
        for (int x = 0; x < rgb.cols; ++x, p += 3)
            v[x] = rgb2hsv(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f)[2];
    }
    const cv::Mat row(1, 13, CV_32F, const_cast<float*>(LINE_KERNEL.data()));
    const cv::Mat column(13, 1, CV_32F, const_cast<float*>(LINE_KERNEL.data()));
    cv::Mat across, along;
    // Depth -1 keeps the float type of the input, so negative answers survive until the two passes
    // are added.
    cv::filter2D(value, across, -1, row, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    cv::filter2D(value, along, -1, column, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    for (int y = 0; y < rgb.rows; ++y) {
        const float* a = across.ptr<float>(y);
        const float* b = along.ptr<float>(y);
        const float* v = value.ptr<float>(y);
        uint8_t* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < rgb.cols; ++x, o += 3) {
            // A one-pixel vertical line of brightness 0.8 on 0.5 gives 0.3 * 2 = 0.6 across and 0
            // along, hence 153; three pixels wide it reaches 1.2, or 306, which is clamped to 255.
            const float r = (a[x] + b[x]) * 255.0f;
            o[0] = uint8_t(std::min(255.0f, std::max(0.0f, r)));
            // Brightness goes to green, so plain bright areas look green and bright lines yellow.
            // There is no clamp here, so this relies on brightness staying within 0 to 1.
            o[1] = uint8_t(v[x] * 255.0f);
            o[2] = 0;
        }
    }
}

void CWPluginSoccer::update() {
    try {
        if (!active) return;
        Shot_p shot = CWInterface::shownShot();
        if (!shot) return;
        std::vector<std::shared_ptr<ImageBuffer>> images;
        std::map<int, std::shared_ptr<const Camera>> calibrations;
        shot->getImages(images, calibrations, false, false, false);
        // Slot i belongs to image i, and a skipped image does not shift the others. New slots
        // start as empty matrices, which the preview passes over.
        lineImages.resize(images.size());
        for (size_t i = 0; i < images.size(); ++i) {
            if (!images[i]) continue;
            const cv::Mat rgb = images[i]->convertToOpenCV();
            if (rgb.empty() || rgb.type() != CV_8UC3) {
                logWarning("soccer: camera image %d is no 8-bit colour image; no line image made", int(i));
                continue;
            }
            lineResponse(rgb, lineImages[i]);
        }
        showLineImage();
    } catch (const std::exception& e) {
        logWarning("soccer: %s", e.what());
    }
}

void CWPluginSoccer::showLineImage() {
    for (const cv::Mat& m : lineImages) {
        if (m.empty()) continue;
        // The QImage only borrows the matrix memory, hence the explicit row stride; fromImage
        // makes the copy that the label keeps. A 1920 by 1080 picture is shown at 360 by 202.
        const QImage image(m.data, m.cols, m.rows, int(m.step), QImage::Format_RGB888);
        linePreview->setPixmap(QPixmap::fromImage(image).scaled(360, 240, Qt::KeepAspectRatio));
        return;
    }
    // Reached only when no slot holds a picture, so an earlier preview does not linger.
    linePreview->clear();
}
