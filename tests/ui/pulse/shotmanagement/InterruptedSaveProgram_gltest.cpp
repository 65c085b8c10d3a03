// The whole program on the demo project whose walk was edited (an annotation
// deleted) and saved as at the close prompt, the save killed once its record
// was written: the user opens the walk and a box that names the walk tells
// that the interrupted save was completed; the walk then holds that save.
// And a job killed halfway on the walk, beside names of the user's that only
// look like our temporary names and a restore record that lists no file: the
// open puts the walk back, keeps every file of the user's, and says so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/postprocessing/JobTestSupport.h"
#include "common/shot/Shot.h"
#include "core/stream/SafeFileWriter.h"
#include "io/shot/FileSystemDatabase.h"
#include "mainwindow/Recorder.h"
#include "platform/WriteObserver.h"
#include "postprocessing/ShotFolderRestorePoint.h"
#include "support/FaultInjection.h"

using namespace pulse_test;

namespace {

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

QMessageBox* interruptedSaveBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w))
            if (box->objectName() == "interruptedSaveBox" && box->isVisible()) return box;
    return nullptr;
}

struct Seen {
    std::string failure;
    std::string text;
    std::string screenshot;
};

void openAndRead(Recorder& window, Seen& o, const std::string& shotFolder) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    const std::string opening = openListedShot(window, "walk");
    if (!opening.empty()) return fail(opening);
    QMessageBox* box = nullptr;
    if (!QTest::qWaitFor([&] { return (box = interruptedSaveBox()) != nullptr; }, 30000))
        return fail("no box tells of the interrupted save");
    // The screenshot shows the box as the window system shows it.
    if (!QTest::qWaitForWindowExposed(box, 30000)) return fail("the box is not shown");
    o.text = box->text().toStdString();
    o.screenshot = shotFolder + "/../interrupted-save-box.png";
    box->grab().save(QString::fromStdString(o.screenshot));
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) QTest::mouseClick(ok, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return interruptedSaveBox() == nullptr; }, 10000)) return fail("the box stays");
    window.close();
}

TEST(InterruptedSaveProgram, OpeningAShotWhoseSaveWasKilledSaysItWasCompleted) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = demo.project + "/walk";
    const std::string annotationsBefore = contentOf(walk + "/annotations.txt");

    // The user's edit and the save at the close prompt, killed at the first
    // file that goes into place.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        Shot shot;
        if (!shot.metaData(walk, ~shotid_t(0), true, false)) _exit(2);
        if (shot.annotations.empty()) {
            shot.addAnnotation(3, "added before the kill", 1, {0, 0, 1});
        } else {
            const ShotAnnotation first = shot.annotations.begin()->second;
            if (shot.removeAnnotations(first.start, first.text, false) < 1) _exit(3);
        }
        shot.needsSaving = true;
        // annotations.txt renamed from the save's staging folder into place.
        namespace faults = orvanti_test::faults;
        faults::watch(walk, faults::Rename);
        faults::beforeEachCall([](const faults::Call& c) {
            const size_t arrow = c.path.find(" -> ");
            if (arrow == std::string::npos) return;
            const std::string to = c.path.substr(arrow + 4);
            if (to.find(".tmp") == std::string::npos && endsWith(to, "/annotations.txt"))
                ::kill(::getpid(), SIGKILL);
        });
        shot.write(std::string(), -1, -1);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not killed: " << status;
    ASSERT_EQ(contentOf(walk + "/annotations.txt"), annotationsBefore) << "annotations.txt went into place first";

    Seen o;
    ASSERT_EQ(runProgramOnProject(demo.project, [&](Recorder& window) { openAndRead(window, o, walk); }, o.failure),
              0);
    ASSERT_EQ(o.failure, "");
    EXPECT_NE(o.text.find("walk"), std::string::npos) << "the box does not name the shot: " << o.text;
    EXPECT_NE(o.text.find("has been completed"), std::string::npos) << o.text;
    EXPECT_NE(contentOf(walk + "/annotations.txt"), annotationsBefore) << "the save was not completed";
    for (const QString& n : QDir(QString::fromStdString(walk)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        EXPECT_FALSE(n.contains(".tmp")) << n.toStdString() << " is left";
    std::printf("screenshot: %s\n", o.screenshot.c_str());
}

TEST(InterruptedSaveProgram, OpeningAShotWhoseJobWasKilledPutsItBackAndKeepsTheUsersFiles) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = demo.project + "/walk";
    // The user's: a file and a folder whose names only look like the short
    // form of our marks, and a restore point of an earlier version that
    // lists no file.
    {
        std::ofstream(walk + "/take.tmp77777_3") << "the user's take";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(walk + "/take.tmp77777_2")));
        std::ofstream(walk + "/take.tmp77777_2/clip.mov") << "the user's clip";
    }
    const auto before = job_test::snapshot(walk);
    {
        const pid_t gone = fork();
        if (gone == 0) _exit(0);
        ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
        const std::string point = walk + "/restore point.tmp" + std::to_string(gone) + "_1";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(point)));
        std::ofstream(point + "/restore") << "restore point v1\nend\n";
    }
    // The job: a new calibration and an export, then killed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ShotFolderRestorePoint point(walk);
        if (!point.take()) _exit(2);
        SafeFileWriter calibration;
        if (!calibration.open(walk + "/camera.calib") || std::fputs("a recalibration\n", calibration.file()) < 0 ||
            !calibration.commit())
            _exit(3);
        platform::announceWrite(walk + "/walk.fbx");
        std::ofstream(walk + "/walk.fbx") << "an export";
        ::kill(::getpid(), SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the job was not killed: " << status;
    ASSERT_EQ(contentOf(walk + "/camera.calib"), "a recalibration\n") << "the job's calibration is in place";

    Seen o;
    ASSERT_EQ(runProgramOnProject(demo.project, [&](Recorder& window) { openAndRead(window, o, walk); }, o.failure),
              0);
    ASSERT_EQ(o.failure, "");
    EXPECT_NE(o.text.find("walk"), std::string::npos) << "the box does not name the shot: " << o.text;
    EXPECT_NE(o.text.find("Put back: camera.calib"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("Removed: walk.fbx"), std::string::npos) << o.text;
    const std::vector<std::string> changed = job_test::changedFiles(before, job_test::snapshot(walk));
    EXPECT_TRUE(changed.empty()) << changed.front() << " is not as it was";
    for (const QString& n : QDir(QString::fromStdString(walk)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        EXPECT_TRUE(!n.contains(".tmp") || n.startsWith("take.tmp77777_")) << n.toStdString() << " is left";
    std::printf("box: %s\nscreenshot: %s\n", o.text.c_str(), o.screenshot.c_str());
}

} // namespace
