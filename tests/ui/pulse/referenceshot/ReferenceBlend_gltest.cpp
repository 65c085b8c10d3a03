// The reference shot as the user sees it in a camera view: the demo "walk" set
// as reference, its slowed-down copy "walk-slow" opened and matched, the
// walk's video laid over the take's at the video slider's opacity.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSlider>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "character/CWPluginCharacter.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimMutex.h"
#include "referenceshot/CWPluginReferenceShot.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"
#include "ui/pulse/referenceshot/SlowWalk.h"

using namespace liveview_test;

namespace {

// The strongest channel difference of two pixels.
int channelDifference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

TEST(ReferenceShotBlend, TheWalksVideoOverTheSlowWalkAtTheSlidersOpacity) {
    const slowwalk::Project& p = slowwalk::project({"--width=480", "--height=270"});
    ASSERT_TRUE(p.error.empty()) << p.error;
    // The copy holds the motion only: give it the walk's videos and their
    // calibration, so that its frame f shows the walk's video frame f.
    for (const QString& name : QDir(QString::fromStdString(p.walk)).entryList({"stream*.avi", "*.calib"}, QDir::Files)) {
        const QString to = QString::fromStdString(p.slow) + "/" + name;
        if (!QFileInfo::exists(to)) {
            ASSERT_TRUE(QFile::copy(QString::fromStdString(p.walk) + "/" + name, to)) << name.toStdString();
        }
    }
    LiveViewWindow w;
    auto character = std::make_shared<CWPluginCharacter>(&w.cw());
    w.cw().addPlugin(character);
    character->setActive(true);
    auto panel = std::make_shared<CWPluginReferenceShot>(&w.cw());
    w.cw().addPlugin(panel);
    auto open = [&](const std::string& path, shotid_t id) {
        auto shot = std::make_shared<Shot>();
        if (!shot->metaData(path, id, false, false)) return std::shared_ptr<Shot>();
        Shot::makeActive(shot);
        w.cw().notifyShotChanged();
        return shot;
    };
    ASSERT_TRUE(open(p.walk, 0x5601));
    panel->form.setAsReference->click();
    ASSERT_TRUE(Shot::getReferenceShot());
    std::shared_ptr<Shot> slow = open(p.slow, 0x5602);
    ASSERT_TRUE(slow);
    ASSERT_FALSE(slow->cameras.empty());
    panel->form.matchingMethod->setCurrentIndex(0); // Linear
    panel->form.match->click();
    const std::vector<int> mapping = panel->getFrameMapping();
    ASSERT_EQ(mapping.size(), size_t(p.slowFrames));
    panel->form.videoOpacity->setValue(50);
    EXPECT_FLOAT_EQ(Shot::referenceVideoOpacity(), 0.5f);

    CentralWindow* v = w.viewport(0);
    v->switchCamera(*slow->cameras[0]->getCamera(-1), 0, true);
    auto render = [&](int frame) {
        w.cw().updateFrameDisplay(frame);
        return v->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    };
    const int frame = 100, shown = mapping[size_t(frame)];
    ASSERT_GE(shown, 0);
    ASSERT_NE(shown, frame) << "the reference shows another moment of the walk";

    // Without skeletons: the blend is the take's picture and the reference
    // frame's picture (the take's videos are the walk's) half and half. At a
    // video opacity of 0 the reference's video is not drawn.
    EXPECT_TRUE(NamedFlags::instance().getBool("playbackShot/showReference")) << "shown once matched";
    character->setProperty("hidden", true);
    panel->form.videoOpacity->setValue(0);
    const QImage take = render(frame), referenceFrame = render(shown);
    panel->form.videoOpacity->setValue(50);
    EXPECT_FLOAT_EQ(Shot::referenceVideoOpacity(), 0.5f);
    const QImage blend = render(frame);
    saveShot(blend, "reference_blend_video");
    ASSERT_EQ(blend.size(), take.size());
    long off = 0, moved = 0, pixels = 0;
    for (int y = 0; y < blend.height(); ++y)
        for (int x = 0; x < blend.width(); ++x) {
            const QRgb a = take.pixel(x, y), b = referenceFrame.pixel(x, y);
            const QRgb half = qRgb((qRed(a) + qRed(b) + 1) / 2, (qGreen(a) + qGreen(b) + 1) / 2,
                                   (qBlue(a) + qBlue(b) + 1) / 2);
            ++pixels;
            off += channelDifference(blend.pixel(x, y), half) > 3;
            moved += channelDifference(a, b) > 30;
        }
    EXPECT_GT(moved, 200) << "the walker stands elsewhere in the reference frame";
    EXPECT_LT(off, pixels / 100) << "pixels off the half-and-half blend";

    // What the user sees: both actors and the reference's video.
    character->setProperty("hidden", false);
    // The take's actor posed from its motion, as playback does.
    {
        std::shared_ptr<DataBuffer> poses = slowwalk::posesOf(*slow);
        ASSERT_TRUE(poses);
        auto pose = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(frame));
        ASSERT_TRUE(pose);
        slow->setPose(slow->actorIds().front(), pose->getPose(), pose->timestamp);
    }
    saveShot(render(frame), "reference_blend_walk_slow");
    Shot::makeActive(nullptr);
    Shot::setReferenceShot(nullptr, 0.5f, 0.5f);
    w.cw().notifyShotChanged();
}
