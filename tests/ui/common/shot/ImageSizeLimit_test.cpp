// Images that claim a size their few bytes do not hold, read as a camera's
// image sequence, as an actor's texture and as a camera's background: each
// open is measured in a process of its own against the same open of a sound
// image, and names the file and the size it claims.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FixtureShot.h"
#include "core/image/ImageBombs.h"
#include "testpaths.h"

extern char** environ;

namespace {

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

struct OpenRun {
    int status = -1;
    long peakKb = 0;
    std::string out, log;
};

// orvanti_image_open in a process of its own; its peak resident size from the
// kernel's account of that child alone. A run whose memory grows past a few
// gigabytes is stopped by the sanitizer's limit rather than left to take the
// machine.
OpenRun runOpen(const std::string& what, const std::string& path, const std::string& scratch) {
    OpenRun run;
    const std::string program = orvanti_test::binaryDir() + "/orvanti_image_open";
    const std::string outFile = scratch + ".out", logFile = scratch + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":hard_rss_limit_mb=4000");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = {program, what, path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKb = usage.ru_maxrss;
    run.out = readAll(outFile);
    run.log = readAll(logFile);
    ::unlink(outFile.c_str());
    ::unlink(logFile.c_str());
    return run;
}

// A picture the decoder would fill: 28160 x 16129 RGB is 1.3 GB. The sound
// open beside it may differ by its own small image and noise.
constexpr long ALLOWED_EXTRA_KB = 300 * 1024;

} // namespace

TEST(ImageSizeLimit, AnImageThatClaimsAGigapixelIsRefusedFromItsHeaderInEveryOpen) {
    const std::string app = orvanti_test::binaryDir() + "/orvanti_image_open";
    ASSERT_EQ(::access(app.c_str(), X_OK), 0) << app << " is not built";
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString();
    const std::string origin = root + "/origin";
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.frames = 5;
    options.cameras = 1;
    ASSERT_TRUE(makeFixtureShot(origin, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error, options))
        << error;
    ASSERT_FALSE(truth.actors.empty());
    const std::string actor = truth.actors.front().file;
    ASSERT_TRUE(QFile::exists(QString::fromStdString(origin + "/" + actor + ".png")));
    ASSERT_TRUE(QFile::exists(QString::fromStdString(origin + "/background00.png")));

    const std::string jpegBomb = orvanti_test::reheadedJpeg(), pngBomb = orvanti_test::reheadedPng();
    ASSERT_FALSE(jpegBomb.empty());
    ASSERT_FALSE(pngBomb.empty());
    const std::string soundJpeg = orvanti_test::encodedImage(".jpg", 64, 48);
    const std::string soundPng = orvanti_test::encodedImage(".png", 64, 48);
    const std::string claim = std::to_string(orvanti_test::BOMB_WIDTH) + "x" + std::to_string(orvanti_test::BOMB_HEIGHT);

    enum class Place { Sequence, Character, Shot };
    struct Case {
        const char* name;
        Place place;
        std::string file;      // the image within the case's folder
        const std::string* bomb;
        const std::string* sound; // the same file sound; empty: the fixture's own
    };
    const Case cases[] = {
        {"JPEG sequence named .png", Place::Sequence, "img_0000.png", &jpegBomb, &soundJpeg},
        {"JPEG sequence named .jpeg", Place::Sequence, "img_0000.jpeg", &jpegBomb, &soundJpeg},
        {"PNG sequence", Place::Sequence, "img_0000.png", &pngBomb, &soundPng},
        {"JPEG frame of a sequence", Place::Sequence, "img_0001.png", &jpegBomb, &soundJpeg},
        {"JPEG texture named .png", Place::Character, actor + ".png", &jpegBomb, nullptr},
        {"PNG texture", Place::Character, actor + ".png", &pngBomb, nullptr},
        {"JPEG texture in the shot", Place::Shot, actor + ".png", &jpegBomb, nullptr},
        {"JPEG background", Place::Shot, "background00.png", &jpegBomb, nullptr},
        {"PNG occluder", Place::Shot, "occluder00.png", &pngBomb, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenRun runs[2];
        for (int bombed = 0; bombed < 2; ++bombed) {
            const std::string dir = root + "/case" + std::to_string(bombed);
            QDir(QString::fromStdString(dir)).removeRecursively();
            std::string what, target;
            if (c.place == Place::Sequence) {
                QDir().mkpath(QString::fromStdString(dir));
                const std::string ext = c.file.substr(c.file.find('.'));
                for (int k = 0; k < 3; ++k) writeBytes(dir + "/img_000" + std::to_string(k) + ext, *c.sound);
                what = "sequence";
                target = dir + "/img_%04d" + ext;
            } else {
                copyFiles(origin, dir);
                what = c.place == Place::Character ? "character" : "shot";
                target = c.place == Place::Character ? dir + "/" + actor + ".skel" : dir;
            }
            if (bombed) writeBytes(dir + "/" + c.file, *c.bomb);
            runs[bombed] = runOpen(what, target, root + "/run");
            // A run stopped by the memory limit (or anything else) fails here
            // and the cases go on.
            EXPECT_EQ(runs[bombed].status, 0) << (bombed ? "with" : "without") << " the image: "
                                              << runs[bombed].log.substr(0, 2000);
            if (bombed) {
                // The log names the file and the size it claims.
                const std::string path = dir + "/" + c.file;
                bool named = false;
                std::istringstream lines(runs[bombed].log);
                for (std::string line; std::getline(lines, line);)
                    if (line.find(path) != std::string::npos && line.find(claim) != std::string::npos) named = true;
                EXPECT_TRUE(named) << "no line names " << path << " and " << claim << ":\n"
                                   << runs[bombed].log.substr(0, 2000);
            }
        }
        EXPECT_LT(runs[1].peakKb - runs[0].peakKb, ALLOWED_EXTRA_KB)
            << "peak " << runs[1].peakKb / 1024 << " MB with the image, " << runs[0].peakKb / 1024 << " MB without";
        if (c.place == Place::Sequence) {
            // A sequence whose first image cannot be read is no camera; a
            // later frame that cannot be read is a frame without an image.
            const bool first = c.file.find("_0000.") != std::string::npos;
            EXPECT_NE(runs[0].out.find("decoded=3"), std::string::npos) << runs[0].out << runs[0].log;
            EXPECT_NE(runs[1].out.find(first ? "frames=0" : "decoded=2"), std::string::npos) << runs[1].out;
        }
    }
}
