// Where the whole program writes a shot's exports, on the demo project:
//
// - a shot whose meta.txt holds a "Filename" line naming another shot's folder
//   outside the project (as a copied or hand-edited file may): "Re-Export",
//   "Export Video..." and "Export As New Shot..." of its row write into the
//   shot's own folder, the chosen export folder and the new shot's folder,
//   and not one byte of the named folder changes;
// - a Re-Export onto a full disk (the FBX writer's file refuses every byte
//   with ENOSPC, as /dev/full does) is told in a box that names the file and
//   the reason.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

#include "support/FaultInjection.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "mainwindow/Recorder.h"
#include "platform/fbx/FbxFormat.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ExportDialog.h"
#include "videoexport/ExportVideoDialog.h"

using namespace pulse_test;

namespace {

// Every file below a folder with its bytes, by its path relative to it.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> out;
    const QDir base(QString::fromStdString(folder));
    QDirIterator it(base.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out[base.relativeFilePath(path).toStdString()] = readFile(path.toStdString());
    }
    return out;
}

// The base name of the shot's actor: the exports are named after it.
std::string actorBase(const std::string& shot) {
    for (const auto& kv : filesBelow(shot)) {
        const std::string& name = kv.first;
        if (name.find('/') == std::string::npos && name.size() > 5 && name.compare(name.size() - 5, 5, ".skel") == 0)
            return name.substr(0, name.size() - 5);
    }
    return std::string();
}

// The panel and its tree once the scan has listed the shot.
std::string waitForRow(Recorder& window, const QString& shot, std::shared_ptr<CWPluginShotManagement>& panel,
                       QTreeWidget*& tree) {
    QDockWidget* dock = window.findChild<QDockWidget*>("ShotManagementPanel");
    if (!dock) return "no shot-management dock";
    if (!QTest::qWaitFor([&] { return dock->isVisible(); }, 30000)) return "no shot list shown";
    tree = dock->findChild<QTreeWidget*>();
    panel = std::dynamic_pointer_cast<CWPluginShotManagement>(window.cwInterface->getPlugin("shotManagement"));
    if (!tree || !panel) return "no shot tree";
    if (!QTest::qWaitFor([&] { return findItem(tree, shot) != nullptr; }, 60000))
        return shot.toStdString() + " was not listed";
    return std::string();
}

bool exportsEnded(CWPluginShotManagement& panel) {
    return QTest::qWaitFor([&] { return panel.runningExports.load() == 0; }, 300000);
}

struct ElsewhereObserved {
    std::string failure;
    bool videoDialog = false, nameDialog = false;
};

void elsewhereScenario(Recorder& window, ElsewhereObserved& o, const std::string& project, const std::string& out,
                       const std::string& actor) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    std::shared_ptr<CWPluginShotManagement> panel;
    QTreeWidget* tree = nullptr;
    std::string why = waitForRow(window, "walk", panel, tree);
    if (!why.empty()) return fail(why);

    // Re-Export of the row while no shot plays: the shot is opened afresh.
    why = chooseExportEntry(*panel, tree, "walk", "Re-Export");
    if (!why.empty()) return fail(why);
    if (!exportsEnded(*panel)) return fail("the Re-Export did not end");

    why = openListedShot(window, "walk");
    if (!why.empty()) return fail(why);

    // Export Video... of the row, into the export folder the dialog is given.
    mw_test::onNextModal([&o, out](QWidget* modal) {
        auto* d = qobject_cast<ExportVideoDialog*>(modal);
        if (!d || d->cameraBoxes.empty()) {
            modal->close();
            return;
        }
        o.videoDialog = true;
        d->cameraBoxes[0]->setChecked(true);
        d->width->setValue(160);
        d->height->setValue(120);
        d->fileName->setText(QString::fromStdString(out + "/video_%[camera].avi"));
        d->update_ok_button_enabled();
        QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    why = chooseExportEntry(*panel, tree, "walk", "Export Video...");
    if (!why.empty()) return fail(why);
    if (!o.videoDialog) return fail("no video export dialog");

    // Export As New Shot... of the row: the cut is named "cut".
    mw_test::onNextModal([&o](QWidget* modal) {
        auto* d = qobject_cast<ExportDialog*>(modal);
        if (!d) {
            modal->close();
            return;
        }
        o.nameDialog = true;
        QTest::keyClicks(d->name, "cut");
        QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    why = chooseExportEntry(*panel, tree, "walk", "Export As New Shot...");
    if (!why.empty()) return fail(why);
    if (!o.nameDialog) return fail("no dialog for the new shot's name");
    // The cut's last step is the export of the new shot.
    if (!QTest::qWaitFor([&] { return exists(project + "/cut/" + actor + ".fbx"); }, 300000))
        return fail("the new shot was not exported into its folder");
    window.close();
}

} // namespace

TEST(ExportPaths, AFilenameLineInMetaTxtSendsNoExportOfTheRowElsewhere) {
    DemoStart demo({"--frames=30"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = demo.project + "/walk";
    const std::string actor = actorBase(walk);
    ASSERT_FALSE(actor.empty()) << "the demo shot has no actor";
    // The named folder is another shot (a copy of this one) outside the project.
    const std::string evil = demo.folder + "/elsewhere/evil";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(demo.folder + "/elsewhere")));
    ASSERT_EQ(std::system(("cp -a '" + walk + "' '" + evil + "'").c_str()), 0);
    writeFile(walk + "/meta.txt", readFile(walk + "/meta.txt") + "Filename\t" + evil + "\n");
    const std::string out = demo.folder + "/videos";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out)));
    const auto evilBefore = filesBelow(evil);
    const auto walkBefore = filesBelow(walk);
    ASSERT_FALSE(evilBefore.count(actor + ".fbx")) << "the demo shot holds an export already";

    ElsewhereObserved o;
    ASSERT_EQ(runProgramOnProject(
                  demo.project, [&](Recorder& window) { elsewhereScenario(window, o, demo.project, out, actor); },
                  o.failure),
              0);
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(describeChange(evilBefore, filesBelow(evil)), "") << "the folder the line names was written";
    const auto walkAfter = filesBelow(walk);
    EXPECT_TRUE(walkAfter.count(actor + ".fbx") && !walkAfter.at(actor + ".fbx").empty())
        << "the Re-Export wrote nothing into the shot's folder: " << describeChange(walkBefore, walkAfter);
    EXPECT_TRUE(exists(out + "/video_1.avi")) << "no video in the export folder";
    EXPECT_TRUE(exists(demo.project + "/cut/meta.txt"));
}

namespace {

struct FullObserved {
    std::string failure, title, text;
    bool boxShown = false;
};

void fullDiskScenario(Recorder& window, FullObserved& o, const std::string& walk) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    std::shared_ptr<CWPluginShotManagement> panel;
    QTreeWidget* tree = nullptr;
    std::string why = waitForRow(window, "walk", panel, tree);
    if (!why.empty()) return fail(why);
    why = openListedShot(window, "walk");
    if (!why.empty()) return fail(why);

    mw_test::onNextModal([&o](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        o.boxShown = true;
        o.title = box->windowTitle().toStdString();
        o.text = box->text().toStdString();
        mw_test::saveScreenshot(box, "export_disk_full_box");
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    // The disk under the shot is full: every write there is refused.
    orvanti_test::faults::watch(walk, orvanti_test::faults::Write);
    orvanti_test::faults::failEvery(ENOSPC);
    why = chooseExportEntry(*panel, tree, "walk", "Re-Export");
    if (!why.empty()) return fail(why);
    const bool ended = exportsEnded(*panel);
    orvanti_test::faults::stop();
    if (!ended) return fail("the Re-Export did not end");
    if (!QTest::qWaitFor([&] { return o.boxShown; }, 30000)) return fail("no box told of the failed export");
    window.close();
}

} // namespace

TEST(ExportPaths, AReExportOntoAFullDiskShowsABoxWithThePathAndTheReason) {
    DemoStart demo({"--frames=30"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = demo.project + "/walk";
    const std::string actor = actorBase(walk);
    ASSERT_FALSE(actor.empty()) << "the demo shot has no actor";
    const auto before = filesBelow(walk);

    FullObserved o;
    ASSERT_EQ(runProgramOnProject(demo.project, [&](Recorder& window) { fullDiskScenario(window, o, walk); }, o.failure),
              0);
    EXPECT_EQ(o.failure, "");
    ASSERT_TRUE(o.boxShown);
    EXPECT_EQ(o.title, "Re-Export");
    EXPECT_NE(o.text.find(walk + "/" + actor + ".fbx"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("No space left on device"), std::string::npos) << o.text;
    // Neither a half file nor a temporary one stays behind.
    const auto after = filesBelow(walk);
    for (const auto& kv : after)
        if (!before.count(kv.first)) {
            EXPECT_EQ(kv.first.find(".fbx"), std::string::npos) << kv.first;
        }
}
