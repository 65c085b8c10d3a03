// meta.txt has one writer: the whole program on the demo project, and the
// ordinary actions that used to write a shot's whole entry over its file.
// Each case compares the file byte for byte before and after: every key it
// had stays, and only the keys the action is about change.
//
// - "Set as Reference" in the reference-shot panel;
// - shots dropped onto the chart panel's shot list, one with an id below
//   2^31 and one above;
// - a recut whose original is a shot no scan listed (another project's);
// - a job on a shot that fails while a star is clicked on that shot;
// - a save in a second copy of the shot after a rating in the shot list.
//
// And meta.txt moved away by a sync tool during the start-up scan and put back:
// after a click, a second click, an edit and Yes at the close prompt every key
// keeps its value, and no stand-in "Time" reaches the file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotPaths.h"
#include "common/widgets/ShotsWidget.h"
#include "support/FaultInjection.h"
#include "ui/pulse/postprocessing/RecutMoments.h"
#include "io/shot/FileSystemDatabase.h"
#include "mainwindow/Recorder.h"
#include "postprocessing/RecuttingThread.h"
#include "shotmanagement/CWPluginShotManagement.h"

using namespace pulse_test;

namespace {

// The lines of a meta.txt by key, in file order kept per key.
std::map<std::string, std::string> lines(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        out[tab == std::string::npos ? line : line.substr(0, tab)] = line;
    }
    return out;
}

// What differs between two meta.txt texts: empty when after is before with at
// most the allowed keys' lines changed or added, and the other lines byte for
// byte in their places.
std::string metaChange(const std::string& before, const std::string& after, const std::set<std::string>& allowed) {
    const auto b = lines(before), a = lines(after);
    std::string out;
    for (const auto& kv : b) {
        const auto it = a.find(kv.first);
        if (it == a.end()) out += "lost " + kv.second + "; ";
        else if (it->second != kv.second && !allowed.count(kv.first))
            out += "changed " + kv.second + " to " + it->second + "; ";
    }
    for (const auto& kv : a)
        if (!b.count(kv.first) && !allowed.count(kv.first)) out += "added " + kv.second + "; ";
    if (!out.empty()) return out;
    // Without the allowed keys the texts are the same bytes.
    auto strip = [&allowed](const std::string& text) {
        std::istringstream in(text);
        std::string line, kept;
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos && allowed.count(line.substr(0, tab))) continue;
            kept += line + "\n";
        }
        return kept;
    };
    if (strip(before) != strip(after)) return "the other lines moved or changed:\n" + after;
    return std::string();
}

std::string valueOf(const std::string& text, const std::string& key) {
    const auto l = lines(text);
    const auto it = l.find(key);
    return it == l.end() ? std::string() : it->second.substr(key.size() + 1);
}

bool linkTree(const std::string& from, const std::string& to) {
    const std::string command = "cp -al '" + from + "' '" + to + "'";
    if (std::system(command.c_str()) != 0) return false;
    // The copies' meta.txt are files of their own (a key edit renames a new
    // file over the name, so links would part anyway; a write in place would not).
    // Each copy is listed under its own name.
    std::string meta = readFile(from + "/meta.txt");
    const size_t name = meta.find("Name\t");
    if (name != std::string::npos && (name == 0 || meta[name - 1] == '\n')) {
        const size_t eol = meta.find('\n', name);
        meta.replace(name, eol - name, "Name\t" + to.substr(to.rfind('/') + 1));
    }
    ::unlink((to + "/meta.txt").c_str());
    writeFile(to + "/meta.txt", meta);
    return true;
}

// A name in the project whose shot id lies below or above 2^31.
std::string nameWithId(const std::string& project, const std::string& prefix, bool high) {
    for (int n = 0; n < 1000; ++n) {
        const std::string name = prefix + std::to_string(n);
        const uint32_t id = normalizeShotPath(project + "/" + name);
        if ((id >= 0x80000000u) == high) return name;
    }
    return std::string();
}


// Clicks a star of the shot's rating cell; waits until its file holds another
// rating and answers it (empty when none came).
std::string clickStar(Recorder& window, ShotList& list, const QString& shot, const std::string& metaPath) {
    QTreeWidgetItem* item = findItem(list.tree, shot);
    if (!item) return std::string();
    const std::string before = valueOf(readFile(metaPath), "Stars");
    widenDock(window, list.tree, 900);
    list.tree->scrollToItem(item);
    // The fourth star, or the second when the fourth is the rating already.
    if (!clickStarInView(list.tree, item, list.stars, before == "4" ? 1.5 : 3.5)) return std::string();
    std::string now;
    (void)QTest::qWaitFor(
        [&] {
            now = valueOf(readFile(metaPath), "Stars");
            return !now.empty() && now != before;
        },
        10000);
    return now != before ? now : std::string();
}

void dropShot(QTreeWidget* target, uint64_t id, const std::string& path) {
    QMimeData mime;
    mime.setData("x-application/orvantishot", QByteArray::number(qulonglong(id)) + ";" + QByteArray::fromStdString(path));
    QWidget* viewport = target->viewport();
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
}

struct Case {
    std::string name;
    std::string file;            // the meta.txt compared
    std::set<std::string> keys;  // the keys the action may change
    std::string before, after, failure;
    std::string expectStars;     // a rating that must be in the file after
};

struct Shots {
    std::string project, walk, low, high, outside, cut, failing;
};

// Runs the actions one after another on the running program.
void tableScenario(Recorder& window, const Shots& s, std::vector<Case>& cases, std::string& failure) {
    auto fail = [&](const std::string& why) {
        failure = why;
        window.close();
    };
    ShotList list;
    std::string why = waitForShotList(window, {"walk"}, list);
    if (!why.empty()) return fail(why);
    auto begin = [&](Case& c) { c.before = readFile(c.file); };
    auto end = [&](Case& c) { c.after = readFile(c.file); };

    for (Case& c : cases) {
        begin(c);
        if (c.name == "Set as Reference") {
            why = openListedShot(window, "walk");
            if (!why.empty()) return fail(why);
            c.before = readFile(c.file); // the open itself is another case's
            QPushButton* button = nullptr;
            for (QPushButton* b : window.findChildren<QPushButton*>("setAsReference")) button = b;
            if (!button) return fail("no \"Set as Reference\" button");
            if (!button->isEnabled()) return fail("\"Set as Reference\" is disabled");
            button->click();
            if (!QTest::qWaitFor([] { return Shot::getReferenceShot() != nullptr; }, 30000))
                c.failure = "no reference shot was set";
        } else if (c.name.rfind("drop", 0) == 0) {
            ShotsWidget* target = window.findChild<ShotsWidget*>("shotsList");
            if (!target) return fail("no chart shot list");
            const std::string dir = c.file.substr(0, c.file.rfind('/'));
            const QString name = QString::fromStdString(dir.substr(dir.rfind('/') + 1));
            QTreeWidgetItem* item = findItem(list.tree, name);
            if (!item) return fail(name.toStdString() + " is not listed");
            const uint64_t id = item->data(0, CWPluginShotManagement::SHOT_DATA_ID).toULongLong();
            const bool high = c.name.find("above") != std::string::npos;
            if ((id >= 0x80000000ull) != high) return fail("the id of " + name.toStdString() + " is on the wrong side");
            const int rows = target->topLevelItemCount();
            dropShot(target, id, dir);
            if (!QTest::qWaitFor([&] { return target->topLevelItemCount() > rows; }, 30000))
                c.failure = "the dropped shot was not added";
        } else if (c.name == "recut from outside") {
            RecuttingThread job(s.cut, normalizeShotPath(s.cut), false, false, true, false);
            job.start();
            if (!QTest::qWaitFor([&] { return job.isFinished(); }, 120000)) return fail("the recut did not end");
            job.wait();
        } else if (c.name == "failing job while a star is clicked") {
            std::mutex m;
            std::condition_variable cv;
            bool copied = false, clicked = false;
            // Held once the first video is copied, until the star is
            // clicked; the disk then refuses the job's next file.
            recut_test::atVideoCopied(s.failing, 0, [&] {
                std::unique_lock<std::mutex> lock(m);
                copied = true;
                cv.notify_all();
                cv.wait(lock, [&] { return clicked; });
                orvanti_test::faults::failAt(1, EIO); // this very call
            });
            RecuttingThread job(s.failing, normalizeShotPath(s.failing), true, false, false, false);
            job.start();
            if (!QTest::qWaitFor(
                    [&] {
                        std::lock_guard<std::mutex> lock(m);
                        return copied || job.isFinished();
                    },
                    120000))
                return fail("the job copied no video");
            {
                std::lock_guard<std::mutex> lock(m);
                if (!copied) return fail("the job ended without being held after its first video");
            }
            const QString name = QString::fromStdString(s.failing.substr(s.failing.rfind('/') + 1));
            c.expectStars = clickStar(window, list, name, c.file);
            if (c.expectStars.empty()) c.failure = "the star click changed no rating";
            {
                std::lock_guard<std::mutex> lock(m);
                clicked = true;
            }
            cv.notify_all();
            if (!QTest::qWaitFor([&] { return job.isFinished(); }, 120000)) return fail("the job did not end");
            job.wait();
            orvanti_test::faults::stop();
            if (job.getState() != BatchTask::Finished) c.failure += " the job did not end as failed";
        } else if (c.name == "save in a second copy after a rating") {
            // The second copy reads the shot as another program would: its own
            // entry, from the file as it is now.
            Shot second;
            if (!second.metaData(s.walk, ~shotid_t(0), false, true)) return fail("the second copy did not open");
            c.expectStars = clickStar(window, list, "walk", c.file);
            if (c.expectStars.empty()) c.failure = "the star click changed no rating";
            ShotMetaDataRegistry::instance().setValue(~shotid_t(0), "InPoint", "7");
            second.needsSaving = true;
            second.write("");
        }
        end(c);
    }
    window.close();
}

} // namespace

TEST(MetaTxtOneWriter, OrdinaryActionsChangeOnlyTheirOwnKeysOfMetaTxt) {
    DemoStart demo({"--frames=30"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    Shots s;
    s.project = demo.project;
    s.walk = demo.project + "/walk";
    const std::string low = nameWithId(demo.project, "low", false), high = nameWithId(demo.project, "high", true);
    ASSERT_FALSE(low.empty() || high.empty());
    s.low = demo.project + "/" + low;
    s.high = demo.project + "/" + high;
    // The original of the cut lies in another project: no scan lists it.
    ASSERT_EQ(::mkdir((demo.folder + "/elsewhere").c_str(), 0777), 0);
    s.outside = demo.folder + "/elsewhere/take";
    s.cut = demo.project + "/cut";
    s.failing = demo.project + "/recut";
    for (const std::string* d : {&s.low, &s.high, &s.outside, &s.cut, &s.failing})
        ASSERT_TRUE(linkTree(s.walk, *d)) << *d;
    const std::string walkMeta = readFile(s.walk + "/meta.txt");
    ASSERT_NE(walkMeta.find("CameraUids\t"), std::string::npos) << walkMeta;
    ASSERT_NE(walkMeta.find("Time\t"), std::string::npos) << walkMeta;
    for (const std::string* d : {&s.cut, &s.failing}) {
        const std::string from = d == &s.cut ? s.outside : s.walk;
        writeFile(*d + "/meta.txt", readFile(*d + "/meta.txt") + "CutFrames\t2:20\nCutFrom\t" + from + "\n");
    }

    std::vector<Case> cases;
    auto add = [&cases](const std::string& name, const std::string& file, const std::set<std::string>& keys) {
        Case c;
        c.name = name;
        c.file = file;
        c.keys = keys;
        cases.push_back(c);
    };
    add("Set as Reference", s.walk + "/meta.txt", {});
    add("drop with an id below 2^31", s.low + "/meta.txt", {});
    add("drop with an id above 2^31", s.high + "/meta.txt", {});
    add("recut from outside", s.outside + "/meta.txt", {});
    add("failing job while a star is clicked", s.failing + "/meta.txt", {"Stars"});
    add("save in a second copy after a rating", s.walk + "/meta.txt", {"Stars", "InPoint"});
    std::string failure;
    ASSERT_EQ(runProgramOnProject(
                  demo.project, [&](Recorder& window) { tableScenario(window, s, cases, failure); }, failure),
              0);
    EXPECT_EQ(failure, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.failure, "");
        ASSERT_FALSE(c.before.empty()) << c.file;
        EXPECT_EQ(metaChange(c.before, c.after, c.keys), "") << "before:\n" << c.before << "after:\n" << c.after;
        if (!c.expectStars.empty()) {
            EXPECT_EQ(valueOf(c.after, "Stars"), c.expectStars) << c.after;
        }
        if (c.name == "save in a second copy after a rating") {
            EXPECT_EQ(valueOf(c.after, "InPoint"), "7");
        }
    }
}

namespace {

struct SyncObserved {
    std::string failure, afterScan, afterOpen, final;
    bool questionAsked = false;
};

void syncScenario(Recorder& window, SyncObserved& o, const std::string& metaPath, const std::string& away) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    ShotList list;
    std::string why = waitForShotList(window, {"walk"}, list);
    if (!why.empty()) return fail(why);
    // The scanner has written what it derived where it found no
    // file; the sync tool now puts the shot's own file back.
    if (!QTest::qWaitFor([&] { return exists(metaPath); }, 30000)) return fail("the scan left no meta.txt");
    o.afterScan = readFile(metaPath);
    if (std::rename(away.c_str(), metaPath.c_str()) != 0) return fail("the file could not be put back");

    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window, 30000);
    QTreeWidgetItem* walk = findItem(list.tree, "walk");
    QTreeWidgetItem* other = findItem(list.tree, "other");
    if (!walk || !other) return fail("the shots are not listed");
    // A click on the item's name, once the scroll has reached the tree and
    // the item's row is in view.
    auto click = [&](QTreeWidgetItem* item) {
        list.tree->scrollToItem(item);
        const auto namePoint = [&] {
            const QRect r = list.tree->visualItemRect(item);
            return QPoint(r.left() + 10, r.center().y());
        };
        (void)QTest::qWaitFor([&] { return list.tree->viewport()->rect().contains(namePoint()); }, 10000);
        QTest::mouseClick(list.tree->viewport(), Qt::LeftButton, Qt::NoModifier, namePoint());
    };
    // The first click takes the shot for one being recorded; the second opens it.
    click(walk);
    if (!QTest::qWaitFor([&] { return list.tree->currentItem() == walk; }, 10000)) return fail("walk not selected");
    click(other);
    if (!QTest::qWaitFor([&] { return list.tree->currentItem() == other; }, 10000)) return fail("other not selected");
    click(walk);
    if (!QTest::qWaitFor(
            [&] {
                std::shared_ptr<Shot> a = Shot::getActiveShot();
                return a && a->directory.find("/walk") != std::string::npos && !a->skeletons.empty();
            },
            60000))
        return fail("the second click opened no shot");
    o.afterOpen = readFile(metaPath);

    // The edit: an in point a few frames on.
    const int from = shownFrame();
    for (int i = 0; i < 5; ++i) window.actions["actionNext_Frame"]->trigger();
    // "Set In Point" takes the frame shown: the steps first.
    if (!QTest::qWaitFor([&] { return shownFrame() == from + 5; }, 30000))
        return fail("the steps did not reach frame " + std::to_string(from + 5) + ": " + std::to_string(shownFrame()));
    QAction* setIn = nullptr;
    for (QAction* a : window.findChildren<QAction*>())
        if (a->text() == "Set In Point") setIn = a;
    if (!setIn) return fail("no \"Set In Point\" action");
    setIn->trigger();
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || !shot->needsSaving) return fail("the in point left no unsaved change");

    // Yes at the close prompt.
    QWindow* handle = window.windowHandle();
    if (!handle) return fail("the window has no native window");
    mw_test::onNextModal([&o](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        o.questionAsked = box != nullptr;
        if (box && box->button(QMessageBox::Yes))
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        else
            modal->close();
    });
    QCoreApplication::postEvent(handle, new QCloseEvent());
}

} // namespace

TEST(MetaTxtOneWriter, AMetaTxtASyncToolMovedAwayDuringTheScanKeepsEveryKeyAfterClicksAnEditAndASave) {
    DemoStart demo({"--frames=30"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = demo.project + "/walk";
    ASSERT_TRUE(linkTree(walk, demo.project + "/other"));
    const std::string metaPath = walk + "/meta.txt";
    const std::string original = readFile(metaPath);
    for (const char* key : {"CameraUids", "InPoint", "OutPoint", "Stars", "Time"})
        ASSERT_FALSE(valueOf(original, key).empty()) << key << " missing in\n" << original;
    // The sync tool has taken the file away when the program starts.
    const std::string away = demo.folder + "/meta.txt.synced";
    ASSERT_EQ(std::rename(metaPath.c_str(), away.c_str()), 0);

    SyncObserved o;
    ASSERT_EQ(runProgramOnProject(
                  demo.project, [&](Recorder& window) { syncScenario(window, o, metaPath, away); }, o.failure),
              0);
    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.questionAsked);
    o.final = readFile(metaPath);
    EXPECT_EQ(metaChange(original, o.afterOpen, {"Actors"}), "") << o.afterOpen;
    // The edit moved the playback position and set the in point: only those.
    EXPECT_EQ(metaChange(original, o.final, {"Actors", "InPoint", "CurrentFrame"}), "") << o.final;
    EXPECT_NE(valueOf(o.final, "InPoint"), valueOf(original, "InPoint")) << "the edit was not saved";
    EXPECT_EQ(o.final.find("2000-01-01 00:00:00"), std::string::npos) << o.final;
}
