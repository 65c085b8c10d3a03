// The training tool's three pages, the feedback panel and the detection panel
// with its dialog in a test-built main window over the demo project, on a real
// display; screenshots to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "common/chart/Chart.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "detection/CWPluginDetection.h"
#include "detection/NewMarkerSkeletonDialog.h"
#include "feedback/CWPluginFeedback.h"
#include "mainwindow/Recorder.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "testpaths.h"
#include "training/CWPluginTrainingtool.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"

namespace {

// Window 0 stands for the whole screen, so the picture shows whatever is on top there, dialogs
// included. Callers let the window repaint first, or the grab could show an earlier state.
std::string saveScreen(const std::string& name) {
    const QString dir = QString::fromStdString(orvanti_test::binaryDir() + "/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + "/" + QString::fromStdString(name) + ".png";
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    return path.toStdString();
}

void showPanel(Recorder& window, CWPlugin& panel) {
    panel.setActive(true);
    // Climbs from the panel's scroll area to the nearest enclosing dock and stops there. raise()
    // brings the dock to the front when it shares a tab group with others.
    for (QWidget* w = panel.scrollPanel; w; w = w->parentWidget())
        if (auto* dock = qobject_cast<QDockWidget*>(w)) {
            dock->show();
            dock->raise();
            window.resizeDocks({dock}, {380}, Qt::Horizontal);
            break;
        }
    // Handles the pending show and resize events before the caller goes on.
    QApplication::processEvents();
}

// The window drawn as the last change left it, for the grab that follows.
void settle(Recorder& window) { EXPECT_EQ(pulse_test::waitForRepaint(window), ""); }

// Adds the three panels to the built-in rows; the test later asks getPlugin for the same three
// names.
std::vector<PanelRow> rowsWithTools() {
    std::vector<PanelRow> rows = builtinPanelRows();
    rows.push_back(PanelRow{"trainingtool", true, &createPanel<CWPluginTrainingtool>});
    rows.push_back(PanelRow{"feedback", true, &createPanel<CWPluginFeedback>});
    rows.push_back(PanelRow{"detection", true, &createPanel<CWPluginDetection>});
    return rows;
}

Curve_p curve(int type, int id, int side, const std::string& name) {
    auto c = std::make_shared<Curve>(type, id, -1, ChartColor(200, 60, 60), name);
    c->curveId.id2nd = -1;
    c->curveId.skelId = 0;
    c->curveId.side = side;
    return c;
}

} // namespace

TEST(TrainingPanelsDemo, PagesFeedbackAndDetectionOnTheDemoProject) {
    pulse_test::DemoStart demo;
    // Without a display the test is skipped before any window is made.
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string project = demo.project;
    mw_test::ensureApplication();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // A session of the demo project with an exercise of the first subject.
    QDir().mkpath(QString::fromStdString(project + "/Session_A/Walk_09_00_00"));
    // The temporary stream creates an empty file and closes it at the end of the statement.
    std::ofstream(project + "/Session_A/Walk_09_00_00/camera.calib");
    // Key and value are separated by a tab here, unlike the ', ' of the settings file below.
    // UserId 17 is also Ann's id there, which ties this session to the first subject.
    std::ofstream(project + "/Session_A/Walk_09_00_00/meta.txt")
        << "Name\tWalk 09:00:00\nTime\t09:00:00\nUserId\t17\nUserName\tAnn\nUserActivity\tWalk\n";
    // Each record ends with an empty line and has its keys in alphabetical order, as the reader
    // demands. Bob's id, 5000000000, does not fit in 32 bits.
    std::ofstream(data.path().toStdString() + "/trainingActors.settings")
        << "actor\nfamily, Family1\nid, 17\nname, Ann\n\nactor\nfamily, Family2\nid, 5000000000\nname, Bob\n\n";
    // Both paths are set before the window is made, because the training panel loads its subjects
    // when it is constructed.
    UiSettings::instance().setString("dataDirectory", data.path());
    UiSettings::instance().setString("directories/projects", QString::fromStdString(project));

    // Static, so the rows outlive the window built from them.
    static std::vector<PanelRow> rows = rowsWithTools();
    std::unique_ptr<Recorder> window = mw_test::makeWindow(rows);
    window->resize(1280, 1000);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto shots = std::dynamic_pointer_cast<CWPluginShotManagement>(window->cwInterface->getPlugin("shotManagement"));
    ASSERT_TRUE(shots);
    shots->scanProject(QString::fromStdString(project));
    // The scan goes on after scanProject returns. It counts as finished when neither the timer nor
    // the scanner is active; qWaitFor keeps handling events meanwhile and gives up after 120000
    // ms, two minutes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shots->scanTimer.isActive() && !shots->scanner.isRunning(); }, 120000));

    auto training = std::dynamic_pointer_cast<CWPluginTrainingtool>(window->cwInterface->getPlugin("trainingtool"));
    auto feedback = std::dynamic_pointer_cast<CWPluginFeedback>(window->cwInterface->getPlugin("feedback"));
    auto detection = std::dynamic_pointer_cast<CWPluginDetection>(window->cwInterface->getPlugin("detection"));
    ASSERT_TRUE(training && feedback && detection);

    // The training tool: subjects, then the subject's sessions, then the exercise page.
    showPanel(*window, *training);
    // The selected row decides whose sessions the next page lists, so it is set before the proceed
    // button is clicked.
    training->actorList->setCurrentRow(0);
    settle(*window);
    saveScreen("training_login_page");
    EXPECT_EQ(training->actorList->count(), 2);
    QTest::mouseClick(training->proceedButton, Qt::LeftButton);
    ASSERT_EQ(training->page, 1);
    training->sessionTree->expandAll();
    settle(*window);
    saveScreen("training_session_page");
    // Without the recursive flag only top-level items are searched, so Session_A has to be a root
    // of the tree.
    const auto sessionA = training->sessionTree->findItems("Session_A", Qt::MatchExactly, 0);
    ASSERT_EQ(sessionA.size(), 1);
    training->sessionTree->setCurrentItem(sessionA.first());
    // Calls the handler directly with button 0 and an invalid index instead of clicking; the
    // current item set just before names the session.
    training->clickedSECharacterButton(0, QModelIndex());
    ASSERT_EQ(training->page, 2);
    settle(*window);
    saveScreen("training_exercise_page");
    training->setActive(false);

    // The feedback panel with two curves to choose from and one element.
    auto offered = std::make_shared<Chart>(0);
    // The same chart is passed for both arguments, so the two curves are the whole choice. The
    // label is typed before the add button is clicked, and that click makes the one element
    // counted below.
    offered->curves = {curve(3, 12, 1, "Left knee flexion"), curve(3, 4, 2, "Right hip flexion")};
    feedback->setCharts(offered, offered);
    feedback->labelEdit->setText("Knee");
    QTest::mouseClick(feedback->addButton, Qt::LeftButton);
    showPanel(*window, *feedback);
    settle(*window);
    saveScreen("feedback_panel");
    EXPECT_EQ(feedback->feedbackList->count(), 1);
    feedback->setActive(false);

    // The detection panel with an object and the new-object dialog open.
    showPanel(*window, *detection);
    bool shown = false;
    // Registered before the click on createButton, because the click opens the modal dialog and
    // the line after it already expects the handler to have run.
    mw_test::onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<NewMarkerSkeletonDialog*>(modal);
        // Any other modal window is closed so that the test does not hang on it; shown then stays
        // false and the check after the click fails.
        if (!dialog) {
            modal->close();
            return;
        }
        QTest::keyClicks(dialog->name, "wand");
        // The screen grab shows the dialog as the window system shows it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog, 30000));
        dialog->repaint();
        saveScreen("detection_new_object_dialog");
        shown = true;
        // Accepting the dialog ends the modal state and lets the click on createButton return; the
        // object named here is the single entry expected in skeletonBox.
        QTest::mouseClick(dialog->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(detection->createButton, Qt::LeftButton);
    EXPECT_TRUE(shown);
    settle(*window);
    saveScreen("detection_panel");
    EXPECT_EQ(detection->skeletonBox->count(), 1);

    // The live shot is reached through a static accessor and is not owned by this window, so its
    // actors are removed here instead of being left for later tests in the process.
    if (Shot* live = Shot::getLiveShot())
        for (int id : live->actorIds()) live->removeActor(id);
    Shot::makeActive(nullptr);
    window->close();
}
