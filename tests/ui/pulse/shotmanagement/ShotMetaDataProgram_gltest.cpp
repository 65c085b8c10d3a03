// The whole program started on the demo project while a sync tool is half-way
// through writing the walk's meta.txt: the start-up scan leaves the file to the
// tool, warns about it in the log, and a star click afterwards changes the
// "Stars" line and no other byte of what the tool wrote.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QHeaderView>
#include <QMainWindow>
#include <QTest>
#include <QTreeWidget>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ui/pulse/PulseTestSupport.h"
#include "mainwindow/Recorder.h"
#include "shotmanagement/CWPluginShotManagement.h"

using namespace pulse_test;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

struct Observed {
    std::string failure;
    std::string afterScan, afterStar;
};

void scenario(Recorder& window, Observed& o, int fd, const std::string& rest, const std::string& metaPath) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    QDockWidget* dock = window.findChild<QDockWidget*>("ShotManagementPanel");
    if (!dock) return fail("no shot-management dock");
    if (!QTest::qWaitFor([&] { return dock->isVisible(); }, 30000)) return fail("no shot list shown");
    QTreeWidget* tree = dock->findChild<QTreeWidget*>();
    if (!tree) return fail("no shot tree");
    int stars = -1;
    for (int c = 0; c < tree->columnCount(); ++c)
        if (tree->headerItem()->text(c) == "Stars") stars = c;
    if (stars < 0) return fail("no Stars column");
    // The scanner has read the walk once its row is listed with its rating cell.
    if (!QTest::qWaitFor(
            [&] {
                QTreeWidgetItem* walk = findItem(tree, "walk");
                return walk && walk->data(stars, CWPluginShotManagement::STARS_CELL_ROLE).toInt() ==
                                   CWPluginShotManagement::STARS_CELL_MARK;
            },
            60000))
        return fail("the walk was not listed with its rating cell");
    // The tool finishes its write.
    if (!writeAll(fd, rest)) return fail("the tool's write failed");
    ::close(fd);
    o.afterScan = slurp(metaPath);

    QTreeWidgetItem* walk = findItem(tree, "walk");
    widenDock(window, tree, 900);
    tree->scrollToItem(walk);
    if (!clickStarInView(tree, walk, stars, 3.5)) return fail("the walk's stars are not in view");
    (void)QTest::qWaitFor([&] { return slurp(metaPath).find("Stars\t4\n") != std::string::npos; }, 10000);
    o.afterStar = slurp(metaPath);
    window.close();
}

TEST(ShotMetaDataProgram, AStartWhileASyncToolWritesTheWalksMetaTxtLeavesTheFileToTheTool) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string metaPath = demo.project + "/walk/meta.txt";
    const std::string written = slurp(metaPath);
    const size_t uids = written.find("CameraUids\t");
    ASSERT_NE(uids, std::string::npos) << written;
    ASSERT_NE(written.find("Stars\t3\n"), std::string::npos) << written;
    // The tool has truncated the file and written up to the middle of the camera list.
    const size_t cut = uids + 20;
    const int fd = ::open(metaPath.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, written.substr(0, cut)));

    Observed o;
    ASSERT_EQ(runProgramOnProject(
                  demo.project,
                  [&](Recorder& window) { scenario(window, o, fd, written.substr(cut), metaPath); }, o.failure),
              0);
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.afterScan, written) << "the scan wrote over the tool's file";
    std::string rated = written;
    rated.replace(rated.find("Stars\t3\n"), 8, "Stars\t4\n");
    EXPECT_EQ(o.afterStar, rated);
    EXPECT_NE(demo.home.logFile().find(metaPath + " was not read whole"), std::string::npos)
        << "no warning names " << metaPath;
}

} // namespace
