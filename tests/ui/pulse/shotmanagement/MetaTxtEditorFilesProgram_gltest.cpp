// Star ratings of the whole program on meta.txt files as other programs leave
// and touch them:
//
// - files saved by editors (no final line feed, a line without a TAB, a
//   byte-order mark, CR LF line ends): a star click lands, only the Stars line
//   changes (its CR kept) and every other byte stays; in a read-only shot
//   folder the cell goes back to the file's value and a box names the file;
// - opening a shot whose file (saved so by an editor) lists actors the folder
//   no longer holds: no damage is named, the Actors line takes the actors
//   found and every other byte stays;
// - a sync tool rewriting meta.txt in place every 100 ms while stars are
//   clicked: every click lands, no key and no line is lost;
// - a second copy of the program starring another shot and a probe process
//   adding keys to both shots' files back to back: no key is lost;
// - a program writing meta.txt a line at a time, and a line appended through
//   a descriptor held open across a star: no line is lost, and each star
//   lands or gets its box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ui/pulse/PulseTestSupport.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotPaths.h"
#include "io/shot/FileSystemDatabase.h"
#include "mainwindow/Recorder.h"
#include "shotmanagement/CWPluginShotManagement.h"

using namespace pulse_test;

namespace {

const std::string MARK = "\xEF\xBB\xBF";

// The lines of a meta.txt by key (a line without a TAB under its own text).
std::map<std::string, std::string> lines(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text.compare(0, 3, MARK) == 0 ? text.substr(3) : text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        out[tab == std::string::npos ? line : line.substr(0, tab)] = line;
    }
    return out;
}

std::string valueOf(const std::string& text, const std::string& key) {
    const auto l = lines(text);
    const auto it = l.find(key);
    if (it == l.end()) return std::string();
    std::string v = it->second.substr(key.size() + 1);
    if (!v.empty() && v.back() == '\r') v.pop_back();
    return v;
}

// The text with the value of its Stars line replaced, every other byte kept.
std::string withStars(const std::string& text, const std::string& rating) {
    size_t at = text.compare(0, 3, MARK) == 0 ? 3 : 0;
    while (at < text.size() && text.compare(at, 6, "Stars\t") != 0) {
        const size_t eol = text.find('\n', at);
        if (eol == std::string::npos) return text + " (no Stars line)";
        at = eol + 1;
    }
    const size_t begin = at + 6;
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    return text.substr(0, begin) + rating + text.substr(end);
}

// What differs outside the allowed keys' lines: empty when every other line
// of before is in after.
std::string lostLines(const std::string& before, const std::string& after, const std::set<std::string>& allowed) {
    const auto b = lines(before), a = lines(after);
    std::string out;
    for (const auto& kv : b) {
        if (allowed.count(kv.first)) continue;
        const auto it = a.find(kv.first);
        if (it == a.end()) out += "lost " + kv.second + "; ";
        else if (it->second != kv.second) out += "changed " + kv.second + " to " + it->second + "; ";
    }
    return out;
}

// The text with its Name line naming the shot (the list shows shots by name).
std::string named(std::string text, const std::string& name) {
    const size_t at = text.find("\nName\t");
    if (at == std::string::npos) return text;
    const size_t end = text.find_first_of("\r\n", at + 6);
    return text.replace(at + 6, end - at - 6, name);
}

// A copy of the shot folder listed under its own name.
bool copyShot(const std::string& from, const std::string& to) {
    const std::string command = "cp -a '" + from + "' '" + to + "'";
    if (std::system(command.c_str()) != 0) return false;
    writeFile(to + "/meta.txt", named(readFile(to + "/meta.txt"), to.substr(to.rfind('/') + 1)));
    return true;
}


// Every message box that comes up, its text kept and the box answered (Yes
// where it asks).
class Boxes {
public:
    Boxes() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                texts.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
                if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
                else box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
    std::vector<std::string> texts;

private:
    QTimer timer;
};

// Runs the program on the project and, once its shot list lists the shots,
// the scenario with the boxes shown from then on and the list; the scenario
// closes the window. A shot that is not listed is the failure.
int runOnListedShots(const std::string& project, const std::vector<QString>& shots,
                     const std::function<void(Recorder&, Boxes&, ShotList&)>& scenario, std::string& failure) {
    return runProgramOnProject(
        project,
        [&](Recorder& window) {
            Boxes seen;
            ShotList list;
            const std::string why = waitForShotList(window, shots, list, 900);
            if (!why.empty()) {
                failure = why;
                window.close();
                return;
            }
            scenario(window, seen, list);
        },
        failure);
}

// Clicks the fourth star of the shot's rating cell (the second when the file
// holds 4); the rating clicked.
std::string clickStar(ShotList& list, const QString& shot, const std::string& metaPath) {
    QTreeWidgetItem* item = findItem(list.tree, shot);
    if (!item) return std::string();
    const std::string before = valueOf(readFile(metaPath), "Stars");
    list.tree->scrollToItem(item);
    if (!clickStarInView(list.tree, item, list.stars, before == "4" ? 1.5 : 3.5)) return std::string();
    return before == "4" ? "2" : "4";
}

// Clicks a star and waits until the file holds the rating; false when it
// never came.
bool starLands(ShotList& list, const QString& shot, const std::string& metaPath) {
    const std::string rating = clickStar(list, shot, metaPath);
    return !rating.empty() &&
           QTest::qWaitFor([&] { return valueOf(readFile(metaPath), "Stars") == rating; }, 10000);
}

std::string shownRating(ShotList& list, const QString& shot) {
    QTreeWidgetItem* item = findItem(list.tree, shot);
    return item ? item->data(list.stars, CWPluginShotManagement::STARS_RATING_ROLE).toString().toStdString()
                : std::string("(not listed)");
}

// The text with the value of its Actors line replaced, every other byte kept.
std::string withActors(const std::string& text, const std::string& actors) {
    const size_t at = text.find("Actors\t");
    if (at == std::string::npos) return text + " (no Actors line)";
    const size_t begin = at + 7;
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    return text.substr(0, begin) + actors + text.substr(end);
}

// The names of a list joined by ", ", sorted.
std::vector<std::string> sortedNames(const std::string& list) {
    std::vector<std::string> names;
    for (std::string rest = list + ", "; rest.size() > 2; rest = rest.substr(rest.find(", ") + 2))
        names.push_back(rest.substr(0, rest.find(", ")));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A meta.txt as editors save it whose Actors line names actors the folder no
// longer holds: opening the shot names no damage and writes the actors it
// found into that line, every other byte kept.
TEST(MetaTxtEditorFiles, OpeningAShotWritesItsActorsBackIntoAnEditorsFile) {
    DemoStart demo({"--frames=30"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = demo.project + "/walk";
    const std::string actors = valueOf(readFile(walk + "/meta.txt"), "Actors");
    ASSERT_FALSE(actors.empty()) << "the walk lists no actors";
    const std::string original = withActors(readFile(walk + "/meta.txt"), "Nobody");
    ASSERT_EQ(original.back(), '\n');
    std::string crlf;
    for (char c : original) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string noTab = original;
    noTab.insert(noTab.find('\n') + 1, "Comment   my note\n");
    struct {
        const char* name;
        std::string text;
    } files[] = {
        {"nofeed", original.substr(0, original.size() - 1)},
        {"notab", noTab},
        {"crlf", crlf},
        {"bom", MARK + original},
        {"all", MARK + crlf + "Comment   my note"},
    };
    std::vector<QString> shots;
    for (auto& f : files) {
        f.text = named(f.text, f.name);
        ASSERT_TRUE(copyShot(walk, demo.project + "/" + f.name)) << f.name;
        writeFile(demo.project + "/" + f.name + "/meta.txt", f.text);
        shots.push_back(f.name);
    }

    std::map<std::string, std::string> after;
    std::string failure;
    ASSERT_EQ(runOnListedShots(
                  demo.project, shots,
                  [&](Recorder& window, Boxes& seen, ShotList&) {
                      std::string why;
                      for (const auto& f : files) {
                          const std::string meta = demo.project + "/" + f.name + "/meta.txt";
                          why = openListedShot(window, f.name);
                          if (why.empty() &&
                              !QTest::qWaitFor(
                                  [&] {
                                      std::shared_ptr<Shot> a = Shot::getActiveShot();
                                      return a && a->directory == demo.project + "/" + f.name;
                                  },
                                  20000))
                              why = "it is not the active shot";
                          if (!why.empty()) failure += std::string(f.name) + ": " + why + "; ";
                          (void)QTest::qWaitFor([&] { return valueOf(readFile(meta), "Actors") != "Nobody"; }, 10000);
                          after[f.name] = readFile(meta);
                      }
                      for (const std::string& text : seen.texts) failure += "a box: " + text + "; ";
                      window.close();
                  },
                  failure),
              0);
    EXPECT_EQ(failure, "");
    const std::string log = demo.home.logFile();
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string meta = demo.project + "/" + f.name + "/meta.txt";
        EXPECT_EQ(log.find(meta + " is damaged"), std::string::npos) << "the open called the file damaged";
        const std::string written = valueOf(after[f.name], "Actors");
        EXPECT_EQ(sortedNames(written), sortedNames(actors)) << after[f.name];
        EXPECT_EQ(after[f.name], withActors(f.text, written)) << "before:\n" << f.text;
    }
}

TEST(MetaTxtEditorFiles, AStarLandsInFilesAsEditorsSaveThemAndARefusedOneIsShownWhereItWasClicked) {
    DemoStart demo({"--frames=30"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = demo.project + "/walk";
    const std::string original = readFile(walk + "/meta.txt");
    for (const char* key : {"Stars", "Time"}) ASSERT_FALSE(valueOf(original, key).empty()) << key << original;
    ASSERT_NE(valueOf(original, "Stars"), "4");
    // "Time" as the last line, without its line feed.
    std::string timeLast;
    std::string timeLine;
    {
        std::istringstream in(original);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Time\t", 0) == 0) timeLine = line;
            else timeLast += line + "\n";
        timeLast += timeLine;
    }
    std::string crlf;
    for (char c : original) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string noTab = original;
    noTab.insert(noTab.find('\n') + 1, "Comment   my note\n");
    struct {
        const char* name;
        std::string text;
    } files[] = {
        {"nofeed", timeLast},
        {"notab", noTab},
        {"bom", MARK + original},
        {"crlf", crlf},
        {"all", MARK + crlf + "Comment   my note"},
    };
    for (auto& f : files) {
        f.text = named(f.text, f.name);
        ASSERT_TRUE(copyShot(walk, demo.project + "/" + f.name)) << f.name;
        writeFile(demo.project + "/" + f.name + "/meta.txt", f.text);
    }
    ASSERT_TRUE(copyShot(walk, demo.project + "/readonly"));
    const std::string readOnly = demo.project + "/readonly";
    const std::string readOnlyMeta = readOnly + "/meta.txt";
    const std::string readOnlyText = readFile(readOnlyMeta);
    // Files the editors saved a while ago.
    for (const char* shot : {"nofeed", "notab", "bom", "crlf", "all", "readonly"}) {
        const struct timespec saved[2] = {{1700000000, 0}, {1700000000, 0}};
        ::utimensat(AT_FDCWD, (demo.project + "/" + shot + "/meta.txt").c_str(), saved, 0);
    }

    std::map<std::string, std::string> after;
    std::string shownAfterRefusal, fileAfterRefusal, opened;
    std::vector<std::string> boxes;
    std::string failure;
    const bool asRoot = ::geteuid() == 0;
    ASSERT_EQ(runOnListedShots(
                  demo.project, {"nofeed", "notab", "bom", "crlf", "all", "readonly"},
                  [&](Recorder& window, Boxes& seen, ShotList& list) {
                      // Each shot is opened by a click on its name, then starred.
                      auto open = [&](const std::string& name) {
                          QTreeWidgetItem* item = findItem(list.tree, QString::fromStdString(name));
                          list.tree->scrollToItem(item);
                          QTest::mouseClick(list.tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                                            list.tree->visualItemRect(item).topLeft() + QPoint(10, 5));
                          return QTest::qWaitFor(
                              [&] {
                                  std::shared_ptr<Shot> a = Shot::getActiveShot();
                                  return a && a->directory == demo.project + "/" + name;
                              },
                              20000);
                      };
                      for (const auto& f : files) {
                          const std::string meta = demo.project + "/" + f.name + "/meta.txt";
                          // The shot whose last line has no line feed opens at the first click.
                          if (open(f.name)) {
                              if (std::string(f.name) == "nofeed") opened = "nofeed";
                          } else if (!open(f.name)) {
                              failure += std::string(f.name) + " did not open; ";
                          }
                          clickStar(list, f.name, meta);
                          (void)QTest::qWaitFor([&] { return valueOf(readFile(meta), "Stars") == "4"; }, 10000);
                          after[f.name] = readFile(meta);
                      }
                      if (!open("readonly")) failure += "readonly did not open; ";

                      // A folder the user may not write: as root, the click is
                      // made as another user.
                      ::chmod(readOnly.c_str(), 0555);
                      ::chmod(readOnlyMeta.c_str(), 0644);
                      if (asRoot) {
                          for (std::string d = demo.project; d.size() > 1; d = d.substr(0, d.rfind('/'))) {
                              if (d.rfind(demo.folder, 0) != 0) break;
                              ::chmod(d.c_str(), 0755);
                          }
                          if (::seteuid(65534) != 0) failure = "cannot act as another user";
                      }
                      clickStar(list, "readonly", readOnlyMeta);
                      (void)QTest::qWaitFor([&] { return !seen.texts.empty(); }, 10000);
                      shownAfterRefusal = shownRating(list, "readonly");
                      // An edit of the shot, and Yes at the close prompt: the save is refused.
                      for (int i = 0; i < 5; ++i) window.actions["actionNext_Frame"]->trigger();
                      for (QAction* a : window.findChildren<QAction*>())
                          if (a->text() == "Set In Point") a->trigger();
                      const size_t shown = seen.texts.size();
                      window.close();
                      (void)QTest::qWaitFor([&] { return seen.texts.size() >= shown + 2; }, 30000);
                      if (asRoot && ::seteuid(0) != 0) failure = "cannot act as root again";
                      ::chmod(readOnly.c_str(), 0755);
                      fileAfterRefusal = readFile(readOnlyMeta);
                      boxes = seen.texts;
                      // The window stayed open with the edit; now it is saved.
                      window.close();
                  },
                  failure),
              0);
    EXPECT_EQ(failure, "");
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(after[f.name], withStars(f.text, "4")) << "before:\n" << f.text;
    }
    EXPECT_EQ(opened, "nofeed") << "the first click did not open the shot whose last line has no line feed";
    EXPECT_EQ(fileAfterRefusal, readOnlyText);
    EXPECT_EQ(shownAfterRefusal, valueOf(original, "Stars")) << "the cell does not show the file's rating";
    ASSERT_EQ(boxes.size(), 3u) << "no message where the star was clicked or the save was asked for";
    EXPECT_NE(boxes[0].find("The Stars of 'readonly' could not be saved to " + readOnlyMeta), std::string::npos)
        << boxes[0];
    EXPECT_NE(boxes[0].find("Permission denied"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find("unsaved changes"), std::string::npos) << boxes[1];
    // The save names what the system refused it: a file in the folder.
    EXPECT_NE(boxes[2].find("could not be saved to " + readOnly + ":\n" + readOnly + ": "), std::string::npos)
        << boxes[2];
    EXPECT_NE(boxes[2].find("Permission denied"), std::string::npos) << boxes[2];
}

namespace {

// Rewrites a file in place every 100 ms, as a sync tool does: the same inode,
// truncated and written again in two pieces, the first ending inside a line.
class InPlaceSyncTool {
public:
    explicit InPlaceSyncTool(const std::string& path)
        : thread_([this, path] {
              while (!stop_) {
                  rewrite(path);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~InPlaceSyncTool() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int rounds() const { return rounds_; }

private:
    void rewrite(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
        if (text.size() > 8) {
            size_t half = text.size() / 2;
            while (half + 1 < text.size() && (text[half - 1] == '\n' || text[half] == '\n')) ++half;
            bool ok = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), half, 0) == ssize_t(half);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ok = ok && ::pwrite(fd, text.data() + half, text.size() - half, off_t(half)) == ssize_t(text.size() - half);
            if (ok) ++rounds_;
        }
        ::close(fd);
    }
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    std::thread thread_;
};

} // namespace

TEST(MetaTxtEditorFiles, StarsClickedWhileASyncToolRewritesTheFileInPlaceAllLandAndLoseNoLine) {
    DemoStart demo({"--frames=30"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string meta = demo.project + "/walk/meta.txt";
    const std::string original = readFile(meta);
    // At least 100 clicks, and on until the tool has rewritten the file a
    // dozen times, so the clicks meet its rewrites however fast they go.
    constexpr int CLICKS = 100, MAX_CLICKS = 2000, ROUNDS = 12;
    int clicks = 0, landed = 0, rounds = 0;
    std::vector<std::string> boxes;
    std::string final, failure;
    ASSERT_EQ(runOnListedShots(
                  demo.project, {"walk"},
                  [&](Recorder& window, Boxes& seen, ShotList& list) {
                      {
                          InPlaceSyncTool sync(meta);
                          while ((clicks < CLICKS || sync.rounds() < ROUNDS) && clicks < MAX_CLICKS) {
                              landed += starLands(list, "walk", meta);
                              ++clicks;
                          }
                          sync.finish();
                          rounds = sync.rounds();
                      }
                      final = readFile(meta);
                      boxes = seen.texts;
                      window.close();
                  },
                  failure),
              0);
    EXPECT_EQ(failure, "");
    EXPECT_GE(rounds, ROUNDS) << "the sync tool hardly ran";
    EXPECT_EQ(landed, clicks) << "edits refused";
    EXPECT_EQ(boxes.size(), 0u) << (boxes.empty() ? std::string() : boxes[0]);
    EXPECT_EQ(lostLines(original, final, {"Stars"}), "") << final;
    EXPECT_EQ(lines(final).size(), lines(original).size()) << final;
}

namespace {

// Adds keys to the files one after another through the program's key edit,
// taking turns between the files; the number refused.
int probe(const std::vector<std::string>& files, int count) {
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        std::string reason;
        const std::string& file = files[size_t(i) % files.size()];
        if (!FileSystemDatabase::updateMetaDataFile(file, {{"Probe" + std::to_string(i), "v"}}, nullptr, reason))
            ++refused;
    }
    return refused;
}

// Stars clicked on the shot until the file exists (at least `least` of them);
// the number that did not land.
int starUntil(ShotList& list, const QString& shot, const std::string& metaPath, const std::string& until, int least) {
    int missed = 0;
    for (int i = 0; i < least || !exists(until); ++i) {
        missed += !starLands(list, shot, metaPath);
        if (i > 2000) break;
    }
    return missed;
}

} // namespace

TEST(MetaTxtEditorFiles, TwoCopiesStarringAndAProbeAddingKeysBackToBackLoseNoKey) {
    DemoStart demo({"--frames=30"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = demo.project + "/walk", other = demo.project + "/other";
    ASSERT_TRUE(copyShot(walk, other));
    const std::string walkMeta = walk + "/meta.txt", otherMeta = other + "/meta.txt";
    const std::string walkBefore = readFile(walkMeta), otherBefore = readFile(otherMeta);
    const std::string started = demo.folder + "/probe-started", done = demo.folder + "/probe-done";
    constexpr int KEYS = 2000;

    // The probe: a process of its own, started once both copies list their shot.
    const std::string ready = demo.folder + "/second-copy-ready";
    const pid_t probePid = ::fork();
    ASSERT_GE(probePid, 0);
    if (probePid == 0) {
        for (int i = 0; i < 120000 && !exists(ready); ++i) ::usleep(1000);
        writeFile(started, "1");
        const int refused = probe({walkMeta, otherMeta}, KEYS);
        writeFile(done, std::to_string(refused));
        ::_exit(0);
    }
    // The second copy of the program stars "other".
    const std::string secondResult = demo.folder + "/second-copy-result";
    const pid_t secondPid = ::fork();
    ASSERT_GE(secondPid, 0);
    if (secondPid == 0) {
        std::string why;
        int missed = -1;
        runProgramOnProject(
            demo.project,
            [&](Recorder& window) {
                ShotList list;
                why = waitForShotList(window, {"other"}, list, 900);
                if (why.empty()) {
                    Boxes seen;
                    writeFile(ready, "1");
                    if (!QTest::qWaitFor([&] { return exists(started); }, 120000)) why = "the probe did not start";
                    missed = starUntil(list, "other", otherMeta, done, 10);
                    if (!seen.texts.empty()) why = "a box: " + seen.texts[0];
                }
                window.close();
            },
            why);
        writeFile(secondResult, why.empty() ? std::to_string(missed) : why);
        ::_exit(0);
    }

    int missed = -1;
    std::string failure;
    std::vector<std::string> boxes;
    const int code = runProgramOnProject(
        demo.project,
        [&](Recorder& window) {
            Boxes seen;
            ShotList list;
            failure = waitForShotList(window, {"walk"}, list, 900);
            if (failure.empty()) {
                if (!QTest::qWaitFor([&] { return exists(started); }, 120000)) failure = "the probe did not start";
                missed = starUntil(list, "walk", walkMeta, done, 10);
            }
            boxes = seen.texts;
            window.close();
        },
        failure);
    int status = 0;
    EXPECT_EQ(::waitpid(probePid, &status, 0), probePid);
    EXPECT_EQ(::waitpid(secondPid, &status, 0), secondPid);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(missed, 0) << "stars of this copy that did not land";
    EXPECT_EQ(boxes.size(), 0u) << (boxes.empty() ? std::string() : boxes[0]);
    EXPECT_EQ(readFile(secondResult), "0") << "the second copy";
    EXPECT_EQ(readFile(done), "0") << "the probe's edits refused";

    std::map<std::string, std::string> read;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(walkMeta, read));
    ASSERT_TRUE(FileSystemDatabase::readMetaData(otherMeta, read));
    int lost = 0;
    for (int i = 0; i < KEYS; ++i) lost += read.count("Probe" + std::to_string(i)) == 0;
    EXPECT_EQ(lost, 0) << "keys lost of " << KEYS;
    std::set<std::string> probeKeys{"Stars"};
    for (int i = 0; i < KEYS; ++i) probeKeys.insert("Probe" + std::to_string(i));
    EXPECT_EQ(lostLines(walkBefore, readFile(walkMeta), probeKeys), "");
    EXPECT_EQ(lostLines(otherBefore, readFile(otherMeta), probeKeys), "");
}

namespace {

// A program that writes meta.txt in place a line at a time, as some sync
// tools do: each round truncates the file and writes its lines one per
// write(), 1 ms apart, keeping the Stars line it found; a round every 100 ms.
// At the end of each round it looks whether every line it wrote is in the
// file, and counts those that are not.
class LineAtATimeWriter {
public:
    LineAtATimeWriter(const std::string& path, const std::string& text, int rounds)
        : thread_([this, path, text, rounds] {
              std::vector<std::string> own;
              std::istringstream in(text);
              std::string line;
              while (std::getline(in, line))
                  if (line.rfind("Stars\t", 0) != 0) own.push_back(line + "\n");
              for (int round = 0; round < rounds; ++round) {
                  this->round(path, own, round);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
              done_ = true;
          }) {}
    ~LineAtATimeWriter() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    void join() { thread_.join(); }
    int rounds() const { return rounds_; }
    std::vector<std::string> lost;

private:
    void round(const std::string& path, const std::vector<std::string>& own, int number) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            lost.push_back("round " + std::to_string(number) + ": cannot open the file");
            return;
        }
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
        std::string stars;
        const size_t at = text.find("Stars\t");
        if (at != std::string::npos && (at == 0 || text[at - 1] == '\n'))
            stars = text.substr(at, text.find('\n', at) + 1 - at);
        std::vector<std::string> lines = own;
        if (!stars.empty()) lines.insert(lines.begin() + long(lines.size() / 2), stars);
        bool ok = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
        for (const std::string& line : lines) {
            ok = ok && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
        if (!ok) lost.push_back("round " + std::to_string(number) + ": its own write failed");
        const std::string now = readFile(path);
        for (const std::string& line : own)
            if (now.find(line) == std::string::npos) lost.push_back("round " + std::to_string(number) + ": " + line);
        ++rounds_;
    }
    std::atomic<bool> done_{false};
    std::atomic<int> rounds_{0};
    std::thread thread_;
};

} // namespace

TEST(MetaTxtEditorFiles, AWriterThatWritesALineAtATimeAndAHeldDescriptorLoseNoLineToStars) {
    DemoStart demo({"--frames=30"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string meta = demo.project + "/walk/meta.txt";
    const std::string original = readFile(meta);
    const std::string appended = "Appended\tthrough a held descriptor\n";
    constexpr int ROUNDS = 200;
    int clicks = 0, landed = 0, boxed = 0, rounds = 0;
    std::vector<std::string> boxes, lost;
    std::string heldBox, afterHeld, afterHeldStar, final, failure;
    bool heldStarLanded = false;
    ASSERT_EQ(runOnListedShots(
                  demo.project, {"walk"},
                  [&](Recorder& window, Boxes& seen, ShotList& list) {
                      // A line appended through a descriptor held open across a star.
                      const int fd = ::open(meta.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                      if (fd < 0) failure = "cannot hold meta.txt open";
                      (void)clickStar(list, "walk", meta);
                      (void)QTest::qWaitFor([&] { return !seen.texts.empty(); }, 10000);
                      if (!seen.texts.empty()) heldBox = seen.texts[0];
                      if (::write(fd, appended.data(), appended.size()) != ssize_t(appended.size()))
                          failure += "the held descriptor's write failed; ";
                      ::close(fd);
                      afterHeld = readFile(meta);
                      heldStarLanded = starLands(list, "walk", meta);
                      afterHeldStar = readFile(meta);
                      seen.texts.clear();

                      // Stars clicked while the writer writes its rounds.
                      LineAtATimeWriter writer(meta, readFile(meta), ROUNDS);
                      while (!writer.done()) {
                          const size_t shown = seen.texts.size();
                          const std::string r = clickStar(list, "walk", meta);
                          if (r.empty()) {
                              failure += "no star to click; ";
                              break;
                          }
                          ++clicks;
                          bool ok = QTest::qWaitFor(
                              [&] { return valueOf(readFile(meta), "Stars") == r || seen.texts.size() > shown; },
                              10000);
                          if (seen.texts.size() > shown) ++boxed;
                          else if (ok) ++landed;
                      }
                      writer.join();
                      rounds = writer.rounds();
                      lost = writer.lost;
                      final = readFile(meta);
                      boxes = seen.texts;
                      window.close();
                  },
                  failure),
              0);
    EXPECT_EQ(failure, "");
    EXPECT_NE(heldBox.find("The Stars of 'walk' could not be saved to " + meta), std::string::npos) << heldBox;
    EXPECT_NE(heldBox.find("another program is still writing it"), std::string::npos) << heldBox;
    EXPECT_EQ(afterHeld, original + appended) << "the line written through the held descriptor is lost";
    EXPECT_TRUE(heldStarLanded);
    EXPECT_EQ(lostLines(original + appended, afterHeldStar, {"Stars"}), "") << afterHeldStar;
    EXPECT_EQ(rounds, ROUNDS);
    EXPECT_TRUE(lost.empty()) << lost.size() << " lines lost, the first " << (lost.empty() ? "" : lost[0]);
    EXPECT_GT(clicks, 0);
    EXPECT_EQ(landed + boxed, clicks) << "stars that neither landed nor got a box";
    for (const std::string& b : boxes) EXPECT_NE(b.find("another program is still writing it"), std::string::npos) << b;
    EXPECT_EQ(lostLines(original + appended, final, {"Stars"}), "") << final;
}
