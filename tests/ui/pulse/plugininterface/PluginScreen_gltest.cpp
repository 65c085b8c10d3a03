// The current viewport rendered for a plug-in: asked from a worker thread it
// is the viewport's own offscreen rendering, pixel for pixel, packed as an
// image buffer; asked from the GUI thread it is refused.
#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/framework/CWInterface.h"
#include "common/viewport/CentralWindow.h"
#include "core/image/ImageBuffer.h"
#include "mainwindow/Recorder.h"
#include "orvanti/PluginExports.h"
#include "ui/pulse/plugininterface/PluginTestSupport_testutil.h"

namespace {

void screenFromWorker(int32_t width, int32_t height, int32_t& size, void*& data) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        pulseGetCurrentScreen(width, height, &size, &data);
        done = true;
    });
    plugin_test::waitFor([&] { return done.load(); });
    worker.join();
}

TEST(PluginScreen, AWorkerGetsTheViewportsOwnRendering) {
    auto& s = plugin_test::scene();
    CentralWindow* viewport = s.window->cwInterface->mainViewport();
    ASSERT_NE(viewport, nullptr);
    plugin_test::waitFor([&] { return viewport->isVisible() && viewport->context() != nullptr; });

    int32_t size = 0;
    void* data = nullptr;
    screenFromWorker(641, 361, size, data);
    ASSERT_GT(size, 0);
    ImageBuffer packed(static_cast<const uint8_t*>(data), uint32_t(size), false);
    ASSERT_EQ(packed.getWidth(), 641u);
    ASSERT_EQ(packed.getHeight(), 361u);
    const QImage direct = viewport->renderToFramebuffer(641, 361).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(direct.width(), 641);
    const uint8_t* pixels = packed.getCpuData();
    ASSERT_NE(pixels, nullptr);
    int differingRows = 0;
    for (int r = 0; r < 361; ++r)
        differingRows += std::memcmp(pixels + size_t(r) * 641 * 3, direct.constScanLine(r), 641 * 3) != 0;
    EXPECT_EQ(differingRows, 0);
    pulseFree(data);

    // 0 stands for the viewport's own size.
    data = nullptr;
    screenFromWorker(0, 0, size, data);
    ASSERT_GT(size, 0);
    ImageBuffer own(static_cast<const uint8_t*>(data), uint32_t(size), false);
    EXPECT_EQ(int(own.getWidth()), viewport->width());
    EXPECT_EQ(int(own.getHeight()), viewport->height());
    pulseFree(data);

    // The GUI thread cannot wait for itself.
    size = 7;
    data = nullptr;
    pulseGetCurrentScreen(641, 361, &size, &data);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(data, nullptr);
}

} // namespace
