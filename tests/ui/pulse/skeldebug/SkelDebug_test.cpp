// The skeleton debug panel: a skeleton file chosen in the dialog is read and
// posed at zero; reload reads the edited file again; a cancel or an unreadable
// file keeps what was loaded.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTest>

#include <algorithm>
#include <string>

#include "core/skeleton/Skeleton.h"
#include "skeldebug/CWPluginSkelDebug.h"
#include "testpaths.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

using preview_test::PreviewWindow;

namespace {

// QFile::copy refuses to overwrite an existing file, so the target is removed first. The result of
// the removal is ignored, because on the first call there is nothing to remove; only the copy
// decides what is returned.
bool replaceFile(const QString& from, const QString& to) {
    QFile::remove(to);
    return QFile::copy(from, to);
}

TEST(SkelDebugPanel, LoadPosesAtZeroAndReloadReadsTheEditedFile) {
    PreviewWindow w;
    CWPluginSkelDebug panel(w.cw.get());
    panel.scrollPanel->resize(300, 160);
    panel.scrollPanel->show();
    QTemporaryDir dir;
    const QString path = dir.filePath("debug.skel");
    const QString data = QString::fromStdString(orvanti_test::sourceDir() + "/tests/data/skeleton/");
    ASSERT_TRUE(replaceFile(data + "actor_a.skel", path));
    Skeleton a, b;
    a.loadSkeletonFile((data + "actor_a.skel").toStdString(), 1.0f);
    b.loadSkeletonFile((data + "actor_b.skel").toStdString(), 1.0f);
    // The joint count is what tells the two skeletons apart below. With equal counts, a reload
    // that read nothing would still pass.
    ASSERT_NE(a.getNumJoints(), b.getNumJoints()) << "the fixtures must differ";

    // The answer is set up before the click, because the results are read as soon as the click
    // returns.
    mw_test::answerNextFileDialog(path);
    QTest::mouseClick(panel.loadButton, Qt::LeftButton);
    EXPECT_EQ(panel.skeletonPath, path.toStdString());
    ASSERT_TRUE(panel.debugSkeletonState.getSkeleton());
    EXPECT_EQ(panel.debugSkeletonState.getSkeleton()->getNumJoints(), a.getNumJoints());
    const std::vector<float> pose = panel.debugSkeletonState.getParameters();
    EXPECT_TRUE(std::all_of(pose.begin(), pose.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(panel.debugSkeletonState.isValid());
    EXPECT_EQ(panel.fileLabel->text(), "debug.skel");
    mw_test::saveScreenshot(panel.scrollPanel, "skeldebug_panel");

    // The other skeleton goes under the same path, so only the file's contents change and Reload
    // has to read from disk again to give b's joint count.
    ASSERT_TRUE(replaceFile(data + "actor_b.skel", path));
    QTest::mouseClick(panel.reloadButton, Qt::LeftButton);
    EXPECT_EQ(panel.debugSkeletonState.getSkeleton()->getNumJoints(), b.getNumJoints());

    // A damaged file and a cancelled dialog keep the skeleton shown.
    QFile damaged(path);
    // Truncate drops actor_b's contents, and the close below flushes the buffered bytes, so the
    // click that follows meets the damaged file and not a partly written one.
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not a skeleton\n\x01\x02");
    damaged.close();
    QTest::mouseClick(panel.reloadButton, Qt::LeftButton);
    EXPECT_EQ(panel.debugSkeletonState.getSkeleton()->getNumJoints(), b.getNumJoints());
    // An empty name is what Qt's file dialogs return on cancel. It must replace neither the stored
    // path nor the skeleton, so both are checked.
    mw_test::answerNextFileDialog(QString());
    QTest::mouseClick(panel.loadButton, Qt::LeftButton);
    EXPECT_EQ(panel.skeletonPath, path.toStdString());
    EXPECT_EQ(panel.debugSkeletonState.getSkeleton()->getNumJoints(), b.getNumJoints());
    EXPECT_FALSE(panel.skeletonRenderer) << "the renderer waits for a GL context";
}

} // namespace
