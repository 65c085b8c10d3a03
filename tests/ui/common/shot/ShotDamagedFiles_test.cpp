#include "common/shot/Shot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "FixtureShot.h"
#include "core/camera/Camera.h"
#include "io/video/VideoLoader.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "testpaths.h"

namespace {

std::string resourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void copyFiles(const std::string& from, const std::string& to) {
    QDir().mkpath(QString::fromStdString(to));
    for (const QString& n : QDir(QString::fromStdString(from)).entryList(QDir::Files))
        QFile::copy(QString::fromStdString(from + "/") + n, QString::fromStdString(to + "/") + n);
}

enum class Damage { Garbage, Truncated, Empty, Utf16, Overwritten, GarbledLine };

const char* damageName(Damage d) {
    switch (d) {
    case Damage::Garbage: return "garbage";
    case Damage::Truncated: return "truncated";
    case Damage::Empty: return "empty";
    case Damage::Utf16: return "UTF-16";
    case Damage::Overwritten: return "overwritten";
    case Damage::GarbledLine: return "garbled line";
    }
    return "";
}

uint64_t u64At(const std::string& bytes, size_t at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | uint8_t(bytes[at + size_t(k)]);
    return v;
}

// Where the entries of a data-track file start: an entry that holds a buffer
// is the flag 1, the blob's length and the blob, and the next entry follows
// with a blob of the same length. Ascending file offsets.
std::vector<size_t> entryFlags(const std::string& bytes) {
    std::vector<size_t> at;
    for (size_t p = 0; p + 16 <= bytes.size(); ++p) {
        if (u64At(bytes, p) != 1) continue;
        const uint64_t length = u64At(bytes, p + 8);
        if (length < 8 || length > (1u << 20)) continue;
        const size_t next = p + 16 + size_t(length);
        if (next + 16 <= bytes.size() && u64At(bytes, next) == 1 && u64At(bytes, next + 8) == length) at.push_back(p);
    }
    return at;
}

std::string damaged(const std::string& original, Damage d) {
    switch (d) {
    case Damage::Garbage: {
        std::mt19937 random(uint32_t(original.size()));
        std::string bytes(std::max<size_t>(original.size(), 512), '\0');
        for (char& b : bytes) b = char(random() & 0xff);
        return bytes;
    }
    case Damage::Truncated: return original.substr(0, original.size() / 2);
    case Damage::Empty: return std::string();
    case Damage::Utf16: {
        // The same text as a Windows editor saves it: byte-order mark, two bytes a character.
        std::string bytes = "\xff\xfe";
        for (char ch : original) {
            bytes += ch;
            bytes += '\0';
        }
        return bytes;
    }
    case Damage::Overwritten: {
        // A few bytes of the fifth entry of the first track written over, the
        // file's size kept: its flag and the length of its blob.
        std::string bytes = original;
        const std::vector<size_t> flags = entryFlags(original);
        if (flags.size() < 8) return std::string();
        for (size_t k = 0; k < 16; ++k) bytes[flags[4] + k] = char(0xa5);
        return bytes;
    }
    case Damage::GarbledLine: {
        // The key of the first camera's serial-number line written over, the
        // size kept: the line no longer parses, everything else does.
        std::string bytes = original;
        const size_t at = bytes.find("\tserialNumber\t");
        if (at == std::string::npos) return std::string();
        for (size_t k = 1; k < 13; ++k) bytes[at + k] = 'Z';
        return bytes;
    }
    }
    return original;
}

} // namespace

// The files of a folder whose names begin with prefix, by name, with their bytes.
std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& prefix) {
    std::map<std::string, std::string> files;
    for (const QString& n : QDir(QString::fromStdString(dir)).entryList(QDir::Files)) {
        const std::string name = n.toStdString();
        if (name.compare(0, prefix.size(), prefix) == 0) files[name] = readAll(dir + "/" + name);
    }
    return files;
}

// Every kind of file of a shot directory, damaged in every way that applies:
// the shot opens with what could be read, and one warning names the file. An
// edit and a save afterwards keep every file of the actor whose file was
// damaged: those the save rewrites come out as they were, the damaged one
// stays as it is.
TEST(ShotDamagedFiles, EachOpensWithOneWarningNamingTheFile) {
    QTemporaryDir tmp;
    const std::string origin = tmp.path().toStdString() + "/origin";
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.frames = 20;
    ASSERT_TRUE(makeFixtureShot(origin, resourceDir(), truth, error, options)) << error;
    ASSERT_GE(truth.actors.size(), 2u);
    const std::string actor = truth.actors.front().file;
    const std::string actorName = truth.actors.front().name;

    enum class Actor {
        Unaffected, // the actor's files are sound
        Whole,      // a damaged part that only costs its own data (meta, motion)
        NoMesh,     // the actor opens with skeleton and motion, without its mesh
        Missing,    // the actor cannot be opened (or opens with what was read);
                    // its files stay for another try
    };
    struct Kind {
        std::string file;
        bool text;
        bool emptyIsSound; // an empty file is what the writer leaves for "none"
                           // (for meta.txt: what its key edit takes as a file)
        Actor actor = Actor::Unaffected;
        // The character loader names a skeleton file it cannot load, with the
        // reason; the shot then says it left the actor out: two lines.
        int warnings = 1;
        bool overwritable = false; // a data-track file whose entries can be hit
        bool garblable = false;    // a text file one of whose lines can be hit
    };
    const std::vector<Kind> kinds = {
        {"camera.calib", true, false, Actor::Unaffected, 1, false, true},
        {"meta.txt", true, true},
        {actor + ".skel", true, false, Actor::Missing, 2},
        {actor + ".dofs", true, false, Actor::Missing},
        {actor + ".meta", true, false, Actor::Whole},
        {actor + ".motion", false, false, Actor::Whole, 1, true},
        {actor + ".obj", true, false, Actor::NoMesh},
        {actor + ".mtl", true, false, Actor::NoMesh},
        {actor + ".skin", true, false, Actor::NoMesh},
        {actor + ".png", false, false, Actor::NoMesh},
        {"annotations.txt", true, true},
        {"forcePlate.data", false, false, Actor::Unaffected, 1, true},
        {"adBoard.data", false, false, Actor::Unaffected, 1, true},
        {"imu.data", false, false, Actor::Unaffected, 1, true},
        {"emg.data", false, false, Actor::Unaffected, 1, true},
        {"arTag.data", false, false, Actor::Unaffected, 1, true},
        {"stream00.avi", false, false},
        {"background00.png", false, false},
        {"noise00.png", false, false},
        {"occluder00.png", false, false},
    };
    for (const Kind& kind : kinds) {
        const std::string original = readAll(origin + "/" + kind.file);
        ASSERT_FALSE(original.empty()) << kind.file << " is not in the fixture";
        for (Damage d : {Damage::Garbage, Damage::Truncated, Damage::Empty, Damage::Utf16, Damage::Overwritten,
                         Damage::GarbledLine}) {
            if (d == Damage::Utf16 && !kind.text) continue;
            if (d == Damage::Overwritten && !kind.overwritable) continue;
            if (d == Damage::GarbledLine && !kind.garblable) continue;
            SCOPED_TRACE(kind.file + " " + damageName(d));
            const std::string dir = tmp.path().toStdString() + "/case";
            QDir(QString::fromStdString(dir)).removeRecursively();
            copyFiles(origin, dir);
            const std::string bytes = damaged(original, d);
            if (d == Damage::Overwritten || d == Damage::GarbledLine) {
                ASSERT_FALSE(bytes.empty()) << "nothing to overwrite found in " << kind.file;
            }
            writeBytes(dir + "/" + kind.file, bytes);
            const std::map<std::string, std::string> before = snapshot(dir, actor + ".");

            ShotMetaDataRegistry::instance().erase(~shotid_t(0));
            Shot shot;
            {
                LogCapture warnings(LOG_WARNING);
                ASSERT_TRUE(shot.metaData(dir, ~shotid_t(0), false, false)) << "the shot does not open";
                // A meta.txt cut at a line's end or inside one is a text as
                // editors and sync tools leave it, which its key edit takes.
                const bool sound = (d == Damage::Empty && kind.emptyIsSound) ||
                                   (d == Damage::Truncated && kind.file == "meta.txt");
                const int expected = sound ? 0 : kind.warnings;
                EXPECT_EQ(warnings.count(kind.file), expected) << warnings.text();
                // A damaged track is told once, not entry by entry.
                EXPECT_LE(warnings.count("is neither active nor inactive"), 4) << warnings.text();
            }

            // What was not damaged is there.
            EXPECT_GE(shot.skeletons.size(), truth.actors.size() - (kind.actor == Actor::Missing ? 1 : 0));
            const size_t cameras = size_t(truth.options.cameras) - (kind.file == "stream00.avi" ? 1 : 0);
            EXPECT_GE(shot.cameras.size(), cameras);
            const ShotActor* opened = nullptr;
            for (const auto& entry : shot.skeletons) {
                auto name = entry.second.meta.find("Name");
                if (name != entry.second.meta.end() && name->second == actorName) opened = &entry.second;
            }
            if (kind.actor == Actor::NoMesh || kind.actor == Actor::Unaffected) {
                if (!opened || !opened->skeleton) {
                    ADD_FAILURE() << actorName << " did not open";
                } else {
                    std::shared_ptr<DataBuffer> poses =
                        opened->skeletonData->getBuffer(opened->skeletonData->findTrack("poses"));
                    EXPECT_TRUE(poses && poses->size() == truth.options.frames) << "the motion is not there";
                    const bool withMesh = opened->character && opened->character->baseMesh &&
                                          !opened->character->baseMesh->vertices.empty();
                    EXPECT_EQ(withMesh, kind.actor == Actor::Unaffected);
                }
            }
            // An edit and a save keep every file of the actor. The edit changes
            // the annotations: a damaged annotations.txt is written anew and kept
            // beside as it was.
            shot.addAnnotation(7, "edited", 2, {1, 1, 1});
            const bool editedDamaged = kind.file == "annotations.txt" && d != Damage::Empty;
            {
                LogCapture warnings(LOG_WARNING);
                EXPECT_TRUE(shot.write(dir)) << "the save failed";
                // A file the open read only in part is left as it was, and the
                // save says so once.
                const bool partlyRead = kind.file == "camera.calib" || d == Damage::Overwritten ||
                                        (kind.file == actor + ".meta" && d == Damage::Truncated);
                if (partlyRead) EXPECT_EQ(warnings.count(kind.file), 1) << warnings.text();
                else EXPECT_LE(warnings.count(kind.file), 1) << warnings.text();
                EXPECT_EQ(warnings.count(kind.file + ".damaged"), editedDamaged ? 1 : 0) << warnings.text();
            }
            // The save wrote only what it read whole: the damaged file is as it
            // was (the shot's own meta.txt and the edited annotations aside).
            if (kind.file != "meta.txt" && kind.file != "annotations.txt") {
                EXPECT_TRUE(readAll(dir + "/" + kind.file) == bytes) << kind.file << " was rewritten by the save";
            }
            EXPECT_EQ(QFile::exists(QString::fromStdString(dir + "/" + kind.file + ".damaged")), editedDamaged);
            if (editedDamaged) {
                EXPECT_TRUE(readAll(dir + "/" + kind.file + ".damaged") == bytes);
            }
            const std::map<std::string, std::string> after = snapshot(dir, actor + ".");
            for (const auto& file : before) {
                auto now = after.find(file.first);
                if (now == after.end()) {
                    ADD_FAILURE() << file.first << " was removed by the save";
                    continue;
                }
                // What the open could not read whole stays as it is on disk;
                // everything else comes out as it was.
                EXPECT_TRUE(now->second == file.second) << file.first << " changed with the save";
            }
            ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        }
    }
}

// A file the open read only in part whose data the user then changed: the save
// writes the changed data, which is the user's, and keeps the damaged file as it
// was beside it, named in a warning, so that what the open could not read is not
// thrown away. The next open reads the new file whole.
TEST(ShotDamagedFiles, AChangedPartlyReadFileKeepsTheDamagedOneBesideIt) {
    QTemporaryDir tmp;
    const std::string origin = tmp.path().toStdString() + "/origin";
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.frames = 20;
    ASSERT_TRUE(makeFixtureShot(origin, resourceDir(), truth, error, options)) << error;
    const std::string actor = truth.actors.front().file;
    const std::string actorName = truth.actors.front().name;

    // By its file: a cut .meta may have lost the actor's name.
    auto actorOf = [&](Shot& shot) -> ShotActor* {
        for (auto& entry : shot.skeletons) {
            auto file = entry.second.meta.find("Filename");
            const std::string suffix = "/" + actor + ".skel";
            if (file != entry.second.meta.end() && file->second.size() > suffix.size() &&
                file->second.compare(file->second.size() - suffix.size(), suffix.size(), suffix) == 0)
                return &entry.second;
        }
        return nullptr;
    };
    struct Case {
        std::string file;
        Damage damage;
        std::function<bool(Shot&)> edit; // false: the edit could not be made
        int first = -1, last = -1;       // the frames saved
    };
    const std::vector<Case> cases = {
        {"camera.calib", Damage::Garbage,
         [](Shot& shot) {
             if (shot.cameras.empty() || !shot.cameras[0]) return false;
             Camera record = *shot.cameras[0]->getCamera(-1);
             CamMat3 K, R;
             CamVec3 t;
             record.getParameters(K, R, t);
             K(0, 0) *= 1.25f;
             K(1, 1) *= 1.25f;
             record.setParameters(K, R, t);
             shot.cameras[0]->setCalibration(record, false, true);
             return true;
         }},
        {actor + ".motion", Damage::Overwritten,
         [&](Shot& shot) {
             ShotActor* a = actorOf(shot);
             if (!a) return false;
             std::shared_ptr<DataBuffer> poses = a->skeletonData->getBuffer(a->skeletonData->findTrack("poses"));
             return poses && poses->removeFrame(poses->getFrameOffset() + 1);
         }},
        {"forcePlate.data", Damage::Overwritten,
         [](Shot& shot) {
             std::shared_ptr<DataBuffer> track = shot.forcePlateTrack.getBuffer(0);
             return track && track->removeFrame(track->getFrameOffset() + 1);
         }},
        {actor + ".meta", Damage::Truncated,
         [&](Shot& shot) {
             ShotActor* a = actorOf(shot);
             if (!a) return false;
             a->meta["Color"] = "0.25,0.5,0.75";
             return true;
         }},
        // No edit, but a save of part of the frames (as a recut writes): that
        // changes the file too.
        {actor + ".motion", Damage::Overwritten, [](Shot&) { return true; }, 2, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + damageName(c.damage) + " frames " + std::to_string(c.first) + ".." +
                     std::to_string(c.last));
        const std::string dir = tmp.path().toStdString() + "/case";
        QDir(QString::fromStdString(dir)).removeRecursively();
        copyFiles(origin, dir);
        const std::string bytes = damaged(readAll(origin + "/" + c.file), c.damage);
        ASSERT_FALSE(bytes.empty());
        writeBytes(dir + "/" + c.file, bytes);

        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        {
            Shot shot;
            ASSERT_TRUE(shot.metaData(dir, ~shotid_t(0), false, false));
            ASSERT_TRUE(c.edit(shot)) << "the edit could not be made";
            LogCapture warnings(LOG_WARNING);
            EXPECT_TRUE(shot.write(dir, c.first, c.last)) << warnings.text();
            // One warning names the file written anew and where the damaged one went.
            EXPECT_EQ(warnings.count(dir + "/" + c.file + ".damaged"), 1) << warnings.text();
        }
        EXPECT_TRUE(readAll(dir + "/" + c.file + ".damaged") == bytes) << "the damaged file is not kept as it was";
        EXPECT_FALSE(readAll(dir + "/" + c.file) == bytes) << "the changed data was not written";

        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        Shot reopened;
        LogCapture warnings(LOG_WARNING);
        ASSERT_TRUE(reopened.metaData(dir, ~shotid_t(0), false, false));
        EXPECT_EQ(warnings.count(c.file), 0) << warnings.text();
        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    }
}
