// Scanning a project into the shot list: the generated 2,000-shot project,
// ids against an independent MurmurHash3, remembered selection and expansion,
// AVI-only shots against ffprobe, and a table of hostile directories.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTreeWidgetItem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "GeneratedProject.h"
#include "ShotListTestSupport.h"
#include "common/settings/UiSettings.h"
#include "common/shot/ShotPaths.h"
#include "io/shot/FileSystemDatabase.h"
#include "platform/TemporaryFiles.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "ui/pulse/WriterMarks.h"
#include <sstream>

using namespace shot_test;
using SM = CWPluginShotManagement;

namespace {

std::string run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray(),
                bool* ok = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(60000)) {
        if (ok) *ok = false;
        return std::string();
    }
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(600000);
    if (ok) *ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return p.readAllStandardOutput().toStdString();
}

class GeneratedProjectTest : public ShotManagementTest {
protected:
    void SetUp() override {
        ShotManagementTest::SetUp();
        GeneratedProjectOptions options;
        options.aviEvery = 400;
        std::string error;
        ASSERT_TRUE(makeGeneratedProject(root, options, project, error)) << error;
    }
    GeneratedProject project;
};

TEST_F(GeneratedProjectTest, FillsTheTreeOverSeveralTicksWithIdsOfTheCleanedPaths) {
    // One subtree per tick: the slice ends after every subtree.
    UiSettings::instance().setString("directories/projects", "");
    panel = std::make_unique<CWPluginShotManagement>(nullptr);
    panel->mergeSliceMicroseconds = -1;
    int ticksWithItems = 0;
    int lastCount = 0;
    QObject::connect(&panel->scanTimer, &QTimer::timeout, [&] {
        QTreeWidgetItem* r = panel->form->shotList->topLevelItem(0);
        const int n = r ? r->childCount() : 0;
        if (n > lastCount) ++ticksWithItems;
        lastCount = n;
    });
    panel->scanProject(QString::fromStdString(root + "/"));
    waitForScan();
    EXPECT_GE(ticksWithItems, 2);

    std::map<std::string, shotid_t> ids;
    for (QTreeWidgetItem* item : allItems()) {
        if (!item->parent()) continue;
        const shotid_t id = item->data(0, SM::SHOT_DATA_ID).toULongLong();
        ASSERT_EQ(panel->shotPaths.count(id), 1u) << item->text(0).toStdString();
        ids[QDir::cleanPath(QString::fromStdString(panel->shotPaths[id])).toStdString()] = id;
    }
    // The root given with a trailing "/" is cleaned like every other path.
    EXPECT_EQ(ids.size(), project.shots.size() + project.folders.size());
    for (const std::string& shot : project.shots) EXPECT_EQ(ids.count(shot), 1u) << shot;

    const char* script =
        "use Digest::MurmurHash3::PurePerl qw(murmur32); while (my $l = <STDIN>) { chomp $l; "
        "print murmur32($l, 74565), \"\\n\"; }";
    QByteArray input;
    for (const auto& kv : ids) input += QByteArray::fromStdString(kv.first) + "\n";
    bool ok = false;
    const std::string out = run("perl", {"-e", script}, input, &ok);
    if (!ok) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "Perl's Digest::MurmurHash3::PurePerl is not installed";
    std::stringstream lines(out);
    for (const auto& kv : ids) {
        unsigned long long perlId = 0;
        lines >> perlId;
        EXPECT_EQ(kv.second, perlId) << kv.first;
    }
}

TEST_F(GeneratedProjectTest, SelectionAboveTwoToThe31AndExpansionSurviveRescans) {
    std::string selectedPath;
    for (const std::string& shot : project.shots)
        if (normalizeShotPath(shot) >= 0x80000000u) {
            selectedPath = shot;
            break;
        }
    ASSERT_FALSE(selectedPath.empty());
    const uint32_t selected = normalizeShotPath(selectedPath);
    UiSettings::instance().setInt("recording/selected", int32_t(selected));
    makePanel(root);
    ShotTreeWidget* tree = panel->form->shotList;
    ASSERT_TRUE(tree->currentItem());
    EXPECT_EQ(uint32_t(tree->currentItem()->data(0, SM::SHOT_DATA_ID).toULongLong()), selected);
    // Its folders were opened for it.
    for (QTreeWidgetItem* p = tree->currentItem()->parent(); p; p = p->parent()) EXPECT_TRUE(p->isExpanded());

    QTreeWidgetItem* day = itemAt("Day_03");
    ASSERT_TRUE(day);
    day->setExpanded(true); // as the user opens it: the handler remembers it
    const shotid_t dayId = day->data(0, SM::SHOT_DATA_ID).toULongLong();
    EXPECT_NE(UiSettings::instance().getText("recording/expandedDirs").indexOf(QString::number(dayId) + ";"), -1);

    rescan();
    ASSERT_TRUE(tree->currentItem());
    EXPECT_EQ(uint32_t(tree->currentItem()->data(0, SM::SHOT_DATA_ID).toULongLong()), selected);
    ASSERT_TRUE(itemAt("Day_03"));
    EXPECT_TRUE(itemAt("Day_03")->isExpanded());
    EXPECT_FALSE(itemAt("Day_04")->isExpanded());
}

TEST_F(GeneratedProjectTest, AviOnlyShotsGainFrameCountAndRateEqualToFfprobe) {
    ASSERT_FALSE(project.aviShots.empty());
    makePanel(root);
    for (const std::string& shot : project.aviShots) {
        std::map<std::string, std::string> meta;
        ASSERT_TRUE(FileSystemDatabase::readMetaData(shot + "/meta.txt", meta)) << shot;
        bool ok = false;
        const std::string out =
            run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames,r_frame_rate", "-of", "default=noprint_wrappers=1",
                            QString::fromStdString(shot + "/stream00.avi")},
                QByteArray(), &ok);
        if (!ok) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffprobe is not available";
        std::map<std::string, std::string> probe;
        std::stringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) probe[line.substr(0, eq)] = line.substr(eq + 1);
        }
        EXPECT_EQ(meta["DurationInFrames"], probe["nb_read_frames"]) << shot;
        EXPECT_EQ(meta["Framerate"], probe["r_frame_rate"]) << shot;
        EXPECT_EQ(meta["Duration"], "00.480");
        EXPECT_EQ(meta["Name"], QDir(QString::fromStdString(shot)).dirName().toStdString());
    }
    // The Vicon take read its system file.
    const shotid_t captured = normalizeShotPath(root + "/Vicon/Captured");
    ShotMetaData meta = ShotMetaDataRegistry::instance().get(captured);
    EXPECT_EQ(meta["Framerate"], "100/1");
    EXPECT_EQ(meta["DurationInFrames"], "1500");
    EXPECT_EQ(meta["Duration"], "15.000");
}

// Directories a scan must survive: it ends, lists each directory once,
// changes no meta.txt it could not read whole, and names the files.
TEST_F(ShotManagementTest, HostileDirectoriesEndTheScanWithoutChangingWhatTheyHold) {
    GeneratedProjectOptions none;
    none.days = 1;
    none.sessionsPerDay = 1;
    none.takesPerSession = 1;
    none.aviEvery = 1;
    GeneratedProject avi;
    std::string error;
    const std::string aviSource = root + "/../avi";
    QDir().mkpath(QString::fromStdString(aviSource));
    ASSERT_TRUE(makeGeneratedProject(aviSource, none, avi, error)) << error;
    const std::string stream = avi.aviShots.at(0) + "/stream00.avi";

    std::string random(4096, '\0');
    uint32_t x = 2463534242u;
    for (char& c : random) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    std::string binary("\x00\x01\tkey\x00value\n\xff\xfe\t\x00", 16);
    const struct Case {
        const char* name;
        std::string meta;
        mode_t mode;
    } cases[] = {
        {"unreadable", "Comment\tkept\n", 0},
        {"binary", binary, 0644},
        {"tabless", "just words\nno tabs here\n", 0644},
        {"longline", "Comment\t" + std::string(10u << 20, 'x') + "\nName\tlong\n", 0644},
        {"random", random, 0644},
    };
    for (const Case& c : cases) {
        const std::string shot = makeShot(std::string("Bad/") + c.name, {});
        writeFile(std::string("Bad/") + c.name + "/meta.txt", c.meta);
        QFile::copy(QString::fromStdString(stream), QString::fromStdString(shot + "/stream00.avi"));
        ::chmod((shot + "/meta.txt").c_str(), c.mode);
    }
    // meta.txt that is a directory is unreadable even for root.
    makeShot("Bad/metadir", {});
    mkdir("Bad/metadir/meta.txt");
    QFile::copy(QString::fromStdString(stream), QString::fromStdString(root + "/Bad/metadir/stream00.avi"));
    mkdir("Closed/inner");
    ::chmod((root + "/Closed").c_str(), 0);
    makeShot("Vic/dummy", {});
    writeFile("Vic/Take.xcp", "");
    writeFile("Vic/Take.system", "this is <not xml");
    mkdir("Loop/a");
    ASSERT_EQ(::symlink("..", (root + "/Loop/a/up").c_str()), 0);
    mkdir("Cycle");
    ASSERT_EQ(::symlink((root + "/Cycle/y").c_str(), (root + "/Cycle/x").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/Cycle/x").c_str(), (root + "/Cycle/y").c_str()), 0);
    mkdir("Linked/real");
    ASSERT_EQ(::symlink((root + "/Linked/real").c_str(), (root + "/Linked/again").c_str()), 0);
    // Two names whose paths hash to one id.
    std::unordered_map<uint32_t, std::string> seen;
    std::string first, second;
    for (int i = 0; i < 2000000 && second.empty(); ++i) {
        const std::string name = "c" + std::to_string(i);
        const auto r = seen.emplace(normalizeShotPath(root + "/Same/" + name), name);
        if (!r.second) first = r.first->second, second = name;
    }
    ASSERT_FALSE(second.empty());
    makeShot("Same/" + first, {{"Name", "first"}});
    makeShot("Same/" + second, {{"Name", "second"}});

    std::map<std::string, std::string> before;
    for (const Case& c : cases) before[c.name] = readFile(std::string("Bad/") + c.name + "/meta.txt");

    LogLines log;
    makePanel(root);
    ::chmod((root + "/Closed").c_str(), 0755);

    for (const Case& c : cases) {
        ::chmod((root + "/Bad/" + c.name + "/meta.txt").c_str(), 0644);
        std::string listed;
        for (QTreeWidgetItem* i : allItems()) listed += i->text(0).toStdString() + "|";
        ASSERT_TRUE(itemAt(std::string("Bad/") + c.name)) << c.name << " in " << listed;
        if (c.mode == 0 && ::geteuid() == 0) continue; // root reads it all the same
        if (std::string(c.name) == "tabless") {
            // Lines without a TAB are kept as they are; the file is whole and
            // gets what the scan derived from the video.
            const std::string after = readFile(std::string("Bad/") + c.name + "/meta.txt");
            EXPECT_EQ(after.rfind(before[c.name], 0), 0u) << after;
            EXPECT_NE(after.find("\nDurationInFrames\t"), std::string::npos) << after;
            EXPECT_TRUE(log.contains(root + "/Bad/" + c.name)) << c.name;
            continue;
        }
        EXPECT_EQ(readFile(std::string("Bad/") + c.name + "/meta.txt"), before[c.name]) << c.name;
        EXPECT_TRUE(log.contains(root + "/Bad/" + c.name)) << c.name;
    }
    EXPECT_TRUE(QFileInfo(QString::fromStdString(root + "/Bad/metadir/meta.txt")).isDir());
    EXPECT_TRUE(log.contains(root + "/Bad/metadir/meta.txt"));
    EXPECT_TRUE(log.contains("Vicon system file " + root + "/Vic/Take.system"));
    ASSERT_TRUE(itemAt("Vic/Take"));
    // The long line's file is neither cut nor rewritten, and nothing past the bound is held.
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(normalizeShotPath(root + "/Bad/longline"), "Comment"), "");

    // Each directory once: the loop's link, the cycle and the second link to
    // one directory add nothing.
    EXPECT_TRUE(itemAt("Loop/a"));
    EXPECT_FALSE(itemAt("Loop/a/up"));
    EXPECT_FALSE(itemAt("Cycle/x"));
    EXPECT_FALSE(itemAt("Cycle/y"));
    EXPECT_TRUE(itemAt("Linked/again") != nullptr || itemAt("Linked/real") != nullptr);
    EXPECT_FALSE(itemAt("Linked/again") != nullptr && itemAt("Linked/real") != nullptr);
    EXPECT_TRUE(log.contains("already scanned"));

    // Equal ids: the later path is listed disabled and owns nothing.
    // (The Name column shows each shot's "Name".)
    QTreeWidgetItem* a = itemAt("Same/first");
    QTreeWidgetItem* b = itemAt("Same/second");
    ASSERT_TRUE(a && b);
    const bool aFirst = first < second;
    QTreeWidgetItem* earlier = aFirst ? a : b;
    QTreeWidgetItem* later = aFirst ? b : a;
    const std::string earlierPath = root + "/Same/" + (aFirst ? first : second);
    EXPECT_TRUE(earlier->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(later->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(panel->shotPaths[earlier->data(0, SM::SHOT_DATA_ID).toULongLong()], earlierPath);
    EXPECT_TRUE(log.contains("has the same id"));
}

TEST_F(ShotManagementTest, WalkFollowsTheListingRules) {
    writeFile("a.xcp", "");
    mkdir("a");
    writeFile("b.proj", "");
    writeFile(".xcp", "");
    mkdir("Empty/deeper");
    makeShot("Full/shot", {{"NeedsRetracking", "true"}});
    mkdir("Full/shot/sub");
    makeShot("Actors", {});
    writeFile("Actors/b.meta", "Name\tBob\n");
    writeFile("Actors/b.skel", "");
    writeFile("Actors/a.meta", "Name\tAlice\n");
    writeFile("Actors/a.skel", "");
    writeFile("Actors/c.skel", "");
    writeFile("Actors/d.meta", "");
    writeFile("Actors/meta.txt", "Name\t\nServers\tx\nDurationInFrames\t250\nFramerate\t  25/1 \r\n");
    makePanel(root);
    QTreeWidgetItem* r = panel->form->shotList->topLevelItem(0);
    ASSERT_TRUE(r);
    std::set<std::string> names;
    for (int i = 0; i < r->childCount(); ++i) names.insert(r->child(i)->text(0).toStdString());
    EXPECT_EQ(names, (std::set<std::string>{"Actors", "Empty", "Full", "a", "b"}));
    EXPECT_EQ(itemAt("a")->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsShot));
    EXPECT_EQ(itemAt("b")->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsShot));
    EXPECT_EQ(itemAt("a")->toolTip(0), "Cannot open for writing");
    EXPECT_EQ(itemAt("Empty")->foreground(0).color(), QColor(Qt::gray));
    EXPECT_NE(itemAt("Full")->foreground(0).color(), QColor(Qt::gray));
    EXPECT_EQ(itemAt("Full/shot")->childCount(), 0);

    QTreeWidgetItem* actors = itemAt("Actors");
    EXPECT_EQ(actors->text(5), "Alice, Bob");
    EXPECT_EQ(actors->data(0, SM::SHOT_DATA_ACTORS).toString().toStdString(),
              root + "/Actors/a.skel;" + root + "/Actors/b.skel");
    ShotMetaData meta = ShotMetaDataRegistry::instance().get(normalizeShotPath(root + "/Actors"));
    EXPECT_EQ(meta["Name"], "Actors");
    EXPECT_EQ(meta.count("Servers"), 0u);
    EXPECT_EQ(meta["Framerate"], "25/1");
    EXPECT_EQ(meta["Duration"], "10.000");
    EXPECT_EQ(actors->text(4), "10.000");
}

// New shots built under a staging name beside the empty folder that reserves
// their name: one of a process that has ended (whole but for its rename, so
// it would be a shot) is removed with its empty reserved folder; one of a
// process that runs, and one of this process, are neither listed nor
// touched; a folder of the user's with a name of the earlier, pid-only form
// and a reserved folder that got a file stay listed. On a project folder
// shared with another computer, that computer's new shot is its writer's
// whatever its boot and process id; this computer's of an earlier boot goes.
TEST_F(ShotManagementTest, UnfinishedNewShotsAreNeverListedAndGoOnlyWithTheirWriter) {
    // The marks of a process that has ended and of one that runs until the test ends.
    pulse_test::WriterMarks marks;
    ASSERT_TRUE(marks.ok());
    const std::string& endedMark = marks.ended;
    const std::string& runningMark = marks.running;
    const std::string ownMark = platform::temporarySuffix();
    struct Case {
        std::string reserved, staging;
        bool reservedHoldsAFile, stagingStays, reservedListed;
        const char* record = nullptr; // a save's or a restore point's record in the staging folder
    };
    std::vector<Case> cases = {
        {"ended", "ended" + endedMark, false, false, false},
        {"endedRated", "endedRated" + endedMark, true, false, true},
        {"running", "running" + runningMark, false, true, true},
        {"own", "own" + ownMark, false, true, true},
        // What the next open of its shot completes or undoes is never the scan's to remove.
        {"saved", "saved" + endedMark, false, true, true, "complete"},
        {"restored", "restored" + endedMark, false, true, true, "restore"},
    };
    // ".tmp<pid>-<start>-<boot>-<machine>_<n>": the ended writer's mark with
    // another boot tag, and with another computer's tag as well.
    const auto otherHex = [](std::string tag) {
        tag[0] = tag[0] == '0' ? '1' : '0';
        return tag;
    };
    const size_t machineAt = endedMark.rfind('-') + 1, bootAt = endedMark.rfind('-', machineAt - 2) + 1;
    const bool tagged = std::count(endedMark.begin(), endedMark.end(), '-') == 3;
    if (tagged) {
        const std::string boot = endedMark.substr(bootAt, 8), machine = endedMark.substr(machineAt, 8);
        const std::string head = endedMark.substr(0, bootAt), tail = endedMark.substr(machineAt + 8);
        cases.push_back({"elsewhere", "elsewhere" + head + otherHex(boot) + "-" + otherHex(machine) + tail, false, true,
                         true});
        cases.push_back({"rebooted", "rebooted" + head + otherHex(boot) + "-" + machine + tail, false, false, false});
    }
    for (const Case& c : cases) {
        mkdir(c.reserved);
        if (c.reservedHoldsAFile) writeFile(c.reserved + "/meta.txt", "Stars\t3\n");
        makeShot(c.staging, {{"DurationInFrames", "10"}});
        mkdir(c.staging + "/bob" + endedMark);
        writeFile(c.staging + "/bob" + endedMark + "/bob.skel", "");
        if (c.record) writeFile(c.staging + "/" + c.record, "record\n");
    }
    mkdir("take.tmp1_2");
    makeShot("take.tmp1_2/shot", {});
    makePanel(root);
    std::set<std::string> listed;
    for (QTreeWidgetItem* item : allItems()) listed.insert(item->text(0).toStdString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.staging);
        EXPECT_EQ(listed.count(c.staging), 0u);
        EXPECT_EQ(QDir(QString::fromStdString(root + "/" + c.staging)).exists(), c.stagingStays);
        EXPECT_EQ(listed.count(c.reserved), c.reservedListed ? 1u : 0u);
        EXPECT_EQ(QDir(QString::fromStdString(root + "/" + c.reserved)).exists(), c.reservedListed);
    }
    EXPECT_EQ(listed.count("take.tmp1_2"), 1u);
    EXPECT_EQ(listed.count("shot"), 1u);
    if (!tagged) GTEST_SKIP() << "this machine has no machine id: its marks name no computer (" << endedMark << ")";
}

TEST_F(ShotManagementTest, MissingOrEmptyProjectShowsOnlyTheRoot) {
    makePanel(root + "/missing");
    QTreeWidget* tree = panel->form->shotList;
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
    EXPECT_EQ(tree->topLevelItem(0)->toolTip(0), "Read permission denied");
    EXPECT_EQ(tree->topLevelItem(0)->foreground(0).color(), QColor("#bea948"));

    panel->scanProject(QString::fromStdString(root));
    waitForScan();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->toolTip(0), "");
    // An empty folder leaves tree and settings as they are.
    panel->scanProject("");
    EXPECT_EQ(UiSettings::instance().getText("directories/projects").toStdString(), root);
    EXPECT_EQ(tree->topLevelItemCount(), 1);
}

TEST_F(ShotManagementTest, RescanKeepsUidsWithoutCallingTheSameShotADuplicate) {
    makeShot("one", {{"Uid", "100000005"}});
    makeShot("two", {{"Uid", "100000005"}});
    LogLines log;
    makePanel(root);
    EXPECT_EQ(panel->shotIdsByUid.at(0x100000005ull), normalizeShotPath(root + "/one"));
    EXPECT_EQ(log.count("found multiple shots with uid 100000005"), 1);
    rescan();
    EXPECT_EQ(log.count("found multiple shots with uid 100000005"), 2);
    EXPECT_EQ(panel->shotIdsByUid.at(0x100000005ull), normalizeShotPath(root + "/one"));
}

TEST_F(ShotManagementTest, EveryMergedShotTakesStarsWhileTheScansEndMakesDropDownsForTenCells) {
    // Widgets are costly by the hundred: the end of a scan makes them for the
    // ten cells merged last; the other rows' drop-downs wait until they are
    // shown (this panel never is), their star cells take clicks at once.
    const struct {
        const char* columns;
        int boxes, waiting;
    } cases[] = {{"Name:7:0;Stars:4:0;Comment:7:0", 0, 0}, {"Name:7:0;Stars:4:0;Scene:5:0:A:B", 5, 25}};
    for (int i = 0; i < 30; ++i) makeShot("s" + std::to_string(100 + i), {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        UiSettings::instance().setString("recording/columns", c.columns);
        makePanel(root);
        int starCells = 0, boxes = 0, waiting = 0;
        for (QTreeWidgetItem* item : allItems()) {
            if (item->data(1, SM::STARS_CELL_ROLE).toInt() == SM::STARS_CELL_MARK) ++starCells;
            if (panel->form->shotList->itemWidget(item, 2)) ++boxes;
            if (item->data(0, SM::CELL_WIDGETS_ROLE).isValid()) ++waiting;
        }
        EXPECT_EQ(starCells, 30);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(waiting, c.waiting);
        // The project's own folder is no shot's: no cells.
        EXPECT_FALSE(panel->form->shotList->topLevelItem(0)->data(0, SM::CELL_WIDGETS_ROLE).isValid());
    }
}

} // namespace
