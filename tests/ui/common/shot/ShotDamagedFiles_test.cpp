#include "common/shot/Shot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "FixtureShot.h"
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

enum class Damage { Garbage, Truncated, Empty, Utf16 };

const char* damageName(Damage d) {
    switch (d) {
    case Damage::Garbage: return "garbage";
    case Damage::Truncated: return "truncated";
    case Damage::Empty: return "empty";
    case Damage::Utf16: return "UTF-16";
    }
    return "";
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
    }
    return original;
}

} // namespace

// Every kind of file of a shot directory, damaged in every way that applies:
// the shot opens with what could be read, and one warning names the file.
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

    struct Kind {
        std::string file;
        bool text;
        bool emptyIsSound; // an empty file is what the writer leaves for "none"
        // The character loader names a skeleton file it cannot load, with the
        // reason; the shot then says it left the actor out: two lines.
        int warnings = 1;
    };
    const std::vector<Kind> kinds = {
        {"camera.calib", true, false},      {"meta.txt", true, false},
        {actor + ".skel", true, false, 2},     {actor + ".dofs", true, false},
        {actor + ".meta", true, false},     {actor + ".motion", false, false},
        {"annotations.txt", true, true},    {"forcePlate.data", false, false},
        {"adBoard.data", false, false},     {"imu.data", false, false},
        {"emg.data", false, false},         {"arTag.data", false, false},
        {"stream00.avi", false, false},     {"background00.png", false, false},
        {"noise00.png", false, false},      {"occluder00.png", false, false},
    };
    for (const Kind& kind : kinds) {
        const std::string original = readAll(origin + "/" + kind.file);
        ASSERT_FALSE(original.empty()) << kind.file << " is not in the fixture";
        for (Damage d : {Damage::Garbage, Damage::Truncated, Damage::Empty, Damage::Utf16}) {
            if (d == Damage::Utf16 && !kind.text) continue;
            SCOPED_TRACE(kind.file + " " + damageName(d));
            const std::string dir = tmp.path().toStdString() + "/case";
            QDir(QString::fromStdString(dir)).removeRecursively();
            copyFiles(origin, dir);
            writeBytes(dir + "/" + kind.file, damaged(original, d));

            ShotMetaDataRegistry::instance().erase(~shotid_t(0));
            Shot shot;
            LogCapture warnings(LOG_WARNING);
            ASSERT_TRUE(shot.metaData(dir, ~shotid_t(0), false, false)) << "the shot does not open";
            const int expected = d == Damage::Empty && kind.emptyIsSound ? 0 : kind.warnings;
            EXPECT_EQ(warnings.count(kind.file), expected) << warnings.text();

            // What was not damaged is there.
            const bool actorFile = kind.file.compare(0, actor.size() + 1, actor + ".") == 0;
            EXPECT_GE(shot.skeletons.size(), truth.actors.size() - (actorFile ? 1 : 0));
            const size_t cameras = size_t(truth.options.cameras) - (kind.file == "stream00.avi" ? 1 : 0);
            EXPECT_GE(shot.cameras.size(), cameras);
            ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        }
    }
}
