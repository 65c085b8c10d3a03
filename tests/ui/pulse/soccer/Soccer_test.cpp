// The soccer pitch panel: the pitch model from the entered size, and the line
// images of the shown shot's camera images, checked against OpenCV's Python
// bindings on a synthetic pitch.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "common/shot/Shot.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/image/ImageBuffer.h"
#include "soccer/CWPluginSoccer.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

using preview_test::Activation;
using preview_test::PreviewWindow;
using preview_test::SizedCamera;

namespace {

// A camera that shows one fixed picture.
class PictureCamera : public SizedCamera {
public:
    // The base class takes its size from the picture, so the two agree. Copying a cv::Mat copies
    // only its header: the camera shares its pixels with the caller's matrix, and drawing into
    // that later would change what the camera shows.
    PictureCamera(int number, cv::Mat p) : SizedCamera(number, uint32_t(p.cols), uint32_t(p.rows)), picture(p) {}
    // The same picture is returned for whichever frame is asked; the frame and level are only
    // passed on to the buffer, and the two unnamed flags have no effect.
    std::shared_ptr<ImageBuffer> getImage(const videoframe_t& frame, bool, int32_t level, bool) override {
        return ImageBuffer::fromColorImage(picture, false, 0, frame, level);
    }
    cv::Mat picture;
};

// Grass with a gentle brightness ramp, a touchline, a halfway line, a thin
// diagonal and a bright blob near the border (where the reflected border counts).
cv::Mat syntheticPitch() {
    // Pixels are in OpenCV's blue, green, red order. Green is the largest channel all over the
    // grass: at x = 259, y = 179 the formula below gives blue 49, green 148, red 59.
    cv::Mat m(180, 260, CV_8UC3);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(30 + x / 13), uint8_t(110 + (x + y) % 40), uint8_t(40 + y / 9));
    // Both corners of a filled rectangle are included, so this line covers rows 60 to 62 and row
    // 61 is its middle, which the line image test samples.
    cv::rectangle(m, {0, 60}, {259, 62}, cv::Scalar(235, 238, 232), cv::FILLED);
    cv::rectangle(m, {150, 0}, {151, 179}, cv::Scalar(225, 230, 220), cv::FILLED);
    cv::line(m, {10, 170}, {240, 10}, cv::Scalar(210, 215, 205), 1);
    cv::circle(m, {3, 3}, 3, cv::Scalar(250, 250, 250), cv::FILLED);
    return m;
}

// Enters a value as a user would: selecting everything makes the typed keys replace the old
// number, and Return commits it. The helper returns void because ASSERT_TRUE needs that; a failed
// assertion leaves only this helper, and the calling test carries on.
void typeInto(QAbstractSpinBox* box, const QString& text) {
    QLineEdit* edit = box->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

TEST(SoccerPanel, PitchPointsFollowTheEnteredSize) {
    PreviewWindow w;
    CWPluginSoccer panel(w.cw.get());
    panel.scrollPanel->show();
    typeInto(panel.pitchWidth, "68");
    typeInto(panel.pitchLength, "105");
    ASSERT_EQ(panel.pitchPoints.size(), 29u);
    // Sizes are entered in metres and points come out in millimetres around the pitch centre: a
    // width of 68 gives x = ±34000 and a length of 105 gives z = ±52500. Near and far swap sides
    // between the ends: the left near corner has negative x, the right near corner positive x.
    // Distances of the inner markings count from the goal line, as in 5486.4 - 52500 = -47013.6.
    const struct {
        int index;
        const char* name;
        float x, z;
    } points[] = {
        {0, "Left Near Corner", -34000, -52500},
        {21, "Right Near Corner", 34000, 52500},
        {4, "Left Far Corner", 34000, -52500},
        {25, "Right Far Corner", -34000, 52500},
        {3, "Left Near Goal Post", -3657.6f, -52500},
        {9, "Left Far Goal Area", 9144, 5486.4004f - 52500},
        {11, "Left Far Penalty Area", 20116.8f, 16459.201f - 52500},
        {12, "Near Halfway", -34000, 0},
        {14, "Center Circle", 0, 0},
        {19, "Right Near Penalty Area", -20116.8f, 52500 - 16459.201f},
        {28, "Right Far Goal Post", -3657.6f, 52500},
    };
    // One index serves both the list row and the point, so the list and pitchPoints must keep the
    // same order.
    for (const auto& p : points) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(panel.pointList->item(p.index)->text().toStdString(), p.name);
        EXPECT_FLOAT_EQ(panel.pitchPoints[size_t(p.index)][0], p.x);
        EXPECT_EQ(panel.pitchPoints[size_t(p.index)][1], 0.0f);
        EXPECT_FLOAT_EQ(panel.pitchPoints[size_t(p.index)][2], p.z);
    }
    // Each pair holds two indices into pitchPoints: {0, 4} joins the left corners along the goal
    // line, and {0, 25} runs the length of the pitch at x = -34000. The vectors are compared
    // whole, so the order of the pairs and of the ends within a pair counts too.
    const std::vector<std::pair<int, int>> segments = {{0, 4},   {0, 25},  {4, 21},  {25, 21}, {12, 16}, {1, 10},
                                                       {5, 11},  {10, 11}, {26, 19}, {22, 20}, {19, 20}, {2, 8},
                                                       {6, 9},   {8, 9},   {27, 17}, {23, 18}, {17, 18}};
    EXPECT_EQ(panel.lineSegments, segments);

    // A new size keeps the image positions already set and the model's shape.
    panel.imagePositions[5] = {120.5f, 44.0f};
    // Half of 64 m is 32 m, hence x = -32000 for the first corner. Only the coordinates may change
    // here, since the image positions are matched to the points by index.
    typeInto(panel.pitchWidth, "64");
    EXPECT_FLOAT_EQ(panel.pitchPoints[0][0], -32000);
    EXPECT_EQ(panel.pitchPoints.size(), 29u);
    EXPECT_EQ(panel.pointList->count(), 29);
    EXPECT_EQ(panel.lineSegments, segments);
    ASSERT_EQ(panel.imagePositions.size(), 29u);
    EXPECT_EQ(panel.imagePositions[5], std::make_pair(120.5f, 44.0f));
    // A point without an image position holds -1, -1, and the resize must not turn that into a
    // real position.
    EXPECT_EQ(panel.imagePositions[6], std::make_pair(-1.0f, -1.0f));
}

TEST(SoccerPanel, LineImagesEqualOpenCVsFilterOfTheValue) {
    PreviewWindow w;
    auto shot = std::make_shared<Shot>();
    const cv::Mat pitch = syntheticPitch();
    // The order of adoption sets the order of the results: lineImages[0] belongs to the pitch and
    // lineImages[1] to the flat camera.
    shot->adoptCamera(std::make_unique<PictureCamera>(0, pitch));
    auto* flat = shot->adoptCamera(std::make_unique<SizedCamera>(1, 40, 30));
    flat->grey = 97;
    shot->currentFrame = 0;
    auto panel = std::make_shared<CWPluginSoccer>(w.cw.get());
    w.cw->addPlugin(panel);
    Activation active(*w.cw, shot);

    // This update comes before setActive on purpose: the shot and its cameras are already there,
    // so only the inactive state can keep the list empty.
    panel->update();
    EXPECT_TRUE(panel->lineImages.empty()) << "an inactive panel makes no line images";

    panel->setActive(true);
    panel->update();
    ASSERT_EQ(panel->lineImages.size(), 2u);
    const cv::Mat& lines = panel->lineImages[0];
    ASSERT_EQ(lines.type(), CV_8UC3);
    ASSERT_EQ(lines.size(), pitch.size());
    // The arguments of at() are row, then column. Column 40 is clear of the halfway line at
    // columns 150 and 151, and the diagonal passes neither sampled pixel, so channel 0, the
    // filter's response, depends here on the touchline alone.
    EXPECT_EQ(lines.at<cv::Vec3b>(61, 40)[0], 255) << "the touchline stands out";
    EXPECT_EQ(lines.at<cv::Vec3b>(30, 40)[0], 0) << "grass beside it does not";

    // The flat camera: no response anywhere, the value channel is its grey.
    const cv::Mat& uniform = panel->lineImages[1];
    ASSERT_EQ(uniform.size(), cv::Size(40, 30));
    // countNonZero accepts a single channel only, hence the split. Comparing channel 1 with 97
    // gives a mask that is nonzero where a pixel differs, so a count of 0 means that the whole
    // channel equals the camera's grey.
    std::vector<cv::Mat> channels;
    cv::split(uniform, channels);
    EXPECT_EQ(cv::countNonZero(channels[0]), 0);
    EXPECT_EQ(cv::countNonZero(channels[1] != 97), 0);
    EXPECT_EQ(cv::countNonZero(channels[2]), 0);

    QTemporaryDir dir;
    const std::string in = dir.path().toStdString() + "/pitch.png", out = dir.path().toStdString() + "/lines.png";
    // PNG is lossless, so the Python script reads exactly the pixels the panel worked with and
    // produced.
    ASSERT_TRUE(cv::imwrite(in, pitch));
    ASSERT_TRUE(cv::imwrite(out, lines));
    bool ok = false;
    const std::string result = charttest::runPython("line_response_check.py", in + " " + out, ok);
    // The test is skipped only when the script failed and its modules are missing. If they are
    // installed, a failed run reaches the assertion below and counts as an error.
    if (!ok && !orvanti_test::pythonHas("cv2, numpy")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with cv2, numpy is missing";
    ASSERT_TRUE(ok) << "the independent reader ran and failed" << ": " << result;
    std::istringstream fields(result);
    // Starting at -1 makes short output fail: once the stream runs out, the remaining numbers keep
    // their -1 and miss the expected 0.
    int d0 = -1, d1 = -1, d2 = -1, mismatched = -1;
    fields >> d0 >> d1 >> d2 >> mismatched;
    EXPECT_EQ(d0, 0) << "response: " << result;
    EXPECT_EQ(d1, 0) << "value: " << result;
    EXPECT_EQ(d2, 0) << result;
    EXPECT_EQ(mismatched, 0) << result;

    panel->scrollPanel->resize(420, 760);
    panel->scrollPanel->show();
    // The widget has to be exposed by the window system before its picture is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->scrollPanel));
    mw_test::saveScreenshot(panel->scrollPanel, "soccer_panel");
}

} // namespace
