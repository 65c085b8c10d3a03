/*
 * Builds the surroundings the live view tests run in: a real window holding the panel and a
 * paint-counting panel, synthetic shots, cameras and image streams, and helpers that count pixels
 * or log lines. A test creates the window first and then makes a shot active; the shot is set
 * before the interface is told, because the notification itself carries no shot. Images made here
 * are flat greys, so coloured or bright pixels in a read-back come from what is drawn over them.
 * The warning counter, the saved message handler, the log lines and the stream list are
 * process-wide, so their guard objects are meant to live one at a time.
 */
#include "ui/pulse/liveview/LiveViewTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QOpenGLContext>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/log.h"
#include "liveview/CWPluginLiveView.h"
#include "ui/pulse/shotmanagement/ShotManagementTestSupport.h"

namespace liveview_test {

ApplicationFirst::ApplicationFirst() { sm_test::ensureApplication(); }

namespace {
std::atomic<int> textureWarnings{0};
// Messages are passed on to this handler after counting, so test output stays as it was. It is a
// single slot: a second TextureWarnings created while one lives would store the counting function
// itself here.
QtMessageHandler handlerBeforeTextureWarnings = nullptr;

void countTextureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains("QOpenGLTexture")) ++textureWarnings;
    if (handlerBeforeTextureWarnings) handlerBeforeTextureWarnings(type, context, text);
}
} // namespace

TextureWarnings::TextureWarnings() {
    // Reset before the handler goes in, so that a warning arriving straight after installation is
    // kept.
    textureWarnings = 0;
    handlerBeforeTextureWarnings = qInstallMessageHandler(countTextureWarnings);
}

TextureWarnings::~TextureWarnings() { qInstallMessageHandler(handlerBeforeTextureWarnings); }

int TextureWarnings::count() const { return textureWarnings; }

FixtureShot::FixtureShot() : shot(std::make_shared<Shot>()) {
    std::string error;
    FixtureShotOptions o;
    o.frames = 30;
    o.withBackgrounds = false;
    const std::string path = dir.path().toStdString() + "/shot";
    ok = makeFixtureShot(path, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error, o);
    EXPECT_TRUE(ok) << error;
    // The shot is loaded only if its files were written; ok therefore means both steps succeeded.
    ok = ok && shot->metaData(path, 0x1234, false, false);
    for (auto& a : shot->skeletons) a.second.visible = false;
}

LiveViewWindow::LiveViewWindow() {
    window.resize(900, 640);
    // The widgets belong to the window through their Qt parents, so nothing here deletes them.
    auto* splitter = new QSplitter(Qt::Vertical, &window);
    splitter->setObjectName("mainSplitter");
    auto* area = new QWidget(splitter);
    area->setObjectName("centralWidget");
    auto* grid = new QGridLayout(area);
    grid->setObjectName("gridLayout");
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    auto* data = new QWidget(splitter);
    data->setObjectName("dataArea");
    splitter->addWidget(area);
    splitter->addWidget(data);
    window.setCentralWidget(splitter);
    auto* status = new QStatusBar(&window);
    status->setObjectName("statusBar");
    window.setStatusBar(status);
    interface = std::make_unique<CWInterface>(area, status, splitter, data, &window);
    interface->freezeSplitter();
    panel = std::make_shared<CWPluginLiveView>(interface.get());
    interface->addPlugin(panel);
    panel->setActive(true);
    counter = std::make_shared<CountingPanel>(interface.get());
    // The function is looked up at paint time, so a test may set, replace or clear paintCounter
    // whenever it likes. The captured this ties the callback to the window object's address.
    counter->onPaint = [this](CentralWindow* v) {
        if (paintCounter) paintCounter(v);
    };
    interface->addPlugin(counter);
    counter->setActive(true);
    window.show();
    // Reading back a viewport needs an exposed window and a valid OpenGL context. Both waits
    // return as soon as the condition holds; 60000 ms is only the upper limit.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    CentralWindow* v = viewport(0);
    EXPECT_TRUE(v && QTest::qWaitFor([v] { return v->context() && v->context()->isValid(); }, 60000))
        << "no OpenGL context";
}

LiveViewWindow::~LiveViewWindow() {
    // Cleared first: a test's callback often refers to locals declared after the window, which are
    // already gone when this destructor runs.
    paintCounter = nullptr;
    Shot::makeActive(nullptr);
    panel->unregisterImageListeners();
    // Reset in the body, while the window and the child widgets handed to the interface still
    // exist; members are destroyed only afterwards.
    interface.reset();
}

CentralWindow* LiveViewWindow::viewport(size_t i) {
    const std::vector<CentralWindow*> all = interface->getViewports();
    return i < all.size() ? all[i] : nullptr;
}

ShotActivation::ShotActivation(CWInterface& c, std::shared_ptr<Shot> shot) : cw(c) {
    Shot::makeActive(shot);
    cw.notifyShotChanged();
}

// Leaves no shot active instead of restoring an earlier one, so nested activations do not unwind
// to the outer shot.
ShotActivation::~ShotActivation() {
    Shot::makeActive(nullptr);
    cw.notifyShotChanged();
}

RecordingCamera::RecordingCamera(int number) : VideoLoader(number, 0) {
    // At a million frames per second a frame number equals its time in microseconds: frame 50 of a
    // 25/1 shot is asked for as 2000000.
    setFramerate(Rational{1000000, 1});
    setOpen(true);
}

std::shared_ptr<ImageBuffer> RecordingCamera::getImage(const videoframe_t& frame, bool undistort, int32_t level,
                                                       bool) {
    lastTimestamp = frame.frame;
    lastUndistort = undistort;
    lastLevel = level;
    auto image = ImageBuffer::create(640, 480, undistort, 0, frame, level, false);
    uint8_t* d = image->getCpuDataForWriting();
    // Grey 90 lies below the thresholds of both countRed (180) and countBright (150), so the bare
    // image adds nothing to either count.
    if (d) std::memset(d, 90, size_t(640) * 480 * 3);
    image->setHasData(true);
    // Copied on every request, so a test that changes roi on the camera sees it in the next image
    // fetched.
    image->roiLeft = roi.x();
    image->roiTop = roi.y();
    image->roiWidth = roi.width();
    image->roiHeight = roi.height();
    return image;
}

Camera RecordingCamera::record(const CamVec3& eye) {
    Camera c("recording");
    c.lookAt(eye, CamVec3{0, 0, 0}, CamVec3{0, 1, 0}, 1.0f, 0.8f, 0.75f);
    return c;
}

void placeOpenCamera(Shot& shot, int number, const CamVec3& position) {
    RecordingCamera* cam = shot.adoptCamera(std::make_unique<RecordingCamera>(number));
    cam->setCalibration(RecordingCamera::record(position), false, true);
}

std::shared_ptr<Shot> standInShot(int n) {
    auto shot = std::make_shared<Shot>();
    shot->framerate = Rational{25, 1};
    // For n = 3 the cameras stand at x = 0, 1000 and 2000, all turned towards the origin.
    for (int i = 0; i < n; ++i) placeOpenCamera(*shot, i, CamVec3{float(1000 * i), 1500, 5000});
    return shot;
}

void openShot(CWInterface& cw, std::shared_ptr<Shot> shot) {
    Shot::makeActive(std::move(shot));
    cw.notifyShotChanged();
}

namespace {
bool project(const CentralWindow& v, const CamVec3& p, float& px, float& py, bool behind) {
    const CamMat4& P = v.camera.getProjection();
    const float h[4] = {p.x, p.y, p.z, 1};
    float q[3] = {0, 0, 0};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) q[r] += P(r, c) * h[c];
    // Depth is positive in front of the camera and negative behind it. The negated comparisons
    // reject zero in both modes, which protects the division below, and NaN too; px and py are
    // then left untouched.
    if (behind ? !(q[2] < 0) : !(q[2] > 0)) return false;
    // Dividing by a negative depth mirrors the point through the origin: (200, 100, -2) gives
    // (-100, -50).
    v.imageToWidget(q[0] / q[2], q[1] / q[2], px, py);
    return std::isfinite(px) && std::isfinite(py);
}
} // namespace

bool projectToWidget(const CentralWindow& v, const CamVec3& p, float& px, float& py) {
    return project(v, p, px, py, false);
}

bool mirroredToWidget(const CentralWindow& v, const CamVec3& p, float& px, float& py) {
    return project(v, p, px, py, true);
}

namespace {
class CountingStream : public LiveImageStream {
public:
    CountingStream(int i, std::atomic<int>& c) : LiveImageStream(i), changes(c) {}
    void listenersChanged(bool) override { ++changes; }
    // Refers into the array of the StandInStreams that made the stream, so a stream must not be
    // notified after that object is gone.
    std::atomic<int>& changes;
};
} // namespace

StandInStreams::StandInStreams(int n) {
    for (auto& c : changes) c = 0;
    // Capped at 8 streams, whatever n asks for, since each needs its own entry in changes.
    for (int i = 0; i < n && i < 8; ++i) list.push_back(std::make_shared<CountingStream>(i, changes[i]));
    VellimMutexLocker lock(LiveImageStreams::lock());
    LiveImageStreams::list() = list;
}

StandInStreams::~StandInStreams() {
    VellimMutexLocker lock(LiveImageStreams::lock());
    // Empties the whole global list. This happens before the counters, which are members, are
    // destroyed.
    LiveImageStreams::list().clear();
}

std::shared_ptr<ImageBuffer> standInImage(int camera) {
    videoframe_t f;
    f.camera = camera;
    f.frame = 1;
    auto image = ImageBuffer::create(64, 48, false, 0, f, 0, false);
    uint8_t* d = image->getCpuDataForWriting();
    if (d) std::memset(d, 128, size_t(64) * 48 * 3);
    image->setHasData(true);
    return image;
}

int countRed(const QImage& image, const QRect& area) {
    // A null area means the whole image. QRect's bottom and right are inclusive, hence the <= in
    // the loops: a height of 50 from 0 covers rows 0 to 49.
    const QRect r = area.isNull() ? image.rect() : area.intersected(image.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80;
        }
    return n;
}

// Light grey and white: the unfocused badge's text is half transparent.
int countBright(const QImage& image, const QRect& area) {
    // A null area has no special meaning here, unlike in countRed: the intersection is empty and
    // the count is 0.
    const QRect r = area.intersected(image.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > 150 && qGreen(p) > 150 && qBlue(p) > 150;
        }
    return n;
}

void saveShot(const QImage& image, const std::string& name) {
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    image.save(dir + "/" + QString::fromStdString(name) + ".png");
}

} // namespace liveview_test

namespace uitest_log {
namespace {
std::mutex linesMutex;
std::vector<std::string> lines;
void collect(int, const std::string& text) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(text);
}
} // namespace

Capture::Capture() {
    {
        // Old lines go before the callback is added, and the inner scope frees the mutex first, so
        // addLogCallback never runs with it held.
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.clear();
    }
    addLogCallback(collect);
}

Capture::~Capture() { removeLogCallback(collect); }

// Counts lines containing the text, not occurrences, from the start of the capture rather than
// since the last call. Waiting runs the event loop, so pending repaints may happen in here.
int Capture::count(const std::string& text) {
    // Lines arrive on the logging thread in order: once this marker is in,
    // everything written before it is too. The marker goes out at the important
    // level: loading a shot writes notes enough to reach the per-level rate
    // limit, which would drop a note marker.
    static int serial = 0;
    // The serial keeps a second call from being satisfied by the first call's marker, which is
    // still among the lines.
    const std::string marker = "live view test marker " + std::to_string(++serial);
    logImportant("%s", marker.c_str());
    // Takes the mutex only for each look, because collect needs it to add the marker being waited
    // for.
    auto seen = [&] {
        std::lock_guard<std::mutex> lock(linesMutex);
        for (const auto& l : lines)
            if (l.find(marker) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(seen, 60000));
    std::lock_guard<std::mutex> lock(linesMutex);
    int n = 0;
    // Marker lines are left out, so a search text that happens to match their wording is not
    // counted.
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos && l.find("live view test marker") == std::string::npos) ++n;
    return n;
}

} // namespace uitest_log
