// The whole program on the demo project whose walk has a pose of its actor's
// motion and a line of its annotations damaged in place: the user opens the
// walk, rates it with a star click and saves it. The save leaves camera.calib,
// the actor's character and motion files and annotations.txt byte for byte as
// they were and keeps no ".damaged" copy; the log names both damaged files.
#include <gtest/gtest.h>

#include <QDir>
#include <QDockWidget>
#include <QHeaderView>
#include <QMainWindow>
#include <QMetaObject>
#include <QTest>
#include <QTreeWidget>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "ui/pulse/PulseTestSupport.h"
#include "common/shot/Shot.h"
#include "mainwindow/Recorder.h"
#include "shotmanagement/CWPluginShotManagement.h"

using namespace pulse_test;

namespace {

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void replaceContent(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::map<std::string, std::string> folderFiles(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const QString& n : QDir(QString::fromStdString(dir)).entryList(QDir::Files))
        files[n.toStdString()] = contentOf(dir + "/" + n.toStdString());
    return files;
}

uint64_t le64(const std::string& bytes, size_t at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | uint8_t(bytes[at + size_t(k)]);
    return v;
}

// 64 bytes inside the values of the eighth pose of the file's first track,
// found from the format alone (flag 1, the blob's length, the blob; the next
// entry alike), written over with noise; empty when there is no such pose.
std::string withOverwrittenPose(std::string bytes) {
    int seen = 0;
    for (size_t p = 0; p + 16 <= bytes.size(); ++p) {
        if (le64(bytes, p) != 1) continue;
        const uint64_t length = le64(bytes, p + 8);
        if (length < 160 || length > (1u << 16)) continue;
        const size_t next = p + 16 + size_t(length);
        if (next + 16 > bytes.size() || le64(bytes, next) != 1 || le64(bytes, next + 8) != length) continue;
        if (++seen == 8) {
            std::mt19937 random(92);
            for (size_t k = 0; k < 64; ++k) bytes[p + 16 + 60 + k] = char(random() & 0xff);
            return bytes;
        }
        p = next - 1;
    }
    return std::string();
}

struct Seen {
    std::string failure;
    bool saved = false;
    std::map<std::string, std::string> afterSave;
};

void rateAndSave(Recorder& window, Seen& o, const std::string& walk) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    const std::string opening = openListedShot(window, "walk");
    if (!opening.empty()) return fail(opening);

    QDockWidget* dock = window.findChild<QDockWidget*>("ShotManagementPanel");
    QTreeWidget* tree = dock ? dock->findChild<QTreeWidget*>() : nullptr;
    if (!tree) return fail("no shot tree");
    int stars = -1;
    for (int c = 0; c < tree->columnCount(); ++c)
        if (tree->headerItem()->text(c) == "Stars") stars = c;
    if (stars < 0) return fail("no Stars column");
    QTreeWidgetItem* item = findItem(tree, "walk");
    if (!item) return fail("the walk is not listed");
    widenDock(window, tree, 900);
    tree->scrollToItem(item);
    if (!clickStarInView(tree, item, stars, 3.5)) return fail("the walk's stars are not in view");
    if (!QTest::qWaitFor([&] { return contentOf(walk + "/meta.txt").find("Stars\t4\n") != std::string::npos; },
                         10000))
        return fail("the star click did not rate the walk");

    // The save command, as the main window runs it.
    if (!QMetaObject::invokeMethod(&window, "actionSaveShot_triggered", Qt::DirectConnection))
        return fail("no save command");
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    o.saved = shot && !shot->needsSaving;
    o.afterSave = folderFiles(walk);
    window.close();
}

TEST(ShotSaveProgram, ARatingAndASaveLeaveTheWalksFilesAsTheyWereDamagedPartsIncluded) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = demo.project + "/walk";
    ASSERT_NE(contentOf(walk + "/meta.txt").find("Stars\t3\n"), std::string::npos);

    std::string motion;
    for (const auto& f : folderFiles(walk))
        if (f.first.size() > 7 && f.first.compare(f.first.size() - 7, 7, ".motion") == 0) motion = f.first;
    ASSERT_FALSE(motion.empty()) << "the walk has no motion file";
    const std::string damagedMotion = withOverwrittenPose(contentOf(walk + "/" + motion));
    ASSERT_FALSE(damagedMotion.empty()) << "no pose to overwrite in " << motion;
    replaceContent(walk + "/" + motion, damagedMotion);
    std::string annotations = contentOf(walk + "/annotations.txt");
    static const char line[] = "12\tsec\0ond\t0\t1.000000\t1.000000\t1.000000\n";
    annotations += std::string(line, sizeof line - 1);
    replaceContent(walk + "/annotations.txt", annotations);
    const std::map<std::string, std::string> before = folderFiles(walk);

    Seen o;
    ASSERT_EQ(runProgramOnProject(demo.project, [&](Recorder& window) { rateAndSave(window, o, walk); }, o.failure),
              0);
    ASSERT_EQ(o.failure, "");
    EXPECT_TRUE(o.saved) << "the save failed";
    for (const auto& f : before) {
        // meta.txt takes the rating; an actor's .meta takes the body measures
        // that the shot-information panel makes of the actor when it shows it.
        if (f.first == "meta.txt" || (f.first.size() > 5 && f.first.compare(f.first.size() - 5, 5, ".meta") == 0))
            continue;
        auto a = o.afterSave.find(f.first);
        ASSERT_TRUE(a != o.afterSave.end()) << f.first << " is gone after the save";
        EXPECT_TRUE(a->second == f.second)
            << f.first << " changed in the save"
            << (f.second.size() < 4000 ? "; it was:\n" + f.second + "\nit is:\n" + a->second : std::string());
    }
    for (const auto& f : o.afterSave)
        EXPECT_EQ(f.first.find(".damaged"), std::string::npos) << f.first << " was made by a save without edits";
    const std::string log = demo.home.logFile();
    EXPECT_NE(log.find(walk + "/" + motion + " is damaged"), std::string::npos) << "no warning names " << motion;
    EXPECT_NE(log.find(walk + "/annotations.txt is damaged"), std::string::npos)
        << "no warning names annotations.txt";
}

} // namespace
