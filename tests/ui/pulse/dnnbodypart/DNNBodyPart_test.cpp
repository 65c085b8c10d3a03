// The body-part network panel: browsing picks the model file; nothing loads a network.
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

#include "common/settings/UiSettings.h"
#include "dnnbodypart/CWPluginDNNBodyPart.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

using preview_test::PreviewWindow;

namespace {

// Runs the browse button twice, first with a chosen file and then with an empty answer that stands
// for a cancelled dialog, and checks the path field after each.
TEST(DNNBodyPartPanel, BrowsingPicksTheModelFileAndACancelKeepsIt) {
    PreviewWindow w;
    // A native file dialog is not made of Qt widgets, so the test could not find and fill it in.
    UiSettings::instance().setInt("qfileDialogFlags", int(QFileDialog::DontUseNativeDialog));
    CWPluginDNNBodyPart panel(w.cw.get());
    panel.scrollPanel->resize(420, 80);
    panel.scrollPanel->show();
    QTemporaryDir dir;
    const QString model = dir.filePath("body.tensorrt");
    QFile f(model);
    // An empty file will do, since just its path is compared.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    mw_test::answerNextFileDialog(model);
    QTest::mouseClick(panel.browseButton, Qt::LeftButton);
    EXPECT_EQ(panel.modelPath->text(), model);
    mw_test::answerNextFileDialog(QString());
    QTest::mouseClick(panel.browseButton, Qt::LeftButton);
    EXPECT_EQ(panel.modelPath->text(), model);
    // Both calls must leave the path field as it is.
    panel.loadTensorrtModel();
    panel.computeStats();
    EXPECT_EQ(panel.modelPath->text(), model) << "nothing loads a network";
    mw_test::saveScreenshot(panel.scrollPanel, "dnnbodypart_panel");
}

} // namespace
