// What composing a window of multisampled viewports costs per shown frame,
// with the window's own surface multisampled as the default surface format
// (10 samples) makes it, against the same window whose surface
// createWindowWithoutSamples made. Each window holds 1 or 8 viewports
// (QOpenGLWidgets of the default format) that draw a camera-sized texture
// over their whole area, at 1920 x 1061 as a maximised window on a full-HD
// screen has it. The two windows take turns in rounds within one run, so that
// the machine's load falls on both alike; a round repaints every viewport of
// one window at each swap for a fixed number of swaps. Printed: the median
// time from swap to swap of each, and their ratio (unsampled over sampled).
// Needs a display with GL: xvfb-run -a -s "-screen 0 1920x1080x24" bench_window_surface
#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/viewport/CentralWindow.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1061;
constexpr int kRounds = 7;
constexpr int kSwapsPerRound = 30;

// Draws one 1920 x 1080 RGB texture over its area, as a viewport shows a
// camera image.
class ImageView : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    using QOpenGLWidget::QOpenGLWidget;

protected:
    void initializeGL() override {
        initializeOpenGLFunctions();
        std::vector<unsigned char> pixels(size_t(1920) * 1080 * 3);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (unsigned char)(i * 7 / 3);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 1920, 1080, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    void paintGL() override {
        glClearColor(0.2f, 0.2f, 0.25f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 1);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 1);
        glVertex2f(1, -1);
        glTexCoord2f(1, 0);
        glVertex2f(1, 1);
        glTexCoord2f(0, 0);
        glVertex2f(-1, 1);
        glEnd();
        glDisable(GL_TEXTURE_2D);
    }

private:
    GLuint texture_ = 0;
};

struct ViewWindow {
    QWidget window;
    std::vector<ImageView*> views;
    ViewWindow(int count, bool unsampled) {
        auto* grid = new QGridLayout(&window);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(2);
        const int columns = count > 1 ? 4 : 1;
        for (int i = 0; i < count; ++i) {
            views.push_back(new ImageView(&window));
            grid->addWidget(views.back(), i / columns, i % columns);
        }
        window.setGeometry(0, 0, kWidth, kHeight);
        if (unsampled) createWindowWithoutSamples(window);
    }
    int surfaceSamples() const { return window.windowHandle() ? window.windowHandle()->format().samples() : -1; }
};

// Milliseconds from swap to swap over one round, or a negative number when the
// window stopped swapping.
double round(ViewWindow& w) {
    w.window.show();
    if (!QTest::qWaitForWindowExposed(&w.window, 30000)) return -1;
    ImageView* first = w.views.front();
    int swaps = -1;
    QElapsedTimer clock;
    auto swapped = QObject::connect(first, &QOpenGLWidget::frameSwapped, [&] {
        if (++swaps == 0) clock.start();
        if (swaps < kSwapsPerRound)
            for (ImageView* v : w.views) v->update();
    });
    for (ImageView* v : w.views) v->update();
    const bool done = QTest::qWaitFor([&] { return swaps >= kSwapsPerRound; }, 120000);
    const double ms = done ? double(clock.nsecsElapsed()) / 1e6 / kSwapsPerRound : -1;
    QObject::disconnect(swapped);
    w.window.hide();
    QTest::qWait(50);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QSurfaceFormat format;
    format.setSamples(10);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    std::printf("window %d x %d, viewports of the default format (10 samples asked for), %d rounds of %d swaps each\n",
                kWidth, kHeight, kRounds, kSwapsPerRound);
    bool ok = true;
    for (int count : {1, 8}) {
        ViewWindow sampled(count, false), unsampled(count, true);
        std::vector<double> a, b;
        for (int r = 0; r < kRounds && ok; ++r) {
            const double x = round(sampled), y = round(unsampled);
            ok = x > 0 && y > 0;
            a.push_back(x);
            b.push_back(y);
        }
        if (!ok) {
            std::fprintf(stderr, "bench_window_surface: a window stopped swapping\n");
            break;
        }
        std::printf("%d viewport%s: window surface with %d samples %.1f ms per frame, without samples (%d) %.1f ms; "
                    "ratio %.2f\n",
                    count, count == 1 ? "" : "s", sampled.surfaceSamples(), median(a), unsampled.surfaceSamples(),
                    median(b), median(b) / median(a));
    }
    return ok ? 0 : 1;
}
