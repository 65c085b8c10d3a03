// A save writes only the files whose data changed: an unchanged file stays
// byte for byte as the open found it (the demo's camera.calib, which the
// calibration writer would write back with its numbers rounded, included), and
// a file damaged in place (a pose of a motion file, a line of annotations.txt)
// is named when the shot opens and stays as it is until its data is edited;
// then the damaged original is kept beside it.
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
#include "core/buffer/PoseBuffer.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "testpaths.h"

namespace {

std::string unchangedResourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void putBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every regular file of a folder, by name, with its bytes.
std::map<std::string, std::string> filesOf(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const QString& n : QDir(QString::fromStdString(dir)).entryList(QDir::Files))
        files[n.toStdString()] = bytesOf(dir + "/" + n.toStdString());
    return files;
}

void copyFolder(const std::string& from, const std::string& to) {
    QDir(QString::fromStdString(to)).removeRecursively();
    QDir().mkpath(QString::fromStdString(to));
    for (const auto& f : filesOf(from)) putBytes(to + "/" + f.first, f.second);
}

uint64_t u64At(const std::string& bytes, size_t at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | uint8_t(bytes[at + size_t(k)]);
    return v;
}

// The file offsets of the blobs of the first track's entries in a data-track
// file, found from the format alone: an active entry is the flag 1, the
// blob's length and the blob, and the next entry follows with the same length.
std::vector<std::pair<size_t, size_t>> poseBlobs(const std::string& bytes) {
    std::vector<std::pair<size_t, size_t>> blobs;
    for (size_t p = 0; p + 16 <= bytes.size(); ++p) {
        if (u64At(bytes, p) != 1) continue;
        const uint64_t length = u64At(bytes, p + 8);
        if (length < 100 || length > (1u << 16)) continue;
        const size_t next = p + 16 + size_t(length);
        if (next + 16 > bytes.size() || u64At(bytes, next) != 1 || u64At(bytes, next + 8) != length) continue;
        blobs.push_back({p + 16, size_t(length)});
        p = next - 1;
    }
    return blobs;
}

// The differences between two snapshots, meta.txt left out (its own writer
// changes the rating): files changed, gone or new.
std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
    std::string text;
    for (const auto& f : before) {
        if (f.first == "meta.txt") continue;
        auto a = after.find(f.first);
        if (a == after.end()) text += f.first + " is gone; ";
        else if (a->second != f.second) text += f.first + " changed; ";
    }
    for (const auto& f : after)
        if (!before.count(f.first)) text += f.first + " is new; ";
    return text;
}

// Opens the shot as the shot list does and rates it: the save that follows has
// nothing else to write.
void openRateAndSave(const std::string& dir, shotid_t id, std::string* warnings = nullptr) {
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    registry.erase(id);
    registry.readFile(id, dir + "/meta.txt");
    Shot shot;
    LogCapture log(LOG_WARNING);
    ASSERT_TRUE(shot.metaData(dir, id, false, true));
    registry.setValue(id, "Stars", "5");
    shot.needsSaving = true;
    EXPECT_TRUE(shot.write("")) << log.text();
    EXPECT_FALSE(shot.needsSaving);
    if (warnings) *warnings = log.text();
    registry.erase(id);
}

} // namespace

// A rating and a save leave every file of the shot as it was: the fixture's
// and the demo project's (whose camera.calib the writer would write back with
// its numbers rounded, 4949.7476 as 4949.7480). Without the rating the same.
TEST(ShotUnchangedFiles, ASaveWithoutEditsLeavesEveryFileByteForByte) {
    QTemporaryDir tmp;
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.frames = 12;
    ASSERT_TRUE(makeFixtureShot(tmp.path().toStdString() + "/fixture", unchangedResourceDir(), truth, error, options))
        << error;

    std::vector<std::pair<std::string, std::string>> shots = {{"fixture", truth.directory}};
    const std::string tool = orvanti_test::binaryDir() + "/../tools/orvanti_make_demo_project";
    const std::string character = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive.skel";
    const std::string demo = tmp.path().toStdString() + "/demo";
    const std::string cmd = "'" + tool + "' --output='" + demo + "' --character='" + character +
                            "' --width=320 --height=180 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) shots.push_back({"demo walk", demo + "/walk"});
    else if (orvanti_test::underCI()) ADD_FAILURE() << "the demo project generator " << tool << " failed";
    else std::cout << "[ SKIPPED  ] the demo project generator " << tool << " failed; only the fixture is saved\n";

    shotid_t id = (shotid_t(0x5A1E) << 32) | 1;
    for (const auto& s : shots) {
        SCOPED_TRACE(s.first);
        const std::map<std::string, std::string> before = filesOf(s.second);
        ASSERT_TRUE(before.count("camera.calib"));
        openRateAndSave(s.second, ++id);
        EXPECT_EQ(differences(before, filesOf(s.second)), "");
        // A second save of a shot opened anew: still nothing.
        openRateAndSave(s.second, ++id);
        EXPECT_EQ(differences(before, filesOf(s.second)), "");
    }
}

// A pose overwritten in place (its values or its header, not an entry's flag)
// and an annotation line with a NUL byte in its text: each is named in a
// warning when the shot opens; a rating and a save leave the file as it is,
// without a ".damaged" copy; an edit of its data and a save write it anew and
// keep the damaged file beside it as it was.
TEST(ShotUnchangedFiles, APoseOrAnnotationDamagedInPlaceStaysUntilItsDataIsEdited) {
    QTemporaryDir tmp;
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.frames = 20;
    const std::string origin = tmp.path().toStdString() + "/origin";
    ASSERT_TRUE(makeFixtureShot(origin, unchangedResourceDir(), truth, error, options)) << error;
    const std::string motion = truth.actors.front().file + ".motion";

    auto actorOf = [&](Shot& shot) -> ShotActor* {
        for (auto& entry : shot.skeletons) {
            auto name = entry.second.meta.find("Name");
            if (name != entry.second.meta.end() && name->second == truth.actors.front().name) return &entry.second;
        }
        return nullptr;
    };
    // 64 bytes of a pose in the middle of the motion, written over with noise.
    auto overwritePose = [](std::string bytes, size_t offsetInBlob) {
        const auto blobs = poseBlobs(bytes);
        if (blobs.size() < 10) return std::string();
        const auto& blob = blobs[7];
        if (offsetInBlob + 64 > blob.second) return std::string();
        std::mt19937 random(92);
        for (size_t k = 0; k < 64; ++k) bytes[blob.first + offsetInBlob + k] = char(random() & 0xff);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string file;
        std::function<std::string(const std::string&)> damage;
        std::function<bool(Shot&)> edit;
    };
    const std::vector<Case> cases = {
        {"pose values", motion, [&](const std::string& b) { return overwritePose(b, 60); },
         [&](Shot& shot) {
             ShotActor* a = actorOf(shot);
             if (!a) return false;
             std::shared_ptr<DataBuffer> poses = a->skeletonData->getBuffer(a->skeletonData->findTrack("poses"));
             return poses && poses->removeFrame(poses->getFrameOffset() + 2);
         }},
        {"pose header", motion, [&](const std::string& b) { return overwritePose(b, 0); },
         [&](Shot& shot) {
             ShotActor* a = actorOf(shot);
             if (!a) return false;
             std::shared_ptr<DataBuffer> poses = a->skeletonData->getBuffer(a->skeletonData->findTrack("poses"));
             return poses && poses->removeFrame(poses->getFrameOffset() + 2);
         }},
        {"annotation line", "annotations.txt",
         [](const std::string& b) {
             // "second" of a line's text becomes "sec\0ond".
             std::string bytes = b;
             const size_t tab = bytes.find('\t');
             if (tab == std::string::npos) return std::string();
             bytes.insert(tab + 1, std::string("sec\0ond ", 8));
             return bytes;
         },
         [](Shot& shot) {
             shot.addAnnotation(4, "Added", 2, {1, 1, 1});
             return true;
         }},
    };
    shotid_t id = (shotid_t(0x5A1F) << 32) | 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp.path().toStdString() + "/case";
        copyFolder(origin, dir);
        const std::string damaged = c.damage(bytesOf(origin + "/" + c.file));
        ASSERT_FALSE(damaged.empty()) << "the damage could not be made";
        putBytes(dir + "/" + c.file, damaged);
        const std::map<std::string, std::string> before = filesOf(dir);

        std::string warnings;
        openRateAndSave(dir, ++id, &warnings);
        EXPECT_NE(warnings.find("Shot: " + dir + "/" + c.file + " is damaged"), std::string::npos) << warnings;
        EXPECT_EQ(differences(before, filesOf(dir)), "");

        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        registry.erase(++id);
        registry.readFile(id, dir + "/meta.txt");
        {
            Shot shot;
            ASSERT_TRUE(shot.metaData(dir, id, false, true));
            ASSERT_TRUE(c.edit(shot)) << "the edit could not be made";
            shot.needsSaving = true;
            LogCapture log(LOG_WARNING);
            EXPECT_TRUE(shot.write("")) << log.text();
            EXPECT_EQ(log.count(dir + "/" + c.file + ".damaged"), 1) << log.text();
        }
        registry.erase(id);
        EXPECT_TRUE(bytesOf(dir + "/" + c.file + ".damaged") == damaged) << "the damaged file is not kept as it was";
        EXPECT_FALSE(bytesOf(dir + "/" + c.file) == damaged) << "the edit was not written";
    }
}
