// A whole run of the program in this process: start, workers running, quit
// through the window, and the end of the shut-down with every worker joined.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <string>

#include "PulseTestSupport.h"
#include "app/Program.h"
#include "app/ShutdownHooks.h"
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
    addStartupHook([&started](Recorder& window) {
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
