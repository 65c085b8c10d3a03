// The program with the test plug-in, on the demo project: a plug-in that
// fails shows its issue row; the plug-in's own panel and the "stream" panel
// are in the panel bar; played poses reach the plug-in; and quitting during
// playback calls the plug-in no more once it was stopped.
#include <gtest/gtest.h>

#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/ScreenGrab.h"
#include "app/ShutdownHooks.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/shot/Shot.h"
#include "mainwindow/IssuesPanel.h"
#include "mainwindow/Recorder.h"
#include "plugininterface/PluginLoader.h"
#include "testpaths.h"

namespace fs = std::filesystem;
using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace plugin_program {

namespace {

struct Observed {
    bool issueRow = false, issueClosed = false, pluginPanel = false, streamPanel = false, eventsBeforeQuit = false;
    std::string failure;
};

bool eventsHave(const std::string& file, const std::string& word) {
    return readFile(file).find(word + ";") != std::string::npos;
}

void scenario(Recorder& window, Observed& o, const std::string& events) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.resize(1260, 1000);
    if (const std::string active = activate(window); !active.empty()) return fail(active);

    // The failed plug-in's issue opens the list by itself.
    (void)QTest::qWaitFor([&] { return window.issuesDock && window.issuesDock->isVisible(); }, 30000);
    if (!window.issuesDock || !window.issuesPanel) return fail("no issues list");
    for (QWidget* row : window.issuesPanel->rows()) {
        auto* text = row->findChild<QLabel*>("text");
        if (row->property("IssueId").toInt() == 25 && text && text->text().contains("BrokenPlugin.so"))
            o.issueRow = true;
    }
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("plugin_program_issue");
    if (QWidget* row = window.issuesPanel->rows().empty() ? nullptr : *window.issuesPanel->rows().begin()) {
        QTest::mouseClick(row->findChild<QToolButton*>("close"), Qt::LeftButton);
        o.issueClosed = window.issuesPanel->rows().empty() && !window.issuesDock->isVisible();
    }

    // Both panels are known and open from the bar.
    std::shared_ptr<CWPlugin> plugin = openPanel(window, "ProgramPlugin");
    std::shared_ptr<CWPlugin> stream = openPanel(window, "stream");
    o.pluginPanel = bool(plugin);
    o.streamPanel = bool(stream);
    if (!o.pluginPanel || !o.streamPanel) return fail("a panel is missing");

    // Open the walk and play it until the plug-in has poses; in a loop, so
    // that it still plays at the quit however late the first pose comes.
    const std::string opening = openListedShot(window, "walk");
    if (!Shot::getActiveShot()) return fail("the shot did not open");
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("plugin_program_panels");
    if (const std::string looping = loopPlayback(window, true); !looping.empty()) return fail(looping);
    if (const std::string playing = pressSpace(window, true); !playing.empty()) return fail(playing);
    (void)waitForFileText(events, "pose;");
    o.eventsBeforeQuit = eventsHave(events, "pose") && !eventsHave(events, "stop");
    // Quit while it plays.
    window.close();
}

} // namespace

TEST(PluginProgram, PanelsIssueAndNoCallAfterStopWhenQuittingDuringPlayback) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;

    // One folder with a copy that fails, one with the plug-in that works.
    const std::string module = orvanti_test::binaryDir() + "/plugin_modules/TestPlugin.so";
    const fs::path broken = fs::path(demo.folder) / "broken";
    const fs::path good = fs::path(demo.folder) / "good";
    fs::create_directories(broken);
    fs::create_directories(good);
    fs::copy_file(module, broken / "BrokenPlugin.so");
    fs::copy_file(module, good / "ProgramPlugin.so");
    const std::string events = demo.folder + "/events.txt";
    ::setenv("ORVANTI_TEST_PLUGIN_EVENTS", events.c_str(), 1);
    ::setenv("ORVANTI_TEST_PLUGIN_NAME", "ProgramPlugin", 1);
    ::setenv("ORVANTI_TEST_PLUGIN_CALLBACKS", "1", 1);
    ::setenv("ORVANTI_TEST_PLUGIN_PANEL", "1", 1);
    const pulse_test::ScopedStartupHook pluginsLoaded([broken, good](Recorder&) {
        ::setenv("ORVANTI_TEST_PLUGIN_INIT", "fail", 1);
        plugininterface::loadPlugins(broken.string(), plugininterface::defaultPluginFilters());
        ::unsetenv("ORVANTI_TEST_PLUGIN_INIT");
        plugininterface::loadPlugins(good.string(), plugininterface::defaultPluginFilters());
    });

    Observed o;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&o, events](Recorder& window) { scenario(window, o, events); }, o.failure),
              0);
    for (const char* name : {"ORVANTI_TEST_PLUGIN_EVENTS", "ORVANTI_TEST_PLUGIN_NAME", "ORVANTI_TEST_PLUGIN_CALLBACKS",
                             "ORVANTI_TEST_PLUGIN_PANEL"})
        ::unsetenv(name);

    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.issueRow);
    EXPECT_TRUE(o.issueClosed);
    EXPECT_TRUE(o.pluginPanel);
    EXPECT_TRUE(o.streamPanel);
    EXPECT_TRUE(o.eventsBeforeQuit);
    const std::string seen = readFile(events);
    // The good copy: entered, given its panel, started, fed, stopped, gone.
    const size_t start = seen.find("start;"), pose = seen.find("pose;"), stop = seen.find("stop;"),
                 deinit = seen.find("deinit;");
    EXPECT_NE(seen.find("panel;"), std::string::npos) << seen;
    ASSERT_NE(start, std::string::npos) << seen;
    ASSERT_NE(pose, std::string::npos) << seen;
    ASSERT_NE(stop, std::string::npos) << seen;
    ASSERT_NE(deinit, std::string::npos) << seen;
    EXPECT_LT(start, pose);
    EXPECT_LT(pose, stop);
    EXPECT_LT(stop, deinit);
    EXPECT_EQ(seen.find("late-call"), std::string::npos) << seen;
}

} // namespace plugin_program
