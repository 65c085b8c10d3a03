// The annotation panel's export: the measurement tree as the file chosen in
// the dialog, read back by Python's csv module; a cancelled dialog writes
// nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <string>

#include "annotation/CWPluginAnnotation.h"
#include "common/framework/StateFlag.h"
#include "core/misc/VellimMutex.h"
#include "common/settings/UiSettings.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

using preview_test::PreviewWindow;

namespace {

struct AnnotationPanel : PreviewWindow {
    std::shared_ptr<CWPluginAnnotation> panel;
    QTemporaryDir dir;
    AnnotationPanel() {
        // Qt's own dialog is made of widgets in this process, which a test can find and answer; a
        // native one might not be.
        UiSettings::instance().setInt("qfileDialogFlags", int(QFileDialog::DontUseNativeDialog));
        UiSettings::instance().writeValue("directories/calibration", dir.path());
        panel = std::make_shared<CWPluginAnnotation>(cw.get());
        cw->addPlugin(panel);
        panel->scrollPanel->resize(380, 320);
        panel->scrollPanel->show();
    }
    // Each item belongs to the parent it is built with, the tree or the group, so nothing here is
    // deleted by hand. An empty list gives a group row with no children, as for "Notes".
    void group(const QString& name, const std::vector<std::pair<QString, QString>>& children) {
        auto* g = new QTreeWidgetItem(panel->measurements, {name});
        for (const auto& c : children) new QTreeWidgetItem(g, {c.first, c.second});
        g->setExpanded(true);
    }
    // Clicks the export button and answers its dialog with the path (empty: cancel).
    void exportTo(const QString& path) {
        bool flagWhileOpen = false;
        // The answer is set up before the click because the click is expected to return only after
        // the dialog has closed. For the same reason the flag is sampled inside the callback,
        // while the dialog is still open.
        mw_test::answerNextFileDialog(path, [&] { flagWhileOpen = stateFlag("fileDialogOpen"); });
        QTest::mouseClick(panel->exportButton, Qt::LeftButton);
        EXPECT_TRUE(flagWhileOpen) << "the dialog is open under the named flag";
        EXPECT_FALSE(stateFlag("fileDialogOpen"));
    }
    static bool stateFlag(const char* name) { return NamedFlags::instance().getBool(name); }
};

// The marker text keeps a file that can't be opened from passing as an empty one, which would read
// as an empty QByteArray.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

TEST(AnnotationExport, PythonsCsvReadsTheTreeRowByRow) {
    AnnotationPanel p;
    p.group("Left knee", {{"Flexion", "32.5"}, {"Extension", "-2.1"}});
    p.group("Épaule droite", {{"Abduktion °", "88"}, {"Range, max", "120"}});
    p.group("Notes", {});
    mw_test::saveScreenshot(p.panel->scrollPanel, "annotation_panel");
    const QString path = p.dir.filePath("knee.csv");
    p.exportTo(path);

    // Compared as raw bytes to pin the encoding and line ends: UTF-8 (c3 89 for É, c2 b0 for °),
    // no byte order mark, a bare newline after each row. A group is a line with one field, and
    // names are written without quotes.
    EXPECT_EQ(contents(path), QByteArray("Left knee\nFlexion,32.5\nExtension,-2.1\n"
                                         "\xc3\x89paule droite\nAbduktion \xc2\xb0,88\nRange, max,120\nNotes\n"));
    bool ok = false;
    const std::string out = charttest::runPython("annotation_csv_read.py", "'" + path.toStdString() + "'", ok);
    // A failed run is excused only when Python lacks the modules; if they are there, the ASSERT
    // below reports the script's output.
    if (!ok && !orvanti_test::pythonHas("csv, json")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with csv, json is missing";
    ASSERT_TRUE(ok) << "the independent reader ran and failed" << ": " << out;
    const QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(out)).array();
    // Python's reader keeps the space after a comma by default, hence " max" with its leading
    // blank.
    const std::vector<std::vector<QString>> expected = {
        {"Left knee"},     {"Flexion", "32.5"}, {"Extension", "-2.1"},
        {"Épaule droite"}, {"Abduktion °", "88"}, {"Range", " max", "120"}, // a comma in a name adds a field
        {"Notes"},
    };
    // The sizes are asserted before any indexing, so a missing row or field ends the test here
    // with the output shown.
    ASSERT_EQ(rows.size(), int(expected.size())) << out;
    for (size_t r = 0; r < expected.size(); ++r) {
        const QJsonArray row = rows[int(r)].toArray();
        ASSERT_EQ(row.size(), int(expected[r].size())) << "row " << r;
        for (size_t f = 0; f < expected[r].size(); ++f)
            EXPECT_EQ(row[int(f)].toString(), expected[r][f]) << "row " << r << " field " << f;
    }
}

TEST(AnnotationExport, AnEmptyTreeGivesAnEmptyFileAndCancelWritesNothing) {
    AnnotationPanel p;
    const QString empty = p.dir.filePath("empty.csv");
    p.exportTo(empty);
    ASSERT_TRUE(QFile::exists(empty));
    EXPECT_EQ(contents(empty), QByteArray());

    // The tree now has something to write, so an export that ignored the cancel would show. The
    // directory listing catches a new file, and the contents check catches empty.csv being written
    // again with the Hip rows.
    p.group("Hip", {{"Flexion", "12"}});
    p.exportTo(QString());
    EXPECT_EQ(QDir(p.dir.path()).entryList(QDir::Files), QStringList{"empty.csv"}) << "a cancel writes nothing";
    EXPECT_EQ(contents(empty), QByteArray());
}

} // namespace
