// The light-probe panel: a capture announces itself in the log.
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

#include "core/misc/log.h"
#include "lightprobe/CWPluginLightProbe.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

using preview_test::PreviewWindow;

namespace {

// Clicks the capture button while a callback copies log lines into a function-local static list,
// which a plain function without state of its own can reach.
std::vector<std::string>& notes() {
    static std::vector<std::string> lines;
    return lines;
}
void keepNote(int, const std::string& text) { notes().push_back(text); }

TEST(LightProbePanel, CaptureLogsItsNote) {
    PreviewWindow w;
    CWPluginLightProbe panel(w.cw.get());
    panel.scrollPanel->show();
    // The list outlives a test run, so old lines are dropped first.
    notes().clear();
    addLogCallback(&keepNote);
    QTest::mouseClick(panel.captureButton, Qt::LeftButton);
    removeLogCallback(&keepNote);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(notes().empty());
    EXPECT_NE(notes().back().find("capturing HDR light probe now"), std::string::npos) << notes().back();
}

} // namespace
