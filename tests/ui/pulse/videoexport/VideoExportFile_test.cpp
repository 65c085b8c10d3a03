// The rendered video export's files as another process leaves them: exports
// killed after a few frames (each in a forked child that writes its frames
// through the export's own file), then the next start of the panel or the
// next export; and two processes exporting one video name at the same time,
// frame by frame in turn. ffprobe and ffmpeg read what is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../shotmanagement/ShotListTestSupport.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include <QString>

#include "common/settings/UiSettings.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/Rational.h"
#include "testpaths.h"
#include "support/FaultInjection.h"
#include "ui/pulse/FillingFaults.h"
#include "videoexport/VideoExportFile.h"

namespace fs = std::filesystem;
using namespace shot_test;
namespace faults = orvanti_test::faults;

namespace {

constexpr int kWidth = 96, kHeight = 64;

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

int probedFrames(const std::string& path) {
    const std::string out = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" + path + "' 2>&1");
    try {
        return std::stoi(out);
    } catch (...) {
        return -1;
    }
}

std::string decodeErrors(const std::string& path) {
    return run("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
}

std::shared_ptr<ImageBuffer> frameImage(int seed, int frame) {
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (size_t p = 0; p < rgb.size(); ++p) rgb[p] = uint8_t(p * 5 + size_t(frame) * 11 + size_t(seed) * 97);
    return ImageBuffer::createFromImageData(uint32_t(kWidth), uint32_t(kHeight), rgb.data(), true, 0, videoframe_t(),
                                            FULL, false);
}

// The names in folder, sorted.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool isPart(const std::string& name) { return name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0; }

// A process that exports one video through the export's file, a frame per
// byte 'f' on its control pipe, finishing at 'e'; it answers every step with
// a byte: 'o' open (or 'x'), 'k' frame written, 'd' finished (or 'x').
struct ExportProcess {
    pid_t pid = -1;
    int control = -1, answers = -1;

    void start(const std::string& target, int seed) {
        int down[2], up[2];
        ASSERT_EQ(::pipe(down), 0);
        ASSERT_EQ(::pipe(up), 0);
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            char step = 0;
            VideoExportFile file(target, Rational{25, 1}, 85);
            step = file.openFailure().empty() ? 'o' : 'x';
            if (::write(up[1], &step, 1) != 1 || step == 'x') ::_exit(1);
            int frame = 0;
            while (::read(down[0], &step, 1) == 1) {
                if (step == 'f') {
                    step = file.writeImage(frameImage(seed, frame++)) ? 'k' : 'x';
                } else {
                    std::string reason;
                    step = file.finish(reason) ? 'd' : 'x';
                }
                if (::write(up[1], &step, 1) != 1) break;
                if (step != 'k') break;
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        control = down[1];
        answers = up[0];
        EXPECT_EQ(answer(), 'o');
    }
    char answer() {
        char c = 0;
        return ::read(answers, &c, 1) == 1 ? c : '?';
    }
    char send(char c) {
        if (::write(control, &c, 1) != 1) return '?';
        return answer();
    }
    void end() {
        if (control >= 0) ::close(control);
        if (answers >= 0) ::close(answers);
        control = answers = -1;
        if (pid > 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        pid = -1;
    }
    ~ExportProcess() {
        if (pid > 0) ::kill(pid, SIGKILL);
        end();
    }
};

class VideoExportFileTest : public ShotManagementTest {};

// 20 exports killed at write 1, 4, 7 ... 58 into their part file (the
// header, a frame's chunk head without its data, a frame whole, over the
// first frames of 40): each leaves its part file (and never the video under
// its own name); the next start of the panel (even rounds) or the next export
// into the folder (odd rounds) removes it, and that export's video is whole.
TEST_F(VideoExportFileTest, KilledExportsLeaveNoPartAfterTheNextStartOrExport) {
    ORVANTI_REQUIRE_PROGRAMS("ffmpeg ffprobe");
    const std::string out = mkdir("exports");
    const std::string target = out + "/video_1.avi";
    UiSettings::instance().setString("directories/export", QString::fromStdString(out + "/video_%[camera].avi"));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(target);
        const long write = 1 + 3 * round; // every frame takes at least two writes
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            faults::watch(out, faults::Write);
            faults::beforeCall(write, [](const faults::Call&) { ::kill(::getpid(), SIGKILL); });
            VideoExportFile file(target, Rational{25, 1}, 85);
            for (int f = 0; f < 40; ++f) file.writeImage(frameImage(round, f));
            ::_exit(3); // not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        std::vector<std::string> left = names(out);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(isPart(left[0])) << left[0];
        EXPECT_FALSE(fs::exists(target));

        if (round % 2 == 0) {
            makePanel("");
            panel.reset();
            EXPECT_EQ(names(out), std::vector<std::string>()) << "left after the next start";
        } else {
            VideoExportFile next(target, Rational{25, 1}, 85);
            ASSERT_EQ(next.openFailure(), "");
            for (int f = 0; f < 5; ++f) ASSERT_TRUE(next.writeImage(frameImage(100, f)));
            std::string reason;
            ASSERT_TRUE(next.finish(reason)) << reason;
            EXPECT_EQ(names(out), std::vector<std::string>{"video_1.avi"}) << "left after the next export";
            EXPECT_EQ(probedFrames(target), 5);
            EXPECT_EQ(decodeErrors(target), "");
        }
    }
}

// Two copies of the program exporting video_1.avi at once, a frame each in
// turn: neither writes into the other's file, the part files carry their
// writers, and each export ends with a video whose every frame decodes.
TEST_F(VideoExportFileTest, TwoOverlappingExportsEachEndWithAWholeVideo) {
    ORVANTI_REQUIRE_PROGRAMS("ffmpeg ffprobe");
    const std::string out = mkdir("exports");
    const std::string target = out + "/video_1.avi";
    ExportProcess a, b;
    a.start(target, 1);
    if (HasFatalFailure()) return;
    b.start(target, 2);
    if (HasFatalFailure()) return;
    std::vector<std::string> parts = names(out);
    EXPECT_EQ(parts.size(), 2u) << "the two exports share one file";
    for (const std::string& p : parts) EXPECT_TRUE(isPart(p)) << p;

    for (int f = 0; f < 30; ++f) {
        ASSERT_EQ(a.send('f'), 'k') << "frame " << f;
        ASSERT_EQ(b.send('f'), 'k') << "frame " << f;
    }
    ASSERT_EQ(a.send('e'), 'd');
    a.end();
    EXPECT_EQ(probedFrames(target), 30);
    EXPECT_EQ(decodeErrors(target), "");

    for (int f = 30; f < 45; ++f) ASSERT_EQ(b.send('f'), 'k') << "frame " << f;
    ASSERT_EQ(b.send('e'), 'd');
    b.end();
    EXPECT_EQ(probedFrames(target), 45);
    EXPECT_EQ(decodeErrors(target), "");
    EXPECT_EQ(names(out), std::vector<std::string>{"video_1.avi"});
}


std::map<std::string, std::string> folderFiles(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out[e.path().filename().string()] = bytes.str();
    }
    return out;
}

namespace faults = orvanti_test::faults;

// One camera's video of ten frames written as the export task writes it, over
// an older video of the same name, on a disk that fills up at every point:
// from the Nth create, write or sync in the folder on, each is refused with
// ENOSPC, for every N; then EIO, EACCES, EROFS and EDQUOT from the first
// write on and once at the commit (the part file's rename over the video).
// A refused export leaves the folder byte for byte as it was (the older video
// whole, no part file) and its reason is the system's text, which the task's
// box shows ("The video ... could not be written: No space left on device.").
TEST_F(VideoExportFileTest, AVideoWhoseWriteTheSystemRefusesLeavesTheOldVideoAndSaysWhy) {
    const std::string folder = mkdir("videos");
    const std::string target = folder + "/take_01.avi";
    const std::string older = "the video of an earlier export";
    faults::Scope scope;
    const unsigned filling = faults::Create | faults::Write | faults::Sync;

    // The task's steps; the reason it would show, empty when the video is whole.
    auto exportVideo = [&](unsigned ops, long at, int error, bool sticky) {
        writeFile("videos/take_01.avi", older);
        faults::watch(folder, ops);
        if (at > 0) faults::failAt(at, error, sticky);
        std::string reason;
        {
            VideoExportFile file(target, Rational{25, 1}, 85);
            reason = file.openFailure();
            if (reason.empty()) {
                for (int f = 0; f < 10; ++f)
                    if (!file.writeImage(frameImage(1, f))) {
                        reason = file.writeFailure().empty() ? "a frame was refused" : file.writeFailure();
                        break;
                    }
                std::string finished;
                if (!file.finish(finished) && reason.empty()) reason = finished;
            }
        }
        faults::stop();
        return reason;
    };

    ASSERT_EQ(exportVideo(faults::All, 0, 0, false), "");
    const std::vector<faults::Call> calls = faults::log();
    std::vector<faults::Call> filled;
    long firstWrite = 0, renames = 0, commit = 0;
    for (const faults::Call& c : calls) {
        if (c.op & filling) filled.push_back(c);
        if (!firstWrite && c.op == faults::Write) firstWrite = long(filled.size());
        if (c.op == faults::Rename) {
            ++renames;
            if (c.path.find(" -> " + target) != std::string::npos) commit = renames;
        }
    }
    ASSERT_GT(firstWrite, 0);
    ASSERT_GT(commit, 0) << "the video is not put in place by a rename";
    if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) { EXPECT_EQ(probedFrames(target), 10); }
    const auto whole = folderFiles(folder);

    const std::vector<pulse_test::FillingFault> cases =
        pulse_test::fillingFaults(filling, filled, firstWrite, commit);
    std::map<std::string, std::string> old;
    old["take_01.avi"] = older;
    for (const pulse_test::FillingFault& c : cases) {
        SCOPED_TRACE(c.what + " with " + faults::errnoName(c.error));
        const std::string reason = exportVideo(c.ops, c.at, c.error, c.sticky);
        if (reason.empty()) {
            // Refused only after the video took its name.
            EXPECT_EQ(folderFiles(folder), whole);
        } else {
            EXPECT_EQ(reason, std::strerror(c.error));
            EXPECT_EQ(folderFiles(folder), old) << "the older video is not whole, or a part file is left";
        }
        if (HasFailure()) break;
    }
}

} // namespace
