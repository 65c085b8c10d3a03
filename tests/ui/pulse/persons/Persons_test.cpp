// The person-detection panel: its spin boxes become the detector's parameters.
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

#include "common/widgets/VellimSpinBox.h"
#include "persons/CWPluginPersons.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

using preview_test::PreviewWindow;

namespace {

// Types values into the person panel's boxes through the keyboard and reads them back from its
// parameters. typeInto replaces the whole text and commits it with Return, so each parameter is up
// to date before the next box is edited.
void typeInto(QAbstractSpinBox* box, const QString& text) {
    QLineEdit* edit = box->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

TEST(PersonsPanel, TheSpinBoxesBecomeTheDetectorsParameters) {
    PreviewWindow w;
    CWPluginPersons panel(w.cw.get());
    panel.scrollPanel->show();
    typeInto(panel.scoreBox, "0.35");
    typeInto(panel.sizeBox, "120");
    typeInto(panel.overlapBox, "0.7");
    // Score and overlap are compared as floats, since 0.35 and 0.7 have no exact binary form; the
    // size is compared exactly.
    EXPECT_FLOAT_EQ(panel.parameters.score, 0.35f);
    EXPECT_EQ(panel.parameters.minimumSize, 120);
    EXPECT_FLOAT_EQ(panel.parameters.overlap, 0.7f);
}

} // namespace
