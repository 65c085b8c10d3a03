// The playback switch: only a forbidden playback switches an active panel off.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTest>

#include <string>
#include <vector>

#include "playbackswitch/CWPluginPlaybackSwitch.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

using preview_test::PreviewWindow;

namespace {

// Runs the four combinations of panel state and playback permission through canEnablePlayback,
// each on a fresh panel, and checks the active state and the stored permission afterwards.
TEST(PlaybackSwitchPanel, OnlyAForbiddenPlaybackSwitchesAnActivePanelOff) {
    PreviewWindow w;
    // The state afterwards is activeBefore && allowed: permission alone does not switch an
    // inactive panel on.
    const struct {
        bool activeBefore, allowed, activeAfter;
    } cases[] = {
        {true, true, true},
        {true, false, false},
        {false, false, false},
        {false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.activeBefore) + " " + std::to_string(c.allowed));
        CWPluginPlaybackSwitch panel(w.cw.get());
        panel.setActive(c.activeBefore);
        // Starting from the opposite value shows that canEnablePlayback stored the permission
        // itself.
        panel.playbackAllowed = !c.allowed;
        panel.canEnablePlayback(c.allowed);
        EXPECT_EQ(panel.isActive(), c.activeAfter);
        EXPECT_EQ(panel.playbackAllowed, c.allowed);
        panel.yesPlayback();
        EXPECT_EQ(panel.isActive(), c.activeAfter) << "yesPlayback does nothing";
        // Each panel is switched off before it is destroyed at the end of its round.
        panel.setActive(false);
    }
}

} // namespace
