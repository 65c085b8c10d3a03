// A whole run of the program in this process: start, workers running, quit
// through the window, and the end of the shut-down with every worker joined.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <string>

#include "PulseTestSupport.h"
#include "app/Program.h"
#include "app/ShutdownHooks.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "testpaths.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/Clock.h"
#include "io/video/VideoLoaderScheduler.h"
#include "mainwindow/Recorder.h"

using namespace pulse_test;

TEST(Shutdown, QuitAfterWorkersRanJoinsThemAll) {
    PrivateHome home;
    home.applyToThisProcess();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bool started = false;
    const ScopedStartupHook quitOnceStarted([&started](Recorder& window) {
        startClockManager();
        VideoLoaderScheduler::instance().start();
        ImageBuffer::startParentDetachment();
        started = clockManagerRunning() && VideoLoaderScheduler::instance().isStarted();
        // Quit as the user does, once the event loop runs.
        QTimer::singleShot(0, &window, [&window] { window.close(); });
    });
    static char name[] = "OrvantiViewer";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    EXPECT_EQ(pulseMain(argc, argv), 0);
    EXPECT_TRUE(started);
    EXPECT_FALSE(clockManagerRunning());
    const std::string log = home.logFile();
    EXPECT_NE(log.find("Note:      thanks for making a simple program very happy"), std::string::npos) << log;
    EXPECT_EQ(log.find("is still running"), std::string::npos) << log;
    EXPECT_NE(log.find("Running Orvanti Viewer version"), std::string::npos);
}

// The second half of the shut-down without a window: the playback and the
// reference shot (cameras and force plates, devices of the clock registry)
// are released before the shut-down hooks and the registries go, so nothing
// of a shot is left for the static destructors after the registries.
TEST(Shutdown, ShotsAreReleasedBeforeTheHooksAndTheRegistries) {
    static PrivateHome home;
    home.applyToThisProcess();
    registerDefaultSettings(UiSettings::instance());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string error;
    const std::string project = writeDemoProject(dir.path().toStdString(), {"--width=160", "--height=90"}, &error);
    ASSERT_FALSE(project.empty()) << error;

    auto played = std::make_shared<Shot>();
    ASSERT_TRUE(played->metaData(project + "/walk", 11, false, false));
    ASSERT_FALSE(played->cameras.empty());
    auto* reference = new Shot();
    ASSERT_TRUE(reference->metaData(project + "/walk", 12, false, false));
    Shot::setPlaybackShot(played);
    Shot::makeActive(played);
    Shot::setReferenceShot(reference, 0.5f, 0.5f);
    std::weak_ptr<Shot> playedAlive = played, referenceAlive = Shot::getReferenceShot();
    played.reset();

    bool hookRan = false, shotsReleasedFirst = false;
    addShutdownHook([&] {
        hookRan = true;
        shotsReleasedFirst = !Shot::getPlaybackShot() && !Shot::getReferenceShot() && referenceAlive.expired();
    });
    shutDownAfterEventLoop();
    EXPECT_TRUE(hookRan);
    EXPECT_TRUE(shotsReleasedFirst);
    EXPECT_EQ(Shot::getActiveShot(), nullptr);
    EXPECT_TRUE(playedAlive.expired()) << "the played shot outlives the shut-down";
    EXPECT_TRUE(referenceAlive.expired());
}
