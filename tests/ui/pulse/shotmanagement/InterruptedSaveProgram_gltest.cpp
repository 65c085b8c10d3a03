// The whole program on the demo project whose walk was edited (an annotation
// deleted) and saved as at the close prompt, the save killed once its record
// was written: the user opens the walk and a box that names the walk tells
// that the interrupted save was completed; the walk then holds that save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "ui/pulse/PulseTestSupport.h"
#include "common/shot/Shot.h"
#include "io/shot/FileSystemDatabase.h"
#include "mainwindow/Recorder.h"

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
    QTest::qWait(100); // painted once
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
        Shot::setWriteFileHook([](const std::string& path) {
            if (path.find(".tmp") == std::string::npos && endsWith(path, "annotations.txt"))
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

} // namespace
