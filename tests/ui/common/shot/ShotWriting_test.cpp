#include "common/shot/Shot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FixtureShot.h"
#include "common/shot/ShotFileSets.h"
#include "core/buffer/ARTagBuffer.h"
#include "core/buffer/DataBlockReader.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/shot/FileSystemDatabase.h"
#include "support/FaultInjection.h"
#include "ui/common/shot/FaultRounds.h"

namespace {

std::string readWritten(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeShotText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool writtenExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const QString& n : QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::System | QDir::Hidden))
        names.insert(n.toStdString());
    return names;
}

// A shot held in memory with a fresh registry entry: actors get a humanoid, a
// character with an empty mesh and `frames` poses at 25/1.
struct MemoryShot {
    QTemporaryDir tmp;
    std::string dir;
    Shot shot;
    static shotid_t nextId() {
        static shotid_t id = 0x5000;
        return ++id;
    }

    MemoryShot() {
        dir = tmp.path().toStdString() + "/shot";
        QDir().mkpath(QString::fromStdString(dir));
        shot.directory = dir;
        shot.shotId = nextId();
        shot.framerate = Rational{25, 1};
        ShotMetaDataRegistry::instance().set(shot.shotId, ShotMetaData{{"Name", "Take"}, {"DurationInFrames", "10"}});
    }
    ~MemoryShot() { ShotMetaDataRegistry::instance().erase(shot.shotId); }

    int addActor(const std::string& name, int frames) {
        auto skeleton = skeltest::makeHumanoid();
        skeleton->name = name;
        std::vector<float> rest(static_cast<size_t>(skeleton->getNumDofs()), 0.0f);
        const int id = shot.addSkeleton(skeleton, rest, ACTOR_MODE_PLAYBACK);
        DataTrack* track = shot.getSkeletonData(id);
        const int poses = track->findTrack("poses");
        for (int f = 0; f < frames; ++f) {
            std::vector<float> pose(rest.size());
            for (size_t d = 0; d < pose.size(); ++d) pose[d] = 0.001f * float(f * 7 + int(d));
            std::unique_ptr<Buffer> b(new PoseBuffer(pose, int64_t(f) * 40000, 40000));
            track->addBuffer(poses, b);
        }
        track->consolidate(poses);
        return id;
    }
};

struct SettingGuard {
    std::string key;
    bool previous;
    SettingGuard(const std::string& k, bool value) : key(k), previous(settingBool(k, false)) {
        setSettingBool(k, value);
    }
    ~SettingGuard() { setSettingBool(key, previous); }
};

std::shared_ptr<DataBuffer> readPoses(const std::string& motionPath) {
    DataBlockReader reader(motionPath);
    if (reader.isEmpty() || !reader.openGroup("Skeleton Data")) return nullptr;
    auto track = std::make_shared<DataTrack>("");
    if (!track->deserialize(reader)) return nullptr;
    const int index = track->findTrack("poses");
    return index < 0 ? nullptr : track->getBuffer(index);
}

} // namespace

TEST(ShotWrite, WritesEveryFileOfTheShot) {
    MemoryShot m;
    const int alice = m.addActor("Alice", 10);
    m.addActor("Bob", 10);
    m.shot.addAnnotation(3, "heel\tstrike\nleft", 2, {1.0f, 0.5f, 0.25f});
    m.shot.addAnnotation(1, "start", 0, {0, 0, 0});
    m.shot.getForcePlates()->addBufferTrack(BUFFER_TYPE_FORCE_PLATE, "ForcePlate0", Rational{1000, 1}, 0);
    for (int s = 0; s < 400; ++s) {
        auto fp = std::make_unique<ForcePlateBuffer>();
        fp->setTimestamp(int64_t(s) * 1000);
        std::unique_ptr<Buffer> b(fp.release());
        m.shot.getForcePlates()->addBuffer(0, b);
    }
    m.shot.needsSaving = true;

    ASSERT_TRUE(m.shot.write(""));
    EXPECT_FALSE(m.shot.needsSaving) << "everything was written into the shot's own directory";

    const std::set<std::string> files = listing(m.dir);
    for (const char* f : {"camera.calib", "Alice.skel", "Alice.dofs", "Alice.meta", "Alice.motion", "Bob.skel",
                          "Bob.meta", "Bob.motion", "annotations.txt", "forcePlate.data", "meta.txt"})
        EXPECT_TRUE(files.count(f)) << f;
    for (const std::string& f : files) EXPECT_EQ(f.find(".tmp"), std::string::npos) << "temporary file left: " << f;
    EXPECT_FALSE(files.count("imu.data")) << "an empty group writes nothing";

    // Lines in frame order; the TAB and line break of a text became blanks.
    EXPECT_EQ(readWritten(m.dir + "/annotations.txt"),
              "1\tstart\t0\t0.000000\t0.000000\t0.000000\n3\theel strike left\t2\t1.000000\t0.500000\t0.250000\n");

    auto poses = readPoses(m.dir + "/Alice.motion");
    ASSERT_TRUE(poses);
    ASSERT_EQ(poses->size(), 10);
    auto written = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(7));
    auto held = std::dynamic_pointer_cast<const PoseBuffer>(m.shot.getSkeletonData(alice)->getFrameBuffer("poses", 7));
    ASSERT_TRUE(written && held);
    EXPECT_EQ(written->pose, held->pose) << "poses bit for bit";

    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(m.dir + "/meta.txt", meta));
    EXPECT_EQ(meta["Name"], "Take");
    EXPECT_EQ(meta.count("CameraUids"), 1u);
    std::map<std::string, std::string> actorMeta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(m.dir + "/Alice.meta", actorMeta));
    EXPECT_EQ(actorMeta["Name"], "Alice");
    EXPECT_EQ((*m.shot.getActorMeta(alice))["Filename"], m.dir + "/Alice.skel");

    Skeleton reread;
    reread.loadSkeletonFile(m.dir + "/Alice.skel", 1.0f);
    EXPECT_EQ(reread.getNumJoints(), m.shot.getSkeleton(alice)->getNumJoints());
}

TEST(ShotWrite, RangesOfMotionAnnotationsAndDevices) {
    MemoryShot m;
    const int a = m.addActor("A", 10);
    m.shot.addAnnotation(120, "late", 1, {0, 0, 0});
    m.shot.addAnnotation(50, "early", 1, {0, 0, 0});
    EXPECT_TRUE(m.shot.writeAnnotations(m.dir, 100, 200));
    EXPECT_EQ(readWritten(m.dir + "/annotations.txt"), "20\tlate\t1\t0.000000\t0.000000\t0.000000\n");

    EXPECT_TRUE(m.shot.writeMotion(a, m.dir, 2, 5));
    auto poses = readPoses(m.dir + "/A.motion");
    ASSERT_TRUE(poses);
    EXPECT_EQ(poses->size(), 4);

    // A 1000 Hz plate in a 25/1 shot: frames 2..5 are samples 80..239 (the last
    // frame with all of its 40 samples).
    DataTrack* plates = m.shot.getForcePlates();
    plates->addBufferTrack(BUFFER_TYPE_FORCE_PLATE, "ForcePlate0", Rational{1000, 1}, 0);
    for (int s = 0; s < 400; ++s) {
        auto fp = std::make_unique<ForcePlateBuffer>();
        fp->setTimestamp(int64_t(s) * 1000);
        std::unique_ptr<Buffer> b(fp.release());
        plates->addBuffer(0, b);
    }
    EXPECT_TRUE(m.shot.writeForcePlateData(m.dir, 2, 5));
    DataBlockReader reader(m.dir + "/forcePlate.data");
    ASSERT_TRUE(reader.openGroup("ForcePlates"));
    DataTrack back("");
    ASSERT_TRUE(back.deserialize(reader));
    auto track = back.getBuffer(back.findTrack("ForcePlate0"));
    ASSERT_TRUE(track);
    ASSERT_EQ(track->size(), 160);
    auto firstSample = track->data.front();
    ASSERT_TRUE(firstSample);
    EXPECT_EQ(firstSample->getTimestamp(), 80000);
}

TEST(ShotWrite, ActorFileNames) {
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, const char*>> actors; // name ("" none), Filename ("" none, "~" outside D)
        std::vector<std::string> expected;                      // base names per actor
    };
    const Case cases[] = {
        {"escaped name", {{"a b?c", ""}}, {"a_b_c"}},
        {"no name, no file", {{nullptr, ""}}, {"actor"}},
        {"file outside the directory moves in", {{"Z", "~/lib/Hero.skel"}}, {"Hero"}},
        {"two actors share a file name", {{"One", "@/Same.skel"}, {"Two", "@/Same.skel"}}, {"One_001", "Same"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryShot m;
        std::vector<int> ids;
        for (const auto& entry : c.actors) {
            const int id = m.addActor(entry.first ? entry.first : "x", 2);
            auto* meta = m.shot.getActorMeta(id);
            if (!entry.first) meta->erase("Name");
            std::string file = entry.second;
            if (!file.empty() && file[0] == '~') file = m.tmp.path().toStdString() + file.substr(1);
            if (!file.empty() && file[0] == '@') file = m.dir + file.substr(1);
            if (!file.empty()) (*meta)["Filename"] = file;
            ids.push_back(id);
        }
        ASSERT_TRUE(m.shot.write(""));
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ((*m.shot.getActorMeta(ids[i]))["Filename"], m.dir + "/" + c.expected[i] + ".skel");
            EXPECT_TRUE(writtenExists(m.dir + "/" + c.expected[i] + ".motion")) << c.expected[i];
        }
    }
}

TEST(ShotWrite, StaleAndRemovedActorFiles) {
    MemoryShot m;
    const std::string outside = m.tmp.path().toStdString() + "/library";
    QDir().mkpath(QString::fromStdString(outside));
    writeShotText(outside + "/Lib.skel", "library skeleton");
    writeShotText(outside + "/Lib.dofs", "library dofs");

    const int keep = m.addActor("Keep", 3);
    const int empty = m.addActor("Empty", 0);   // still in the shot, but nothing to write
    const int fromLib = m.addActor("FromLib", 3);
    const int removed = m.addActor("Removed", 3);
    (void)keep;
    ASSERT_TRUE(m.shot.write(""));
    // The empty actor's files were made by an earlier session.
    writeShotText(m.dir + "/Empty.skel", "old");
    writeShotText(m.dir + "/Empty.motion", "old");
    (*m.shot.getActorMeta(empty))["Filename"] = m.dir + "/Empty.skel";
    // A stray skeleton of nobody, its export companions and a symlinked one.
    writeShotText(m.dir + "/Stray.skel", "x");
    writeShotText(m.dir + "/Stray.fbx", "x");
    ASSERT_EQ(::symlink((outside + "/Lib.skel").c_str(), (m.dir + "/Linked.skel").c_str()), 0);
    writeShotText(m.dir + "/Linked.fbx", "x");

    (*m.shot.getActorMeta(fromLib))["Filename"] = outside + "/Lib.skel";
    m.shot.removeActor(fromLib);
    m.shot.removeActor(removed);
    EXPECT_TRUE(m.shot.needsSaving);
    ASSERT_TRUE(m.shot.write(""));

    const std::set<std::string> files = listing(m.dir);
    for (const char* gone : {"Removed.skel", "Removed.dofs", "Stray.skel", "Stray.fbx"})
        EXPECT_FALSE(files.count(gone)) << gone;
    for (const char* kept : {"Keep.skel", "Keep.motion", "Empty.skel", "Empty.motion", "Linked.skel", "Linked.fbx"})
        EXPECT_TRUE(files.count(kept)) << kept;
    EXPECT_EQ(readWritten(outside + "/Lib.skel"), "library skeleton") << "a library file outside the shot stays";
    EXPECT_EQ(readWritten(outside + "/Lib.dofs"), "library dofs");
    EXPECT_EQ(readWritten(m.dir + "/Empty.skel"), "old");
}

TEST(ShotWrite, BackgroundImageSettings) {
    MemoryShot m;
    m.addActor("A", 1);
    {
        SettingGuard images("recording/writeBackgroundImages", false);
        ASSERT_TRUE(m.shot.writeCalibrationAndBackgrounds(m.dir, false, false, false));
        EXPECT_EQ(listing(m.dir), std::set<std::string>{"camera.calib"});
    }
}

TEST(ShotWrite, EmptyDeviceGroupKeepsTheOldFile) {
    MemoryShot m;
    writeShotText(m.dir + "/imu.data", "older");
    EXPECT_TRUE(m.shot.writeIMUData(m.dir, 0, -1));
    EXPECT_EQ(readWritten(m.dir + "/imu.data"), "older");
}

TEST(ShotWrite, OtherDirectoryGetsNoMetaAndKeepsTheUnsavedFlag) {
    MemoryShot m;
    m.addActor("A", 2);
    m.shot.needsSaving = true;
    const std::string other = m.tmp.path().toStdString() + "/copy";
    ASSERT_TRUE(m.shot.write(other));
    EXPECT_TRUE(writtenExists(other + "/A.motion"));
    EXPECT_FALSE(writtenExists(other + "/meta.txt"));
    EXPECT_TRUE(writtenExists(m.dir + "/meta.txt"));
    EXPECT_TRUE(m.shot.needsSaving);
}

// A write that runs out of room answers false, keeps every earlier file and
// leaves the shot marked unsaved. Runs in a child process with a file size limit.
TEST(ShotWrite, FullDiskKeepsTheOldFiles) {
    MemoryShot m;
    m.addActor("A", 10);
    ASSERT_TRUE(m.shot.write(""));
    const std::string oldMotion = readWritten(m.dir + "/A.motion");
    const std::string oldMeta = readWritten(m.dir + "/meta.txt");
    const std::string oldSkel = readWritten(m.dir + "/A.skel");
    const std::string oldActorMeta = readWritten(m.dir + "/A.meta");
    // More motion than the limit allows.
    DataTrack* track = m.shot.getSkeletonData(m.shot.skeletons.begin()->first);
    const int poses = track->findTrack("poses");
    for (int f = 10; f < 2000; ++f) {
        std::vector<float> pose(static_cast<size_t>(m.shot.getSkeleton(m.shot.skeletons.begin()->first)->getNumDofs()),
                                float(f));
        std::unique_ptr<Buffer> b(new PoseBuffer(pose, int64_t(f) * 40000, 40000));
        track->addBuffer(poses, b);
    }
    track->consolidate(poses);
    ShotMetaDataRegistry::instance().setValue(m.shot.shotId, "DurationInFrames", "2000");
    m.shot.needsSaving = true;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = m.shot.write("");
        _exit(!ok && m.shot.needsSaving ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write answered true or cleared the unsaved flag";
    EXPECT_EQ(readWritten(m.dir + "/A.motion"), oldMotion);
    EXPECT_FALSE(oldMeta.empty());
    // The files on disk after the failed write: the actor's set is the old one as
    // a whole (its motion did not fit, so its skeleton and metadata were not
    // replaced either), meta.txt is one whole version, and nothing half-written
    // is left beside them.
    EXPECT_EQ(readWritten(m.dir + "/A.skel"), oldSkel);
    EXPECT_EQ(readWritten(m.dir + "/A.meta"), oldActorMeta);
    const std::string metaNow = readWritten(m.dir + "/meta.txt");
    ASSERT_FALSE(metaNow.empty());
    EXPECT_EQ(metaNow.back(), '\n');
    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(m.dir + "/meta.txt", meta));
    EXPECT_EQ(meta["Name"], "Take");
    EXPECT_TRUE(meta["DurationInFrames"] == "10" || meta["DurationInFrames"] == "2000") << meta["DurationInFrames"];
    for (const QString& n : QDir(QString::fromStdString(m.dir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        EXPECT_FALSE(n.contains(".tmp")) << n.toStdString() << " left by the failed write";
}

TEST(ShotWrite, UnwritableDirectoryAnswersFalse) {
    MemoryShot m;
    m.addActor("A", 2);
    m.shot.needsSaving = true;
    // A regular file where the directory should be: nothing can be created below it.
    writeShotText(m.tmp.path().toStdString() + "/blocked", "file");
    m.shot.directory = m.tmp.path().toStdString() + "/blocked";
    EXPECT_FALSE(m.shot.write(""));
    EXPECT_TRUE(m.shot.needsSaving);
}

// The process is killed just before each file operation of a write in the
// shot's folder, one after the other until a write runs through: the
// directory then holds every file either as it was or as written, and no
// temporary file under a name that is read.
TEST(ShotWrite, KilledAtAnyFileLeavesEachFileOldOrNew) {
    namespace faults = orvanti_test::faults;
    MemoryShot m;
    m.addActor("A", 5);
    m.shot.addAnnotation(1, "first", 1, {0, 0, 0});
    ASSERT_TRUE(m.shot.write(""));
    std::map<std::string, std::string> before;
    for (const std::string& f : listing(m.dir)) before[f] = readWritten(m.dir + "/" + f);

    // The new version differs in every file.
    DataTrack* track = m.shot.getSkeletonData(m.shot.skeletons.begin()->first);
    const int poses = track->findTrack("poses");
    std::vector<float> pose(static_cast<size_t>(m.shot.getSkeleton(m.shot.skeletons.begin()->first)->getNumDofs()), 9.0f);
    std::unique_ptr<Buffer> b(new PoseBuffer(pose, 5 * 40000, 40000));
    track->addBuffer(poses, b);
    track->consolidate(poses);
    m.shot.addAnnotation(2, "second", 1, {0, 0, 0});
    ShotMetaDataRegistry::instance().setValue(m.shot.shotId, "Name", "Renamed");
    m.shot.setActorMeta(m.shot.skeletons.begin()->first, "Height", "2");

    // The new version of every file, written elsewhere (meta.txt goes only into
    // the shot's own directory, so it is not among them).
    const std::string fresh = m.tmp.path().toStdString() + "/fresh";
    ASSERT_TRUE(m.shot.write(fresh));
    std::map<std::string, std::string> after;
    for (const std::string& f : listing(fresh)) after[f] = readWritten(fresh + "/" + f);
    EXPECT_NE(after["A.motion"], before["A.motion"]);
    EXPECT_NE(after["annotations.txt"], before["annotations.txt"]);

    // Each kill starts from what the previous one left, as a user's next
    // save would.
    int kills = 0;
    for (int k = 1;; ++k) {
        SCOPED_TRACE("killed before file operation " + std::to_string(k));
        ASSERT_LT(k, 100000) << "the save never ran through";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            faults::watch(m.dir);
            faults::beforeCall(k, [](const faults::Call&) { ::kill(::getpid(), SIGKILL); });
            m.shot.write("");
            _exit(3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) break; // the save made fewer than k operations
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        ++kills;
        for (const auto& entry : before) {
            const std::string now = readWritten(m.dir + "/" + entry.first);
            auto fresh = after.find(entry.first);
            if (fresh != after.end())
                EXPECT_TRUE(now == entry.second || now == fresh->second) << entry.first << " is neither old nor new";
            else
                EXPECT_FALSE(now.empty()) << entry.first;
        }
        for (const std::string& f : listing(m.dir)) {
            // Whatever a reader picks up by name is complete.
            if (f.find(".tmp") != std::string::npos) {
                for (const char* read : {".skel", ".dofs", ".meta", ".motion", ".data", ".calib", ".txt", ".png"})
                    EXPECT_FALSE(f.size() >= std::strlen(read) &&
                                 f.compare(f.size() - std::strlen(read), std::strlen(read), read) == 0)
                        << "temporary file with a read name: " << f;
            }
        }
        std::map<std::string, std::string> meta;
        EXPECT_TRUE(FileSystemDatabase::readMetaData(m.dir + "/meta.txt", meta));
        EXPECT_TRUE(meta["Name"] == "Take" || meta["Name"] == "Renamed");
        EXPECT_TRUE(readPoses(m.dir + "/A.motion")) << "the motion file reads";
        if (HasFailure()) break;
    }
    EXPECT_GT(kills, 4) << "the save was killed at few points";
}

// The generated shot (built in memory and saved with Shot::write) reopens, and
// writing the reopened shot into another directory gives the same bytes.
TEST(ShotWrite, ReopenedShotWritesTheSameFiles) {
    QTemporaryDir tmp;
    const std::string first = tmp.path().toStdString() + "/first";
    FixtureShotTruth truth;
    std::string error;
    ASSERT_TRUE(makeFixtureShot(first, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error)) << error;

    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    ASSERT_TRUE(shot.metaData(first, ~shotid_t(0), false, false));
    ASSERT_EQ(shot.skeletons.size(), 2u);
    const std::string second = tmp.path().toStdString() + "/second";
    ASSERT_TRUE(shot.write(second));
    ASSERT_TRUE(shot.writeCalibrationAndBackgrounds(second, true, false, false));

    const std::set<std::string> written = listing(second);
    for (const char* f : {"camera.calib", "alice.skel", "alice.dofs", "alice.meta", "alice.motion", "bob.motion",
                          "annotations.txt", "forcePlate.data", "emg.data", "imu.data", "adBoard.data", "arTag.data",
                          "background00.png", "noise01.png", "occluder00.png"})
        EXPECT_TRUE(written.count(f)) << f;
    for (const std::string& f : written)
        EXPECT_TRUE(readWritten(second + "/" + f) == readWritten(first + "/" + f)) << f << " differs";
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
}

// A save of the whole shot is staged whole before anything of it goes into
// place: while its files are written the folder holds the previous save, and
// once its record is written the save is done. Killed before the record, the
// next open finds all of the previous save; killed after it, all of the new
// one; and either time the open says which.
TEST(ShotWrite, ASaveGoesIntoPlaceAsAWholeOrNotAtAll) {
    namespace faults = orvanti_test::faults;
    MemoryShot m;
    m.addActor("A", 5);
    m.addActor("B", 6);
    m.shot.addAnnotation(1, "start", 0, {0, 0, 0});
    m.shot.addAnnotation(3, "step", 2, {1, 0, 0});
    ASSERT_TRUE(m.shot.write(""));
    const std::map<std::string, std::string> previous = [&] {
        std::map<std::string, std::string> files;
        for (const std::string& f : listing(m.dir)) files[f] = readWritten(m.dir + "/" + f);
        return files;
    }();
    auto stagingFolders = [&] {
        std::map<std::string, std::set<std::string>> out; // folder -> its files
        for (const QString& n : QDir(QString::fromStdString(m.dir)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (n.contains(".tmp")) out[n.toStdString()] = listing(m.dir + "/" + n.toStdString());
        return out;
    };
    auto isAnnotations = [](const std::string& path) {
        return path.size() >= 15 && path.compare(path.size() - 15, 15, "annotations.txt") == 0;
    };

    // The new save: another pose in each actor, one annotation fewer.
    ASSERT_EQ(m.shot.removeAnnotations(3, "step", false), 1);
    for (int id : m.shot.actorIds()) {
        DataTrack* track = m.shot.getSkeletonData(id);
        const int poses = track->findTrack("poses");
        std::vector<float> pose(size_t(skeltest::makeHumanoid()->getNumDofs()), 0.5f);
        std::unique_ptr<Buffer> b(new PoseBuffer(pose, int64_t(7) * 40000, 40000));
        track->addBuffer(poses, b);
        track->consolidate(poses);
    }

    // annotations.txt goes into place by a rename: into the staging folder
    // first, from there into the shot's folder once the save is whole.
    const auto annotationsRename = [isAnnotations](const faults::Call& c, bool intoPlace) {
        const size_t arrow = c.path.find(" -> ");
        if (c.op != faults::Rename || arrow == std::string::npos) return false;
        const std::string to = c.path.substr(arrow + 4);
        return isAnnotations(to) && (to.find(".tmp") == std::string::npos) == intoPlace;
    };
    // While the save writes annotations.txt (into its staging folder), every
    // file in the folder is still the previous save's.
    std::map<std::string, std::set<std::string>> atAnnotations;
    std::map<std::string, std::string> filesAtAnnotations;
    faults::Scope scope;
    faults::watch(m.dir);
    faults::beforeEachCall([&](const faults::Call& c) {
        if (!annotationsRename(c, false)) return;
        atAnnotations = stagingFolders();
        for (const std::string& f : listing(m.dir)) filesAtAnnotations[f] = readWritten(m.dir + "/" + f);
    });
    const auto backToPrevious = [&] {
        for (const std::string& f : listing(m.dir)) QFile::remove(QString::fromStdString(m.dir + "/" + f));
        for (const auto& f : previous) {
            std::ofstream out(m.dir + "/" + f.first, std::ios::binary);
            out << f.second;
        }
    };
    ASSERT_TRUE(m.shot.write(""));
    faults::stop();
    backToPrevious();

    struct Case {
        const char* what;
        bool afterRecord; // killed at the rename of annotations.txt, else while it is staged
    } cases[] = {{"killed while the save is staged", false}, {"killed once its record is written", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool afterRecord = c.afterRecord;
            faults::watch(m.dir);
            faults::beforeEachCall([afterRecord, annotationsRename](const faults::Call& call) {
                if (annotationsRename(call, afterRecord)) ::kill(::getpid(), SIGKILL);
            });
            m.shot.write("");
            _exit(3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(stagingFolders().size(), 1u) << "one staging folder holds the whole save";
        Shot reopened;
        ASSERT_TRUE(reopened.metaData(m.dir, MemoryShot::nextId(), false, false));
        EXPECT_TRUE(stagingFolders().empty());
        std::map<std::string, std::string> now;
        for (const std::string& f : listing(m.dir)) now[f] = readWritten(m.dir + "/" + f);
        if (!c.afterRecord) {
            // (meta.txt gets the open's own keys of a shot it did not know.)
            for (const auto& f : previous)
                EXPECT_TRUE(f.first == "meta.txt" || (now.count(f.first) && now.at(f.first) == f.second))
                    << f.first << " of the unfinished save is in place";
            EXPECT_EQ(now.size(), previous.size());
            EXPECT_NE(reopened.interruptedSaveNotice.find("has been undone"), std::string::npos)
                << reopened.interruptedSaveNotice;
        } else {
            EXPECT_NE(now.at("annotations.txt"), previous.at("annotations.txt"));
            EXPECT_EQ(now.at("annotations.txt").find("step"), std::string::npos) << "the deleted annotation is back";
            for (const char* f : {"A.motion", "B.motion"}) EXPECT_NE(now.at(f), previous.at(f)) << f;
            EXPECT_TRUE(readPoses(m.dir + "/A.motion"));
            EXPECT_TRUE(readPoses(m.dir + "/B.motion"));
            EXPECT_NE(reopened.interruptedSaveNotice.find("has been completed"), std::string::npos)
                << reopened.interruptedSaveNotice;
            EXPECT_NE(reopened.interruptedSaveNotice.find(m.dir), std::string::npos) << "the shot is named";
        }
        EXPECT_EQ(reopened.annotations.size(), c.afterRecord ? 1u : 2u);
        backToPrevious();
    }
    ASSERT_EQ(atAnnotations.size(), 1u) << "the save is staged in one folder";
    const std::set<std::string> staged = atAnnotations.begin()->second;
    for (const char* f : {"A.skel", "A.motion", "B.skel", "B.motion", "camera.calib"})
        EXPECT_TRUE(staged.count(f)) << f << " is not staged";
    EXPECT_FALSE(staged.count("complete")) << "recorded before every file was written";
    EXPECT_TRUE(filesAtAnnotations == previous) << "a file went into place before the save was whole";
}

namespace {

// Every entry of a folder, its files with their bytes; folders (a staging
// folder left behind) as "<name>/" without content.
std::map<std::string, std::string> folderState(const std::string& dir) {
    std::map<std::string, std::string> state;
    for (const QString& n : QDir(QString::fromStdString(dir))
                                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const std::string name = n.toStdString();
        if (QFileInfo(QString::fromStdString(dir + "/" + name)).isDir()) state[name + "/"] = std::string();
        else state[name] = readWritten(dir + "/" + name);
    }
    return state;
}

void putBack(const std::string& dir, const std::map<std::string, std::string>& state) {
    QDir(QString::fromStdString(dir)).removeRecursively();
    QDir().mkpath(QString::fromStdString(dir));
    for (const auto& f : state) writeShotText(dir + "/" + f.first, f.second);
}

// What a user knows of the path of a failed call: the file of the shot it was
// for, found from the call alone. A staged or temporary file stands for the
// file of its name in the shot's folder; the save's staging folder and its
// record for the shot's folder.
std::string fileOfCall(const orvanti_test::faults::Call& call, const std::string& dir) {
    std::string path = call.path;
    const size_t arrow = path.find(" -> ");
    if (arrow != std::string::npos) path = path.substr(arrow + 4);
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t tmp = name.find(".tmp");
    if (tmp != std::string::npos) name = name.substr(0, tmp);
    if (path == dir || name == "shot save" || name == "complete") return dir;
    return dir + "/" + name;
}

} // namespace

// The system refuses one file operation of a save of ten actors with a deleted
// annotation, at each of the save's operations in turn (a full disk), and at
// its first write and at its commit point with the other refusals a disk or a
// mount gives. Before the commit point (the save's record on disk) the folder
// is the previous save byte for byte and holds nothing else; after it, the
// next recovery makes it the new save, meta.txt as before where only its key
// edit was refused. The text for the user's box names the file and the
// system's reason, and says the files are saved where only meta.txt is not.
TEST(ShotWrite, ARefusedWritePutsNothingOfTheSaveIntoPlaceAndSaysWhy) {
    namespace faults = orvanti_test::faults;
    MemoryShot m;
    for (int a = 0; a < 10; ++a) m.addActor("Actor" + std::to_string(a), 3);
    m.shot.addAnnotation(1, "start", 0, {0, 0, 0});
    m.shot.addAnnotation(2, "step", 1, {1, 0, 0});
    m.shot.getForcePlates()->addBufferTrack(BUFFER_TYPE_FORCE_PLATE, "ForcePlate0", Rational{100, 1}, 0);
    for (int s = 0; s < 12; ++s) {
        auto fp = std::make_unique<ForcePlateBuffer>();
        fp->setTimestamp(int64_t(s) * 10000);
        std::unique_ptr<Buffer> b(fp.release());
        m.shot.getForcePlates()->addBuffer(0, b);
    }
    ASSERT_TRUE(m.shot.write(""));
    const std::map<std::string, std::string> previous = folderState(m.dir);

    // The new save: the annotation "step" deleted, another pose in every
    // actor, the shot renamed.
    ASSERT_EQ(m.shot.removeAnnotations(2, "step", false), 1);
    for (int id : m.shot.actorIds()) {
        DataTrack* track = m.shot.getSkeletonData(id);
        const int poses = track->findTrack("poses");
        std::vector<float> pose(size_t(m.shot.getSkeleton(id)->getNumDofs()), 0.25f);
        std::unique_ptr<Buffer> b(new PoseBuffer(pose, int64_t(3) * 40000, 40000));
        track->addBuffer(poses, b);
        track->consolidate(poses);
    }
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    const auto editsPending = [&] {
        registry.setValue(m.shot.shotId, "Name", "Take");
        registry.setValue(m.shot.shotId, "Name", "Renamed");
        m.shot.needsSaving = true;
    };
    editsPending();

    faults::Scope scope;
    faults::watch(m.dir);
    ASSERT_TRUE(m.shot.write("")) << m.shot.saveFailure;
    const std::vector<faults::Call> calls = faults::log();
    faults::stop();
    const std::map<std::string, std::string> saved = folderState(m.dir);
    ASSERT_NE(saved.at("annotations.txt"), previous.at("annotations.txt"));
    ASSERT_NE(saved.at("meta.txt"), previous.at("meta.txt"));
    for (const auto& f : saved) ASSERT_EQ(f.first.find(".tmp"), std::string::npos) << f.first;

    // The commit point is the rename that puts the save's record into its
    // staging folder; meta.txt's key edit (the lock of the folder, the
    // temporary file, its rename) comes after the renames into place.
    long recordAt = 0, firstWrite = 0, metaFrom = 0, metaTo = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const long n = long(i) + 1;
        const std::string& p = calls[i].path;
        if (!firstWrite && calls[i].op == faults::Write) firstWrite = n;
        if (!recordAt && calls[i].op == faults::Rename && p.size() > 9 && p.compare(p.size() - 9, 9, "/complete") == 0)
            recordAt = n;
        // meta.txt's key edit, the lock of its folder first.
        if (recordAt && (calls[i].op == faults::Lock || p.find(m.dir + "/meta.txt") != std::string::npos)) {
            if (!metaFrom) metaFrom = n;
            metaTo = n;
        }
    }
    ASSERT_GT(firstWrite, 0);
    ASSERT_GT(recordAt, firstWrite);
    ASSERT_GT(metaFrom, recordAt);

    for (const faultrounds::Round& c : faultrounds::rounds(long(calls.size()), {firstWrite, recordAt})) {
        const faults::Call& call = calls[size_t(c.at - 1)];
        SCOPED_TRACE(faults::errnoName(c.error) + " at call " + std::to_string(c.at) + " of " +
                     std::to_string(calls.size()) + ": " + call.function + " " + call.path);
        putBack(m.dir, previous);
        editsPending();
        faults::watch(m.dir);
        faults::failAt(c.at, c.error);
        const bool ok = m.shot.write("");
        const bool fired = faults::fired();
        faults::stop();
        ASSERT_TRUE(fired) << "the save made fewer calls than before";
        const std::string message = m.shot.saveFailure;
        // Removing what the save no longer needs may fail without harm, and
        // so may meta.txt's key edit asking for a read lease on the file (a
        // lease the system does not give leaves the edit to its content
        // check) or linking the file it replaces under a second name (kept
        // only for a writer that opens it during the rename).
        const bool harmless = call.op == faults::Unlink || (call.op == faults::Lock && call.function == "fcntl") ||
                              (call.op == faults::Link && call.path.find("/meta.txt -> ") != std::string::npos);
        if (ok) {
            EXPECT_TRUE(harmless) << "the save answered true";
        } else {
            EXPECT_TRUE(m.shot.needsSaving);
            EXPECT_NE(message.find(std::strerror(c.error)), std::string::npos) << message;
            EXPECT_NE(message.find(fileOfCall(call, m.dir)), std::string::npos) << message;
        }
        if (c.at <= recordAt) {
            EXPECT_TRUE(folderState(m.dir) == previous) << "the refused save is in place in part, or left files";
            if (!ok) {
                EXPECT_NE(message.find("could not be saved"), std::string::npos) << message;
            }
            continue;
        }
        recoverInterruptedSaves(m.dir);
        std::map<std::string, std::string> now = folderState(m.dir), expected = saved;
        if (c.at >= metaFrom && c.at <= metaTo && !ok) {
            expected["meta.txt"] = previous.at("meta.txt");
            EXPECT_EQ(message.find("could not be saved"), std::string::npos) << message;
            EXPECT_NE(message.find("files are saved"), std::string::npos) << message;
        }
        EXPECT_TRUE(now == expected) << "the save is not whole after the next recovery";
    }
}
