// The face alignment panel: the first character of the chosen FBX file
// becomes the face model; a cancelled dialog prints its hint and keeps the
// model loaded before.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTest>

#include <string>

#include "DefaultFace.h"
#include "common/settings/UiSettings.h"
#include "core/mesh/Character.h"
#include "facealignment/CWPluginFaceAlignment.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

using preview_test::PreviewWindow;

namespace {

// Goes through the load button twice on one panel, first with an FBX file written for the test,
// then with a cancelled dialog, and compares the panel's faceModel pointer across the two. Each
// dialog answer is registered before its click, because the dialog runs inside the click.
TEST(FaceAlignmentPanel, TheFirstCharacterBecomesTheFaceModelAndACancelKeepsIt) {
    PreviewWindow w;
    // Qt's own dialog is a widget of this process, which test code can reach; a native one is not.
    UiSettings::instance().setInt("qfileDialogFlags", int(QFileDialog::DontUseNativeDialog));
    CWPluginFaceAlignment panel(w.cw.get());
    panel.scrollPanel->show();
    QTemporaryDir dir;
    const std::string fbx = dir.path().toStdString() + "/faces.fbx";
    defaultface::Options o;
    // Four shapes are enough for this panel, while FaceWidget refuses a model with fewer than 52.
    o.shapeCount = 4;
    o.characterWrappers = 2;
    std::string error;
    ASSERT_TRUE(defaultface::writeDefaultFace(fbx, o, error)) << error;

    testing::internal::CaptureStdout();
    mw_test::answerNextFileDialog(QString::fromStdString(fbx));
    QTest::mouseClick(panel.loadButton, Qt::LeftButton);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(panel.faceModel);
    EXPECT_TRUE(panel.faceModel->skeleton);
    EXPECT_NE(out.find("Loading the Mesh model\n" + fbx + "\n"), std::string::npos) << out;
    const auto model = panel.faceModel;

    testing::internal::CaptureStdout();
    mw_test::answerNextFileDialog(QString());
    QTest::mouseClick(panel.loadButton, Qt::LeftButton);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Please, select an FBX mesh model\n"), std::string::npos) << out;
    // Compares pointers, so an equal model in a new object would fail here.
    EXPECT_EQ(panel.faceModel, model);
    panel.process();
    EXPECT_EQ(panel.faceModel, model);
}

} // namespace
