// The whole program opening shots of the demo project in which one file of
// the shot, of its character or of a staging folder a killed save or job
// left is a FIFO that nobody writes: the window keeps answering all through
// each open (a timer on its event loop sees no gap above a second), each open
// ends, and the log names the file. Likewise a star clicked on a shot whose
// meta.txt became a FIFO after the scan: it is refused with a box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/shot/Shot.h"
#include "common/shot/ShotFileSets.h"
#include "mainwindow/Recorder.h"
#include "support/WriterlessFifo.h"
#include "support/EndedProcess.h"
#include "ui/pulse/PulseTestSupport.h"

using namespace pulse_test;

namespace {

using orvanti_test::endedProcess;

// The text with its Name line naming the shot (the list shows shots by name).
std::string named(std::string text, const std::string& name) {
    const size_t at = text.find("\nName\t");
    if (at == std::string::npos) return text;
    const size_t end = text.find_first_of("\r\n", at + 6);
    return text.replace(at + 6, end - at - 6, name);
}

// A copy of the shot folder under its own name; the videos, which nothing
// writes, are linked rather than copied.
bool copyShot(const std::string& from, const std::string& to, const std::string& name) {
    const std::string command = "mkdir '" + to + "' && cp -a '" + from + "'/* '" + to + "'/ && for f in '" +
                                from + "'/*.avi; do ln -f \"$f\" '" + to + "'/; done";
    if (std::system(command.c_str()) != 0) return false;
    writeFile(to + "/meta.txt", named(readFile(to + "/meta.txt"), name));
    return true;
}

// Answers every message box that comes up (its text kept), and measures the
// longest time the event loop left its ticks unanswered while measuring.
class Watch {
public:
    Watch() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            if (measuring_ && now - last_ > longest_) longest_ = now - last_;
            last_ = now;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                boxes.push_back(box->text().toStdString());
                box->done(QMessageBox::Ok);
            }
        });
        clock_.start();
        timer_.start();
    }
    void startMeasuring() {
        last_ = clock_.elapsed();
        longest_ = 0;
        measuring_ = true;
    }
    // The longest gap since startMeasuring, the time up to now included.
    qint64 stopMeasuring() {
        measuring_ = false;
        return std::max(longest_, clock_.elapsed() - last_);
    }
    std::vector<std::string> boxes;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0;
    bool measuring_ = false;
};

QTreeWidgetItem* listed(QTreeWidget* tree, const QString& text) {
    const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

TEST(NonRegularFilesProgram, AFifoAmongAShotsFilesNeitherHoldsTheWindowNorTheOpen) {
    DemoStart demo({"--frames=30"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = demo.project + "/walk";

    struct Row {
        const char* shot;
        const char* file;    // in the shot folder, or in its staging folder
        const char* staging; // the staging folder's record kind, or null
    };
    const Row rows[] = {
        {"fifo_obj", "Walker.obj", nullptr},      {"fifo_png", "Walker.png", nullptr},
        {"fifo_skel", "Walker.skel", nullptr},    {"fifo_skin", "Walker.skin", nullptr},
        {"fifo_calib", "camera.calib", nullptr},  {"fifo_meta", "meta.txt", nullptr},
        {"fifo_stream", "stream01.avi", nullptr}, {"fifo_plate", "forcePlate.data", nullptr},
        {"fifo_set", "complete", "set"},          {"fifo_restore", "restore", "restore"},
    };
    ASSERT_TRUE(copyShot(walk, demo.project + "/fifo_star", "fifo_star"));
    std::vector<std::string> fifos;
    for (const Row& r : rows) {
        const std::string dir = demo.project + "/" + r.shot;
        ASSERT_TRUE(copyShot(walk, dir, r.shot)) << r.shot;
        std::string fifo = dir + "/" + r.file;
        if (r.staging && std::string(r.staging) == "set") {
            // An actor's save killed after its record was written.
            const std::string staging = dir + "/Walker.tmp" + std::to_string(endedProcess()) + "_7";
            ASSERT_EQ(::mkdir(staging.c_str(), 0777), 0);
            writeFile(staging + "/Walker.skel", readFile(dir + "/Walker.skel"));
            fifo = staging + "/" + r.file;
        } else if (r.staging) {
            // A job killed after it set up its restore point.
            const std::string staging = createStagingFolder(dir, RESTORE_POINT_NAME);
            ASSERT_FALSE(staging.empty());
            ASSERT_EQ(::link((dir + "/camera.calib").c_str(), (staging + "/camera.calib").c_str()), 0);
            ASSERT_TRUE(writeRestorePointRecord(dir, staging, {"camera.calib"}, {}));
            releaseStagingFolder(staging);
            fifo = staging + "/" + r.file;
        }
        ASSERT_TRUE(orvanti_test::replaceByFifo(fifo)) << fifo;
        fifos.push_back(fifo);
    }

    std::vector<std::string> failures;
    std::string failure, gaps;
    runProgramOnProject(
        demo.project,
        [&](Recorder& window) {
            Watch watch;
            std::vector<QString> shots = {"fifo_star"};
            for (const Row& r : rows)
                shots.push_back(r.shot);
            ShotList list;
            const std::string why = waitForShotList(window, shots, list, 900);
            if (!why.empty()) {
                failure = why;
                window.close();
                return;
            }
            QTreeWidget* tree = list.tree;
            for (size_t k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
                const Row& r = rows[k];
                const std::string dir = demo.project + "/" + r.shot;
                QTreeWidgetItem* item = listed(tree, r.shot);
                tree->scrollToItem(item);
                QTest::qWait(50);
                // A reader that waits for the FIFO's writer is let go after a
                // while, so that the row fails rather than the suite hangs.
                orvanti_test::FifoRelease release(std::chrono::seconds(15));
                release.arm(fifos[k]);
                watch.startMeasuring();
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  tree->visualItemRect(item).center());
                // The open has ended once the click returns. A shot whose
                // meta.txt cannot be read whole is not opened (its recording
                // time is unknown, so it may be a shot being recorded): the
                // program says so and waits for the user to select it again.
                const bool metaRow = std::string(r.file) == "meta.txt";
                const bool opened = QTest::qWaitFor(
                    [&] {
                        std::shared_ptr<Shot> a = Shot::getActiveShot();
                        return a && a->directory == dir;
                    },
                    metaRow ? 0 : 10000);
                QTest::qWait(300);
                const qint64 gap = watch.stopMeasuring();
                release.disarm();
                gaps += std::string(gaps.empty() ? "" : ", ") + r.shot + " " + std::to_string(gap) + " ms";
                if (release.released())
                    failures.push_back(std::string(r.shot) + ": the open waited for a writer of " + fifos[k]);
                if (gap > 1000)
                    failures.push_back(std::string(r.shot) + ": the window did not answer for " +
                                       std::to_string(gap) + " ms");
                if (opened == metaRow)
                    failures.push_back(std::string(r.shot) +
                                       (metaRow ? ": the shot opened" : ": the shot did not open"));
            }
            // A star clicked on a listed shot whose meta.txt has become a
            // FIFO since the scan: the key edit refuses it, the cell goes back
            // to what the file holds, which is read again, and a box says why.
            {
                const std::string meta = demo.project + "/fifo_star/meta.txt";
                QTreeWidgetItem* item = listed(tree, "fifo_star");
                tree->scrollToItem(item);
                QTest::qWait(50);
                if (!orvanti_test::replaceByFifo(meta)) failures.push_back("cannot put a FIFO at " + meta);
                orvanti_test::FifoRelease release(std::chrono::seconds(15));
                release.arm(meta);
                const size_t boxesBefore = watch.boxes.size();
                watch.startMeasuring();
                const bool clicked = clickStarInView(tree, item, list.stars, 3.5);
                const bool boxed =
                    clicked && QTest::qWaitFor([&] { return watch.boxes.size() > boxesBefore; }, 10000);
                QTest::qWait(300);
                const qint64 gap = watch.stopMeasuring();
                release.disarm();
                gaps += ", fifo_star " + std::to_string(gap) + " ms";
                if (!clicked) failures.push_back("fifo_star: the star could not be clicked");
                if (release.released())
                    failures.push_back("fifo_star: the star waited for a writer of " + meta);
                if (gap > 1000)
                    failures.push_back("fifo_star: the window did not answer for " + std::to_string(gap) +
                                       " ms");
                if (!boxed)
                    failures.push_back("fifo_star: no box says why the star was refused");
                else if (watch.boxes.back().find("meta.txt") == std::string::npos)
                    failures.push_back("fifo_star: the box does not name the file: " + watch.boxes.back());
                fifos.push_back(meta);
            }
            window.close();
        },
        failure);
    RecordProperty("longestGaps", gaps);
    EXPECT_EQ(failure, "");
    for (const std::string& f : failures)
        ADD_FAILURE() << f;
    const std::string log = demo.home.logFile();
    for (const std::string& fifo : fifos)
        EXPECT_NE(log.find(fifo), std::string::npos) << "the log does not name " << fifo;
}
