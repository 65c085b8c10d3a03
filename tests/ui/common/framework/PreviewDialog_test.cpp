// The preview window's form and what it looks through, built over a panel
// manager without showing anything (no OpenGL needed).
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include <memory>
#include <string>

#include "common/framework/CWInterface.h"
#include "common/framework/PreviewDialog.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderFactory.h"
#include "ui/common/framework/panel_testutil.h"
#include "ui/common/framework/ui_testutil.h"

using uitest::ActiveShotGuard;

namespace {

// Three cameras on a circle round the origin, each with a record of its own.
std::shared_ptr<Shot> shotOfThreeCameras() {
    auto shot = std::make_shared<Shot>();
    const CamVec3 eyes[3] = {{0, 1500, 5000}, {5000, 1500, 0}, {-3500, 2500, -3500}};
    for (int i = 0; i < 3; ++i) {
        VideoLoaderDummy* loader = shot->adoptCamera(std::make_unique<VideoLoaderDummy>(i, 0));
        loader->canvasWidth = 640;
        loader->canvasHeight = 480;
        Camera record("camera" + std::to_string(i));
        record.lookAt(eyes[i], CamVec3{0, 0, 0}, CamVec3{0, 1, 0}, 1.0f, 0.8f, 0.75f);
        loader->setCalibration(record, false, true);
    }
    return shot;
}

// Same record: same name and the same projection.
::testing::AssertionResult sameCamera(const Camera& a, const Camera& b) {
    if (a.name != b.name) return ::testing::AssertionFailure() << "camera " << a.name << " is not " << b.name;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::abs(a.getProjection()(r, c) - b.getProjection()(r, c)) >
                1e-5f * (1 + std::abs(b.getProjection()(r, c))))
                return ::testing::AssertionFailure() << "projections differ at (" << r << ", " << c << ")";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(PreviewDialog, TheFormIsOneViewportFillingAModelessWindow) {
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    PreviewDialog dialog(f.viewportArea, &cw, cw.focusedViewport, -1);
    EXPECT_EQ(dialog.objectName(), "PreviewDialog");
    EXPECT_EQ(dialog.windowTitle(), "Preview");
    EXPECT_EQ(dialog.windowModality(), Qt::NonModal);
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.size(), QSize(1286, 788));
    EXPECT_EQ(dialog.styleSheet(), "* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    EXPECT_EQ(dialog.parentWidget(), f.viewportArea);
    EXPECT_TRUE(dialog.isWindow());

    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->objectName(), "verticalLayout");
    ASSERT_EQ(layout->count(), 1);
    CentralWindow* v = dialog.findChild<CentralWindow*>("previewWindow");
    ASSERT_TRUE(v);
    EXPECT_EQ(v, dialog.viewport());
    EXPECT_EQ(layout->itemAt(0)->widget(), v);
    EXPECT_EQ(v->isPreview, 1);
    EXPECT_EQ(v->getInterface(), &cw);
    // Registration gives the index; the dialog alone leaves it at 0 and the
    // interface's list as it was.
    EXPECT_EQ(v->windowIndex, 0);
    EXPECT_EQ(cw.getViewports().size(), 4u);
}

TEST(PreviewDialog, LooksThroughTheCameraOfTheIndexOrKeepsTheSourcesView) {
    auto shot = shotOfThreeCameras();
    ActiveShotGuard active(shot);
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    auto panel = std::make_shared<uitest::RecordingPanel>(&cw, "recorder", "", false);
    cw.addPlugin(panel);
    panel->setActive(true);
    CentralWindow* source = cw.focusedViewport;
    source->switchCamera(*shot->cameras[2]->getCamera(-1), 2, true);
    source->orbitCentre[0] = 100;
    source->orbitCentre[1] = 900;
    source->orbitCentre[2] = -40;

    struct Case {
        const char* what;
        int camIndex;
        int expectIndex; // camera shown
        bool warns;
    };
    const Case cases[] = {
        {"no camera: the source's view", -1, 2, false},
        {"camera 0", 0, 0, false},
        {"camera 1", 1, 1, false},
        {"one past the shot's cameras", 3, 2, true},
        {"far beyond", 40, 2, true},
        {"negative other than -1", -3, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uitest::LogCapture log;
        const int changesBefore = panel->cameraChanges;
        PreviewDialog dialog(f.viewportArea, &cw, source, c.camIndex);
        CentralWindow* v = dialog.viewport();
        EXPECT_EQ(v->cameraIndex, c.expectIndex);
        EXPECT_TRUE(sameCamera(v->camera, *shot->cameras[size_t(c.expectIndex)]->getCamera(-1)));
        EXPECT_EQ(log.contains("the current shot has no camera " + std::to_string(c.camIndex)), c.warns);
        // The same panels paint into it.
        ASSERT_EQ(v->plugins.size(), 1u);
        EXPECT_EQ(v->plugins.at("recorder"), panel);
        // The active panels hear of the view it takes, and of the camera after it.
        EXPECT_GT(panel->cameraChanges, changesBefore);
        // The source keeps its own view.
        EXPECT_EQ(source->cameraIndex, 2);
        // A free view orbits round what the source looked at.
        EXPECT_EQ(v->orbitCentre[1], 900.f);
    }
}

TEST(PreviewDialog, AFreeSourceViewIsCopiedAsAFreeCamera) {
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    CentralWindow* source = cw.focusedViewport;
    Camera free("Camera");
    free.lookAt(CamVec3{1200, 800, 3000}, CamVec3{0, 900, 0}, CamVec3{0, 1, 0}, 1.0f, 0.8f, 0.75f);
    source->switchCamera(free, -1, true);
    PreviewDialog dialog(f.viewportArea, &cw, source, -1);
    EXPECT_EQ(dialog.viewport()->cameraIndex, -1);
    EXPECT_TRUE(sameCamera(dialog.viewport()->camera, free));
    // Navigating the preview leaves the source where it was.
    dialog.viewport()->resetCamera();
    EXPECT_TRUE(sameCamera(source->camera, free));
}
