// Playing a shot decodes the camera images ahead of the paint: the viewports
// show the same frames, pixel for pixel, as the paints while stopped.
#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <thread>
#include <vector>

#include "FixtureShot.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "io/video/FrameReadAhead.h"
#include "io/video/VideoLoader.h"
#include "liveview/CWPluginLiveView.h"
#include "shotmanagement/PlaybackStream.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

using namespace liveview_test;

namespace {

int frameCode(const QImage& image) {
    std::vector<uint8_t> rgb(size_t(image.width()) * size_t(image.height()) * 3);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(&rgb[size_t(y) * size_t(image.width()) * 3], image.constScanLine(y), size_t(image.width()) * 3);
    return readFrameCode(rgb.data(), image.width(), image.height());
}

TEST(LiveViewReadAhead, PlayedFramesShowTheSamePixelsAsThePaintsWhileStopped) {
    LiveViewWindow w;
    FixtureShot f;
    ASSERT_TRUE(f.ok);
    ShotActivation active(w.cw(), f.shot);
    CentralWindow* v = w.viewport(0);
    v->switchCamera(*f.shot->cameras[0]->getCamera(-1), 0, true);
    CentralWindow* other = w.viewport(1);
    if (other) other->switchCamera(*f.shot->cameras[1]->getCamera(-1), 1, true);
    VideoLoader* camera = f.shot->cameras[0];
    const int frames[] = {0, 1, 2, 3, 5};
    auto draw = [&](int frame) {
        w.cw().updateFrameDisplay(frame);
        return v->renderToFramebuffer(640, 360).convertToFormat(QImage::Format_RGB888);
    };

    // Not playing, every paint's frame is decoded for it (nothing read ahead is
    // left for it to find).
    FrameReadAhead& readAhead = FrameReadAhead::instance();
    ASSERT_FALSE(readAhead.isRunning());
    auto cachedAhead = [&](int frame) {
        return camera->isFrameCached(camera->getFrameAtTimestamp(frame * 20000).frame, true, FULL);
    };
    std::vector<QImage> reference;
    for (int frame : frames) {
        readAhead.cancel();
        Shot::clearFrameCache();
        reference.push_back(draw(frame));
        EXPECT_EQ(frameCode(reference.back()), frame);
    }
    // While stopped, the first frames after the one painted are read ahead.
    while (readAhead.pendingCount() != 0) std::this_thread::yield();
    for (int frame = 6; frame <= 5 + FrameReadAhead::stoppedLead(); ++frame)
        EXPECT_TRUE(cachedAhead(frame)) << "frame " << frame;
    EXPECT_FALSE(cachedAhead(6 + FrameReadAhead::stoppedLead()));

    // Playing: the frames after the shown one are decoded ahead.
    readAhead.cancel();
    Shot::clearFrameCache();
    PlaybackControl control;
    control.setPlaying(true);
    ASSERT_TRUE(readAhead.isRunning());
    for (size_t i = 0; i < std::size(frames); ++i) {
        const int frame = frames[i];
        if (i > 0) {
            // Decoded ahead by the previous paint: this paint finds it cached.
            while (readAhead.pendingCount() != 0) std::this_thread::yield();
            EXPECT_TRUE(camera->isFrameCached(camera->getFrameAtTimestamp(frame * 20000).frame, true, FULL))
                << "frame " << frame;
        }
        const QImage shown = draw(frame);
        EXPECT_EQ(frameCode(shown), frame);
        EXPECT_TRUE(shown == reference[i]) << "frame " << frame << " differs from the image decoded by the paint";
        saveShot(shown, "liveview_readahead_frame" + std::to_string(frame));
    }
    ASSERT_TRUE(w.panel->viewImages[0]);
    EXPECT_EQ(w.panel->viewImages[0]->getVideoFrame().frame, 5);
    EXPECT_GT(readAhead.readyCount() + readAhead.pendingCount(), 0u);

    // Stopping frees what was read ahead and not shown.
    control.setPlaying(false);
    EXPECT_FALSE(readAhead.isRunning());
    EXPECT_EQ(readAhead.pendingCount(), 0u);
    EXPECT_EQ(readAhead.readyCount(), 0u);
    for (int frame = 6; frame < 30; ++frame)
        EXPECT_FALSE(camera->isFrameCached(frame, true, FULL)) << "frame " << frame;

    // Pressing play on the frame on screen reads ahead from it at once, before
    // the first frame after it is painted (which would otherwise wait for its
    // own decode while the clock runs); the first frames were read while the
    // frame was on screen.
    EXPECT_EQ(frameCode(draw(7)), 7);
    while (readAhead.pendingCount() != 0) std::this_thread::yield();
    for (int frame = 8; frame <= 7 + FrameReadAhead::stoppedLead(); ++frame)
        EXPECT_TRUE(cachedAhead(frame)) << "frame " << frame;
    control.setPlaying(true);
    while (readAhead.pendingCount() != 0) std::this_thread::yield();
    for (int frame = 8; frame < 8 + readAhead.depth(); ++frame)
        EXPECT_TRUE(camera->isFrameCached(camera->getFrameAtTimestamp(frame * 20000).frame, true, FULL))
            << "frame " << frame;
    control.setPlaying(false);
    EXPECT_EQ(readAhead.readyCount(), 0u);

    // Playback stopped at 8 + depth: that frame's paint reads its lead; closing
    // the shot frees it.
    const int last = 8 + readAhead.depth();
    EXPECT_EQ(frameCode(draw(last)), last);
    while (readAhead.pendingCount() != 0) std::this_thread::yield();
    EXPECT_GE(readAhead.readyCount(), size_t(FrameReadAhead::stoppedLead()));
    Shot::makeActive(nullptr);
    EXPECT_EQ(readAhead.readyCount(), 0u);
    for (int frame = last + 1; frame <= last + FrameReadAhead::stoppedLead(); ++frame)
        EXPECT_FALSE(cachedAhead(frame)) << "frame " << frame;
}

} // namespace
