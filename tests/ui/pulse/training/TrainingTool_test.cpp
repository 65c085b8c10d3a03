// The training tool in a test-built main window over a generated project with
// exercises of two subjects: the pages and their refusals, the subject list
// (add, edit with a restoring cancel, delete, search), the session tree of the
// chosen subject, recording (nothing is recorded; the subject lands in the
// recorded shot's meta.txt, read back by a Python reader), the ratings that
// delete only the recording, refused names, and a shot added to a session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotPaths.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/skeleton/Skeleton.h"
#include "dialogs/TrainingActorDialog.h"
#include "io/shot/FileSystemDatabase.h"
#include "mainwindow/Recorder.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "testpaths.h"
#include "training/CWPluginTrainingtool.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/training/TrainingTestSupport.h"

using training_test::LogLines;

namespace {

constexpr int64_t ANN = 17;
constexpr int64_t BOB = 5000000000; // past 32 bits

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// meta.txt as tests/tools/meta_txt_reader.py reads it; empty when python3 is missing.
std::map<std::string, std::string> pythonMeta(const std::string& directory, bool& ran) {
    std::map<std::string, std::string> out;
    ran = std::system("/usr/bin/python3 -c 'import sys' >/dev/null 2>&1") == 0;
    if (!ran) return out;
    const std::string command =
        std::string("/usr/bin/python3 ") + ORVANTI_TEST_TOOLS + "/meta_txt_reader.py '" + directory + "/meta.txt'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        const size_t tab = l.find('\t');
        if (tab != std::string::npos) out[l.substr(0, tab)] = l.substr(tab + 1);
    }
    ::pclose(p);
    return out;
}

// A project of sessions holding exercise shots: directory name -> meta.txt entries.
struct Project {
    QTemporaryDir dir;
    std::string root;
    Project() : root(dir.path().toStdString() + "/proj") { QDir().mkpath(QString::fromStdString(root)); }
    std::string shot(const std::string& relative, const std::vector<std::pair<std::string, std::string>>& meta) {
        const std::string path = root + "/" + relative;
        QDir().mkpath(QString::fromStdString(path));
        writeText(path + "/camera.calib", "");
        std::string text;
        for (const auto& kv : meta) text += kv.first + "\t" + kv.second + "\n";
        writeText(path + "/meta.txt", text);
        return path;
    }
};

std::vector<PanelRow> rowsWithTraining() {
    std::vector<PanelRow> rows = builtinPanelRows();
    rows.push_back(PanelRow{"trainingtool", true, &createPanel<CWPluginTrainingtool>});
    return rows;
}

class TrainingToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        mw_test::ensureApplication();
        ASSERT_TRUE(data.isValid());
        UiSettings::instance().setString("dataDirectory", data.path());
        UiSettings::instance().setString("directories/projects", QString::fromStdString(project.root));
        // Ann's exercises in two sessions, Bob's in one of them and one of his own,
        // a session of someone else.
        walk = project.shot("Session_A/Walk_09_00_00", {{"Name", "Walk 09:00:00"}, {"UserId", "17"},
                                                        {"Time", "09:00:00"}, {"Framerate", "25/1"}});
        project.shot("Session_A/Run_09_05_00", {{"Name", "Run 09:05:00"}, {"UserId", "5000000000"}, {"Time", "09:05:00"}});
        project.shot("Session_B/Squat_10_00_00", {{"Name", "Squat 10:00:00"}, {"UserId", "17"}, {"Time", "10:00:00"}});
        project.shot("Session_C/Jump_11_00_00", {{"Name", "Jump 11:00:00"}, {"UserId", "5000000000"}, {"Time", "11:00:00"}});
        other = project.shot("Session_D/Jump_12_00_00",
                             {{"Name", "Jump 12:00:00"}, {"UserId", "99"}, {"Time", "12:00:00"},
                              {"Framerate", "50/1"}, {"DurationInFrames", "120"}});
        // What the recorder would have made for the recordings the test starts.
        rec1 = project.shot("Session_A/Squat_10_11_12", {{"Time", "10:11:12"}});
        rec4 = project.shot("Session_A/Walk_10_40_00", {{"Time", "10:40:00"}});
        rec5 = project.shot("Session_A/Squat_10_50_00", {{"Time", "10:50:00"}});
        rec6 = project.shot("Session_A/Squat_10_55_00", {{"Time", "10:55:00"}});
        rec2 = project.shot("Session_A/Run_10_20_00", {{"Time", "10:20:00"}});
        rec3 = project.shot("Session_A/Run_10_30_00", {{"Time", "10:30:00"}});
        copyTarget = project.shot("Session_A/Walk-12_00_00", {{"Time", "00:00:00"}});
        writeText(data.path().toStdString() + "/trainingActors.settings",
                  "actor\nfamily, Family1\nid, 17\nname, Ann\n\nactor\nfamily, Family2\nid, 5000000000\nname, Bob\n\n");

        static std::vector<PanelRow> rows = rowsWithTraining();
        window = mw_test::makeWindow(rows);
        window->resize(1280, 1000);
        window->show();
        panel = std::dynamic_pointer_cast<CWPluginTrainingtool>(window->cwInterface->getPlugin("trainingtool"));
        ASSERT_TRUE(panel);
        shots = std::dynamic_pointer_cast<CWPluginShotManagement>(window->cwInterface->getPlugin("shotManagement"));
        ASSERT_TRUE(shots);
        shots->scanProject(QString::fromStdString(project.root));
        QElapsedTimer deadline;
        deadline.start();
        while ((shots->scanTimer.isActive() || shots->scanner.isRunning()) && deadline.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_FALSE(shots->scanTimer.isActive()) << "the scan did not end";
        panel->setActive(true);
        QApplication::processEvents();
    }
    void TearDown() override {
        Shot::makeActive(nullptr);
        if (Shot* live = Shot::getLiveShot())
            for (int id : live->actorIds()) live->removeActor(id);
        if (window) window->close();
        panel.reset();
        shots.reset();
        window.reset();
    }

    QStringList subjectRows() {
        QStringList rows;
        for (int r = 0; r < panel->actorList->count(); ++r) rows << panel->actorList->item(r)->text();
        return rows;
    }
    void clickSubjectButton(int row, int button) {
        QListWidgetItem* item = panel->actorList->item(row);
        ASSERT_TRUE(item);
        const QRect rect = panel->actorList->visualItemRect(item);
        QTest::mouseClick(panel->actorList->viewport(), Qt::LeftButton, Qt::NoModifier,
                          panel->actorDelegate->buttonRect(rect, button, 1).center());
    }
    void clickSubject(int row) {
        QListWidgetItem* item = panel->actorList->item(row);
        ASSERT_TRUE(item);
        QTest::mouseClick(panel->actorList->viewport(), Qt::LeftButton, Qt::NoModifier,
                          panel->actorList->visualItemRect(item).topLeft() + QPoint(10, 4));
    }
    // Top-level texts, with children as "parent/child" (children sorted: a set has no order).
    QStringList treeRows() {
        QStringList rows;
        for (int i = 0; i < panel->sessionTree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = panel->sessionTree->topLevelItem(i);
            rows << top->text(0);
            QStringList children;
            for (int c = 0; c < top->childCount(); ++c) children << top->text(0) + "/" + top->child(c)->text(0);
            children.sort();
            rows << children;
        }
        return rows;
    }
    QTreeWidgetItem* treeItem(const QString& text) {
        const auto found = panel->sessionTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive, 0);
        return found.isEmpty() ? nullptr : found.first();
    }
    void addLiveActor() {
        Shot* live = Shot::getLiveShot();
        if (live->actorIds().empty()) {
            auto skeleton = skeltest::makeHumanoid();
            live->addSkeleton(skeleton, std::vector<float>(skeleton->getNumDofs(), 0.f), 5);
        }
    }
    // Loads the shot at path in the shot panel, as clicking it there does.
    void openShot(const std::string& path) {
        const shotid_t id = normalizeShotPath(path);
        ASSERT_TRUE(shots->findAndSelectShotById(id));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Shot::getActiveShot() && Shot::getActiveShot()->shotId == id; }));
    }
    bool waitGone(const std::string& path) {
        return QTest::qWaitFor([&] { return !QDir(QString::fromStdString(path)).exists(); }, 20000);
    }

    QTemporaryDir data;
    Project project;
    std::string walk, other, rec1, rec2, rec3, rec4, rec5, rec6, copyTarget;
    std::unique_ptr<Recorder> window;
    std::shared_ptr<CWPluginTrainingtool> panel;
    std::shared_ptr<CWPluginShotManagement> shots;
};

TEST_F(TrainingToolTest, SubjectsPagesAndTheirMessages) {
    ASSERT_EQ(panel->actors.size(), 2u);
    EXPECT_EQ(panel->actors[1]->id, BOB);
    EXPECT_EQ(subjectRows(), QStringList({"Ann Family1", "Bob Family2"}));
    EXPECT_TRUE(panel->loginButton->isChecked());
    EXPECT_EQ(panel->proceedButton->toolTip(), "Proceed to Session");
    // Without a subject nothing goes on.
    {
        LogLines log;
        QTest::mouseClick(panel->proceedButton, Qt::LeftButton);
        EXPECT_TRUE(log.contains("Training: cannot proceed without selecting an user!"));
        EXPECT_EQ(panel->page, 0);
        QTest::mouseClick(panel->exerciseButton, Qt::LeftButton);
        EXPECT_EQ(panel->page, 2);
        QTest::mouseClick(panel->sessionButton, Qt::LeftButton);
        EXPECT_TRUE(log.contains("Training: Login before switching to Session"));
        EXPECT_EQ(panel->page, 2);
        QTest::mouseClick(panel->loginButton, Qt::LeftButton);
        EXPECT_EQ(panel->page, 0);
        EXPECT_EQ(panel->pages->currentIndex(), 0);
    }
    // Search by family name, then all again.
    QTest::keyClicks(panel->search, "Family2");
    EXPECT_EQ(subjectRows(), QStringList({"Bob Family2"}));
    panel->search->clear();
    EXPECT_EQ(subjectRows(), QStringList({"Ann Family1", "Bob Family2"}));

    clickSubject(0);
    ASSERT_EQ(panel->currentActor, panel->actors[0]);

    // Add: the current subject's keys, emptied, and a new id; accepted.
    const std::string file = data.path().toStdString() + "/trainingActors.settings";
    mw_test::onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<TrainingActorDialog*>(modal);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->actor->values["name"], "");
        EXPECT_EQ(dialog->actor->values.size(), 3u);
        dialog->actor->values["name"] = "Cleo";
        dialog->actor->values["family"] = "Family3";
        dialog->accept();
    });
    QTest::mouseClick(panel->addActorButton, Qt::LeftButton);
    ASSERT_EQ(panel->actors.size(), 3u);
    EXPECT_EQ(panel->currentActor, panel->actors[2]);
    EXPECT_NE(panel->actors[2]->id, ANN);
    EXPECT_EQ(subjectRows(), QStringList({"Ann Family1", "Bob Family2", "Cleo Family3"}));
    EXPECT_NE(readAll(file).find("actor\nfamily, Family3\nid, " + std::to_string(panel->actors[2]->id) +
                                 "\nname, Cleo\n\n"),
              std::string::npos)
        << readAll(file);
    // A cancelled add leaves everything as it was.
    const std::string before = readAll(file);
    mw_test::onNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    QTest::mouseClick(panel->addActorButton, Qt::LeftButton);
    EXPECT_EQ(panel->actors.size(), 3u);
    EXPECT_EQ(readAll(file), before);

    // Edit: a rejected edit restores the subject; an accepted one is saved.
    mw_test::onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<TrainingActorDialog*>(modal);
        dialog->actor->values["name"] = "Changed";
        dialog->actor->id = 1;
        dialog->reject();
    });
    clickSubjectButton(1, 0);
    EXPECT_EQ(panel->actors[1]->values["name"], "Bob");
    EXPECT_EQ(panel->actors[1]->id, BOB);
    EXPECT_EQ(readAll(file), before);
    mw_test::onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<TrainingActorDialog*>(modal);
        dialog->actor->values["name"] = "Robert";
        dialog->accept();
    });
    clickSubjectButton(1, 0);
    EXPECT_EQ(subjectRows(), QStringList({"Ann Family1", "Robert Family2", "Cleo Family3"}));
    EXPECT_NE(readAll(file).find("name, Robert"), std::string::npos);

    // Delete, after a confirmation.
    QString title, text;
    mw_test::answerNextMessageBox(QMessageBox::Yes, &title, &text);
    clickSubjectButton(2, 1);
    EXPECT_EQ(title, "Actor Deletion");
    EXPECT_EQ(text, "Are you sure you want to delete subject?");
    EXPECT_EQ(subjectRows(), QStringList({"Ann Family1", "Robert Family2"}));
    EXPECT_EQ(readAll(file).find("Cleo"), std::string::npos);

    // A subject whose id differs from Ann's only above bit 31 shares her list key:
    // choosing its row reaches Ann, the first of them.
    panel->actors.push_back(std::make_shared<TrainingActor>(
        std::map<std::string, std::string>{{"id", std::to_string(ANN + (int64_t(1) << 32))}, {"name", "Twin"}}, false));
    panel->updateUI(true, false, false);
    ASSERT_EQ(panel->actorList->count(), 3);
    EXPECT_EQ(panel->actorList->item(2)->data(CWPluginTrainingtool::ACTOR_KEY_ROLE).toInt(), int(ANN));
    clickSubject(1);
    clickSubject(2);
    EXPECT_EQ(panel->currentActor, panel->actors[0]);
    panel->actors.pop_back();
    panel->updateUI(true, false, false);

    // With a subject the session page opens.
    clickSubject(0);
    QTest::mouseClick(panel->proceedButton, Qt::LeftButton);
    EXPECT_EQ(panel->page, 1);
    EXPECT_TRUE(panel->sessionButton->isChecked());
    EXPECT_EQ(panel->proceedButton->toolTip(), "Proceed to Exercise");
}

TEST_F(TrainingToolTest, SessionTreeShowsTheSubjectsSessions) {
    // meta.txt is read back by tests/tools/meta_txt_reader.py.
    ORVANTI_REQUIRE_PYTHON("sys");
    panel->currentActor = panel->actors[0];
    QTest::mouseClick(panel->proceedButton, Qt::LeftButton);
    ASSERT_EQ(panel->page, 1);
    const QStringList ann = treeRows();
    // Session_A holds one of Ann's exercises; Session_B her other; C and D none.
    ASSERT_GE(ann.size(), 3);
    EXPECT_TRUE(ann.contains("Session_A"));
    EXPECT_TRUE(ann.contains("Session_A/Walk 09:00:00"));
    EXPECT_TRUE(ann.contains("Session_A/Run 09:05:00"));
    EXPECT_TRUE(ann.contains("Session_B"));
    EXPECT_FALSE(ann.contains("Session_C"));
    EXPECT_FALSE(ann.contains("Session_D"));
    EXPECT_EQ(ann.last(), "<new session>");

    panel->currentActor = panel->actors[1];
    panel->updateUI(false, false, false);
    const QStringList bob = treeRows();
    EXPECT_TRUE(bob.contains("Session_A"));
    EXPECT_TRUE(bob.contains("Session_C"));
    EXPECT_FALSE(bob.contains("Session_B"));
    EXPECT_EQ(bob.last(), "<new session>");

    // Selecting an exercise row names its shot and session.
    QTreeWidgetItem* jump = treeItem("Jump 11:00:00");
    ASSERT_TRUE(jump);
    panel->sessionTree->setCurrentItem(jump);
    EXPECT_EQ(panel->currentExerciseId, normalizeShotPath(project.root + "/Session_C/Jump_11_00_00"));
    EXPECT_EQ(panel->currentSessionId, normalizeShotPath(project.root + "/Session_C"));
    EXPECT_EQ(panel->currentSessionDirectory, "Session_C");

    // A new session's name that leaves the project is refused; a plain one starts it.
    QTreeWidgetItem* fresh = treeItem("<new session>");
    ASSERT_TRUE(fresh);
    for (const char* bad : {"../outside", "a/b", "..", "x\\y"}) {
        LogLines log;
        panel->sessionTree->setCurrentItem(fresh);
        fresh->setText(0, bad); // the edit ends: the tree reports the changed item
        EXPECT_TRUE(log.contains("must not hold '/' or '\\' nor be '.' or '..'")) << bad;
        EXPECT_EQ(panel->page, 1) << bad;
        fresh = treeItem(bad);
        if (!fresh) fresh = treeItem("<new session>");
        ASSERT_TRUE(fresh);
    }
    panel->sessionTree->setCurrentItem(fresh);
    fresh->setText(0, "Session_E");
    EXPECT_EQ(panel->page, 2);
    EXPECT_EQ(panel->currentSessionDirectory, "Session_E");
    EXPECT_EQ(panel->currentSessionId, normalizeShotPath(project.root + "/Session_E"));
    EXPECT_EQ(panel->proceedButton->toolTip(), "Proceed to Session Summary");
    // The exercise page seeded the exercises from the choice box and saved them.
    EXPECT_EQ(panel->exercises.size(), size_t(panel->exerciseBox->count()));
    EXPECT_EQ(readAll(data.path().toStdString() + "/trainingExercises.settings"),
              "exercise\nlabel, Jump\npage, \n\nexercise\nlabel, Run\npage, \n\nexercise\nlabel, Squat\npage, \n\n"
              "exercise\nlabel, Walk\npage, \n\n");

    // Removing the subject's only exercise of Session_C detaches it (the shot stays).
    panel->page = 1;
    panel->updateUI(false, false, false);
    QTreeWidgetItem* session = treeItem("Session_C");
    ASSERT_TRUE(session);
    panel->sessionTree->setCurrentItem(session);
    QString title;
    mw_test::answerNextMessageBox(QMessageBox::Yes, &title);
    panel->clickedSECharacterButton(2, QModelIndex());
    EXPECT_EQ(title, "Remove Confirmation");
    EXPECT_FALSE(treeRows().contains("Session_C"));
    bool ran = false;
    const auto meta = pythonMeta(project.root + "/Session_C/Jump_11_00_00", ran);
    if (ran) {
        EXPECT_EQ(meta.count("UserId"), 0u);
        EXPECT_EQ(meta.at("Name"), "Jump 11:00:00");
    }
}

TEST_F(TrainingToolTest, RecordingTagsTheShotAndRatingsDeleteOnlyTheRecording) {
    // meta.txt is read back by tests/tools/meta_txt_reader.py.
    ORVANTI_REQUIRE_PYTHON("sys");
    panel->currentActor = panel->actors[0];
    panel->page = 1;
    panel->updateUI(false, false, false);
    QTreeWidgetItem* session = treeItem("Session_A");
    ASSERT_TRUE(session);
    panel->sessionTree->setCurrentItem(session);
    panel->clickedSECharacterButton(0, QModelIndex()); // add: record into this session
    ASSERT_EQ(panel->page, 2);
    ASSERT_EQ(panel->currentSessionDirectory, "Session_A");
    panel->exerciseBox->setCurrentIndex(panel->exerciseBox->findText("Squat"));

    // Nobody tracked: a search for people instead of a recording.
    {
        LogLines log;
        QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
        EXPECT_TRUE(log.contains("Training: No actor tracked! Starting search..."));
        EXPECT_FALSE(panel->recording);
    }
    addLiveActor();
    panel->clock = [] { return QDateTime(QDate(2026, 12, 18), QTime(10, 11, 12)); };
    {
        LogLines log;
        QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
        EXPECT_TRUE(panel->recording);
        EXPECT_EQ(panel->startStopButton->text(), "Stop");
        EXPECT_FALSE(panel->exerciseBox->isEnabled());
        EXPECT_TRUE(log.contains("records nothing"));
    }
    // The new shot is selected (and shown) in the shot panel.
    EXPECT_EQ(panel->currentExerciseId, normalizeShotPath(rec1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shot::getActiveShot() && Shot::getActiveShot()->shotId == normalizeShotPath(rec1); }));
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    EXPECT_FALSE(panel->recording);
    EXPECT_TRUE(panel->ratingWidget->isEnabled());
    bool ran = false;
    auto meta = pythonMeta(rec1, ran);
    if (ran) {
        EXPECT_EQ(meta["UserId"], "17");
        EXPECT_EQ(meta["UserName"], "Ann");
        EXPECT_EQ(meta["UserFamily"], "Family1");
        EXPECT_EQ(meta["UserActivity"], "Squat");
        EXPECT_EQ(meta["Time"], "10:11:12");
    }
    // A comment goes into the recording's meta.txt.
    panel->comment->setPlainText("knee hurts");
    if (ran) { EXPECT_EQ(pythonMeta(rec1, ran)["Comment"], "knee hurts"); }
    // Good: kept, the next exercise.
    QTest::mouseClick(panel->goodButton, Qt::LeftButton);
    EXPECT_FALSE(panel->ratingWidget->isEnabled());
    EXPECT_TRUE(QDir(QString::fromStdString(rec1)).exists());
    EXPECT_EQ(panel->currentSessionDirectory, "Session_A");
    EXPECT_EQ(panel->currentSessionId, normalizeShotPath(project.root + "/Session_A"));
    EXPECT_EQ(panel->exerciseBox->currentText(), "Walk");
    EXPECT_EQ(panel->page, 2);

    // Second recording; the user then opens another shot and rates bad: that
    // shot is no recording and stays.
    panel->exerciseBox->setCurrentIndex(panel->exerciseBox->findText("Run"));
    panel->clock = [] { return QDateTime(QDate(2026, 12, 18), QTime(10, 20, 0)); };
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    EXPECT_EQ(panel->currentExerciseId, normalizeShotPath(rec2));
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    openShot(other);
    {
        LogLines log;
        QTest::mouseClick(panel->badButton, Qt::LeftButton);
        EXPECT_TRUE(log.contains("is not the recording"));
    }
    QApplication::processEvents();
    EXPECT_TRUE(QDir(QString::fromStdString(other)).exists());
    EXPECT_TRUE(QDir(QString::fromStdString(rec2)).exists());
    EXPECT_FALSE(panel->ratingWidget->isEnabled());

    // Third: bad deletes the recording itself, the page and exercise stay.
    panel->clock = [] { return QDateTime(QDate(2026, 12, 18), QTime(10, 30, 0)); };
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    EXPECT_EQ(panel->currentExerciseId, normalizeShotPath(rec3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shot::getActiveShot() && Shot::getActiveShot()->shotId == normalizeShotPath(rec3); }));
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    const QString exercise = panel->exerciseBox->currentText();
    QTest::mouseClick(panel->badButton, Qt::LeftButton);
    EXPECT_TRUE(waitGone(rec3));
    EXPECT_EQ(panel->page, 2);
    EXPECT_EQ(panel->exerciseBox->currentText(), exercise);

    // Leaving the page with an unrated recording after switching shots keeps the switched-to shot.
    panel->clock = [] { return QDateTime(QDate(2026, 12, 18), QTime(10, 20, 0)); };
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    openShot(walk);
    QTest::mouseClick(panel->loginButton, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(panel->page, 0);
    EXPECT_TRUE(QDir(QString::fromStdString(walk)).exists());
    EXPECT_TRUE(QDir(QString::fromStdString(rec2)).exists());

    // Good on the last exercise: back to the first and to the session page.
    panel->page = 2;
    panel->updateUI(false, false, false);
    panel->exerciseBox->setCurrentIndex(panel->exerciseBox->findText("Walk"));
    ASSERT_EQ(panel->exerciseBox->currentIndex(), panel->exerciseBox->count() - 1);
    panel->clock = [] { return QDateTime(QDate(2026, 12, 18), QTime(10, 40, 0)); };
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    ASSERT_EQ(panel->currentExerciseId, normalizeShotPath(rec4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shot::getActiveShot() && Shot::getActiveShot()->shotId == normalizeShotPath(rec4); }));
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    QTest::mouseClick(panel->goodButton, Qt::LeftButton);
    EXPECT_EQ(panel->exerciseBox->currentIndex(), 0);
    EXPECT_EQ(panel->page, 1);
    EXPECT_TRUE(QDir(QString::fromStdString(rec4)).exists());
    // The session page now lists both rated recordings of Ann.
    EXPECT_TRUE(treeRows().contains("Session_A/Squat_10_11_12")) << treeRows().join(", ").toStdString();
    EXPECT_TRUE(treeRows().contains("Session_A/Walk_10_40_00"));

    // Starting again while a recording waits for its rating deletes that recording first.
    panel->page = 2;
    panel->updateUI(false, false, false);
    panel->exerciseBox->setCurrentIndex(panel->exerciseBox->findText("Squat"));
    panel->clock = [] { return QDateTime(QDate(2026, 12, 18), QTime(10, 50, 0)); };
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shot::getActiveShot() && Shot::getActiveShot()->shotId == normalizeShotPath(rec5); }));
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    ASSERT_TRUE(panel->ratingWidget->isEnabled());
    panel->clock = [] { return QDateTime(QDate(2026, 12, 18), QTime(10, 55, 0)); };
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    EXPECT_TRUE(waitGone(rec5));
    EXPECT_TRUE(panel->recording);
    EXPECT_EQ(panel->currentExerciseId, normalizeShotPath(rec6));
    QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
    EXPECT_TRUE(QDir(QString::fromStdString(rec6)).exists());
    EXPECT_TRUE(QDir(QString::fromStdString(rec1)).exists());

    // An exercise name that would leave the session is refused before anything starts.
    panel->page = 2;
    panel->exercises["../up"] = std::make_shared<TrainingExerciseInfo>(TrainingExerciseInfo{"../up", ""});
    panel->updateUI(false, false, false);
    panel->exerciseBox->setCurrentIndex(panel->exerciseBox->findText("../up"));
    {
        LogLines log;
        QTest::mouseClick(panel->startStopButton, Qt::LeftButton);
        EXPECT_TRUE(log.contains("the exercise '../up' must not hold"));
        EXPECT_FALSE(panel->recording);
        panel->addShotToSession(int(uint32_t(normalizeShotPath(other))), QString::fromStdString(other));
        EXPECT_FALSE(QDir(QString::fromStdString(project.root + "/Session_A/../up-12_00_00")).exists());
    }
}

TEST_F(TrainingToolTest, AShotAddedToASessionShowsThereWithItsMetadata) {
    // meta.txt is read back by tests/tools/meta_txt_reader.py.
    ORVANTI_REQUIRE_PYTHON("sys");
    // Shots in session folders are found by name; a name climbing out of the project is not.
    EXPECT_EQ(shots->selectShot("Session_A/Walk 09:00:00"), normalizeShotPath(walk));
    EXPECT_EQ(shots->selectShot(QString::fromStdString(project.root + "/Session_B/../Session_A/Walk_09_00_00")),
              normalizeShotPath(walk));
    EXPECT_EQ(shots->selectShot("../proj/Session_A/Walk_09_00_00"), 0u);
    panel->currentActor = panel->actors[0];
    {
        LogLines log;
        panel->addShotToSession(1, "x");
        EXPECT_TRUE(log.contains("Training: if you want to add shot to a session you should first select a session!"));
    }
    panel->page = 1;
    panel->updateUI(false, false, false);
    panel->sessionTree->setCurrentItem(treeItem("Session_A"));
    panel->clickedSECharacterButton(0, QModelIndex());
    panel->exerciseBox->setCurrentIndex(panel->exerciseBox->findText("Walk"));
    const shotid_t source = normalizeShotPath(other);
    // The source id past 2^31 would arrive negative; this one is whatever its hash is.
    panel->addShotToSession(int(uint32_t(source)), QString::fromStdString(other));
    bool ran = false;
    const auto meta = pythonMeta(copyTarget, ran);
    if (ran) {
        EXPECT_EQ(meta.at("Name"), "Jump 12:00:00");
        EXPECT_EQ(meta.at("Framerate"), "50/1");
        EXPECT_EQ(meta.at("DurationInFrames"), "120");
        EXPECT_EQ(meta.at("CopiedFrom"), other);
    }
    // It shows in its session and reopens with the source's metadata.
    panel->page = 1;
    panel->updateUI(false, false, false);
    EXPECT_TRUE(treeRows().contains("Session_A/Jump 12:00:00")) << treeRows().join(", ").toStdString();
    // A new scan reads the copy's meta.txt again.
    ShotMetaDataRegistry::instance().erase(normalizeShotPath(copyTarget));
    shots->scanProject(QString::fromStdString(project.root));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shots->scanTimer.isActive() && !shots->scanner.isRunning(); }, 600000));
    openShot(copyTarget);
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(normalizeShotPath(copyTarget), "Framerate"), "50/1");
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(normalizeShotPath(copyTarget), "DurationInFrames"), "120");
}

} // namespace
