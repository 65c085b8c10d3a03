// The shot export driver on a shot built in memory: which files appear under
// which names for a table of settings, the failures it reports, and that an
// earlier export survives a failed one; the undistorted videos of a recorded
// shot as ffprobe reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "FixtureShot.h"
#include "common/chart/Chart.h"
#include "common/chart/DefaultCharts.h"
#include "common/shot/ExportLeftovers.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/LogCapture.h"
#include "io/fbx/WriteFBX.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoWriter.h"
#include "platform/TemporaryFiles.h"
#include "platform/fbx/FbxFormat.h"
#include "support/FaultInjection.h"
#include "testpaths.h"
#include "ui/common/shot/ShotExportTestUtil.h"

namespace {

using exporttest::Folder;
using exporttest::Settings;
namespace faults = orvanti_test::faults;

void fillPoses(DataTrack& data, const std::string& name, int dofs, int frames) {
    int index = data.findTrack(name);
    if (index < 0) index = data.addBufferTrack(BUFFER_TYPE_POSE, name, Rational{100, 1}, 0);
    for (int f = 0; f < frames; ++f) {
        std::vector<float> pose(size_t(dofs), 0.0f);
        pose[0] = float(f);
        pose[size_t(dofs) - 1] = 0.01f * float(f);
        std::unique_ptr<Buffer> b(new PoseBuffer(pose, int64_t(f) * 10000, 0));
        data.addBuffer(index, b);
    }
    data.consolidate(index, true);
}

// Two actors at 100 frames per second, bob replacing a kept "bob_original",
// filtered and raw tracks, no cameras.
struct ExportShot {
    Shot shot;
    ExportShot() {
        shot.shotId = 4242;
        shot.framerate = Rational{100, 1};
        for (const char* name : {"alice", "bob", "bob_original"}) {
            auto s = skeltest::makeHumanoid();
            s->name = name;
            const int id = shot.addSkeleton(s, std::vector<float>(size_t(s->getNumDofs()), 0.0f), ACTOR_MODE_PLAYBACK);
            ShotActor& a = shot.getActor(id);
            a.meta["Name"] = name;
            a.meta["Filename"] = std::string("actors/") + name + ".skel.txt";
            fillPoses(*a.skeletonData, "poses", s->getNumDofs(), 8);
            fillPoses(*a.skeletonData, "filteredPoses", s->getNumDofs(), 8);
        }
        shot.restoreOriginalSkeletons();
    }
};

TEST(ShotExport, OutputsFollowTheSettings) {
    struct Case {
        const char* what;
        std::function<void(Settings&)> set;
        bool withActors;
        std::set<std::string> files;
    } cases[] = {
        // A kept original copy is left out; every other actor counts as its replacement.
        {"defaults", [](Settings&) {}, true, {"alice.fbx", "bob.fbx"}},
        {"originals too",
         [](Settings& s) { s.setBool("recording/exportOriginal", true, false); },
         true,
         {"alice.fbx", "bob.fbx", "bob_original.fbx"}},
        {"one file for the shot",
         [](Settings& s) { s.setBool("recording/fbxPerActor", false, true); },
         true,
         {"motion.fbx"}},
        {"batch without actors",
         [](Settings& s) { s.setBool("recording/fbxPerActor", false, true); },
         false,
         {"motion.fbx"}},
        {"bvh and face table only",
         [](Settings& s) {
             s.setBool("recording/writeFBX", false, true);
             s.setBool("recording/writeBVH", true, false);
             s.setBool("recording/writeFaceCSV", true, false);
         },
         true,
         {"alice.bvh", "alice.face.csv", "bob.bvh", "bob.face.csv"}},
        {"chart mode 2 writes nothing",
         [](Settings& s) {
             s.setBool("recording/writeFBX", false, true);
             s.setBool("recording/writeChart", true, false);
             s.setInt("recording/chartExportMode", 2, 0);
         },
         true,
         {}},
        {"nothing enabled", [](Settings& s) { s.setBool("recording/writeFBX", false, true); }, true, {}},
    };
    for (const Case& c : cases) {
        ExportShot e;
        Folder out;
        Settings settings;
        c.set(settings);
        EXPECT_TRUE(e.shot.exportData(c.withActors, out.path, "")) << c.what;
        EXPECT_EQ(out.files(), c.files) << c.what;
    }
}

TEST(ShotExport, PrefixSubsamplingAndTheFaceTable) {
    ExportShot e;
    Folder out;
    Settings settings;
    settings.setBool("recording/writeFBX", false, true);
    settings.setBool("recording/writeBVH", true, false);
    settings.setBool("recording/writeFaceCSV", true, false);
    settings.setInt("recording/exportFramerateSubsampling", 1, 0);
    ASSERT_TRUE(e.shot.exportData(true, out.path, "take1_"));
    EXPECT_EQ(out.files(), (std::set<std::string>{"take1_alice.bvh", "take1_alice.face.csv", "take1_bob.bvh",
                                                  "take1_bob.face.csv"}));
    // Every second pose of 100 frames per second: 50 frames per second, 4 frames.
    const std::string bvh = out.read("take1_bob.bvh");
    EXPECT_NE(bvh.find("Frames: 4"), std::string::npos) << bvh.substr(bvh.find("MOTION"));
    EXPECT_NE(bvh.find("Frame Time: 0.02"), std::string::npos);
    const std::string face = out.read("take1_bob.face.csv");
    std::istringstream lines(face);
    std::string header, row;
    std::getline(lines, header);
    EXPECT_EQ(header.rfind("EyeBlinkLeft_bs,", 0), 0u);
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), 52);
    int rows = 0;
    while (std::getline(lines, row)) {
        ++rows;
        EXPECT_EQ(row.rfind("-1,-1,", 0), 0u) << "a skeleton without face joints: every column -1";
        EXPECT_EQ(row.back(), ',');
    }
    EXPECT_EQ(rows, 4);
}

TEST(ShotExport, FailuresAreReportedAndNothingIsLost) {
    {
        // The live shot writes nothing.
        Shot live;
        live.shotId = ~shotid_t(0);
        Folder out;
        const std::string target = out.path + "/never";
        EXPECT_FALSE(live.exportData(true, target, ""));
        EXPECT_TRUE(out.files().empty());
    }
    {
        // A folder that cannot be made.
        ExportShot e;
        Folder out;
        std::ofstream(out.path + "/plain") << "x";
        LogCapture log;
        EXPECT_FALSE(e.shot.exportData(true, out.path + "/plain/sub", ""));
        EXPECT_EQ(log.count("plain/sub"), 1) << log.text();
    }
    {
        // An output that cannot be written: the result is false, its warning
        // names the file, the earlier file stays and the other outputs are written.
        ExportShot e;
        Folder out;
        Settings settings;
        settings.setBool("recording/writeBVH", true, false);
        ASSERT_TRUE(e.shot.exportData(true, out.path, ""));
        const std::string before = out.read("bob.fbx");
        ASSERT_FALSE(before.empty());
        // A folder takes the place of the FBX file's temporary file as soon
        // as it is made (at its first write), which stops its rename as root too.
        faults::watch(out.path, faults::Write);
        bool inTheWay = false;
        faults::beforeEachCall([&inTheWay](const faults::Call& call) {
            if (inTheWay || call.path.find("bob.fbx.tmp") == std::string::npos) return;
            inTheWay = true;
            ::unlink(call.path.c_str());
            ::mkdir(call.path.c_str(), 0777);
            ::mkdir((call.path + "/in the way").c_str(), 0777);
        });
        ::unlink((out.path + "/bob.bvh").c_str());
        LogCapture log;
        EXPECT_FALSE(e.shot.exportData(true, out.path, ""));
        faults::stop();
        EXPECT_TRUE(inTheWay) << "the FBX file's temporary file was never written";
        EXPECT_EQ(log.count("could not write " + out.path + "/bob.fbx"), 1) << log.text();
        EXPECT_EQ(out.read("bob.fbx"), before);
        EXPECT_TRUE(out.files().count("bob.bvh"));
    }
}

// Exports into a folder of the user's killed while the FBX writer fills its
// temporary file (the process kills itself at the file's first write, or at
// the write or sync after it): the temporary file is left beside the last whole export, and
// the next export into the folder removes it and leaves only whole files.
TEST(ShotExport, ExportsKilledInAnExportFolderLeaveNothingAfterTheNextExport) {
    Folder out;
    {
        ExportShot e;
        ASSERT_TRUE(e.shot.exportData(true, out.path, ""));
    }
    const std::set<std::string> whole = out.files();
    ASSERT_EQ(whole, (std::set<std::string>{"alice.fbx", "bob.fbx"}));
    const std::string bob = out.read("bob.fbx");
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int chunks = round % 2;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Killed at the temporary file's first write (made, still empty)
            // or at the write or sync after it (a first piece in it).
            int writes = 0;
            const std::string victim = round < 3 ? "alice.fbx.tmp" : "bob.fbx.tmp";
            faults::watch(out.path, faults::Write | faults::Sync);
            faults::beforeEachCall([&writes, chunks, victim](const faults::Call& call) {
                if (call.path.find(victim) != std::string::npos && ++writes > chunks) ::kill(::getpid(), SIGKILL);
            });
            ExportShot e;
            e.shot.exportData(true, out.path, "");
            ::_exit(3); // not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        size_t left = 0;
        for (const std::string& name : out.files()) left += name.find(".fbx.tmp") != std::string::npos;
        ASSERT_EQ(left, 1u) << "the kill left no temporary file";

        ExportShot e;
        ASSERT_TRUE(e.shot.exportData(true, out.path, ""));
        EXPECT_EQ(out.files(), whole);
        EXPECT_EQ(out.read("bob.fbx"), bob);
    }
}

// Which names the clean-up of an export folder takes: only files of ours
// (a part or a temporary name of the current form) whose writer has ended;
// a writer that runs, this process, names of the earlier form, the old part
// name without a writer, other files and folders stay.
TEST(ShotExport, AnExportFoldersCleanUpTakesOnlyWhatEndedWritersLeft) {
    // A writer that has ended, and one that runs until its pipe closes.
    auto ownerOf = [](bool keepRunning, pid_t& pid, int& hold) {
        int marks[2], wait[2];
        EXPECT_EQ(::pipe(marks), 0);
        EXPECT_EQ(::pipe(wait), 0);
        pid = ::fork();
        if (pid == 0) {
            ::close(marks[0]);
            ::close(wait[1]);
            const std::string suffix = platform::temporarySuffix();
            if (::write(marks[1], suffix.data(), suffix.size()) != ssize_t(suffix.size())) ::_exit(1);
            ::close(marks[1]);
            char c;
            if (keepRunning) (void)!::read(wait[0], &c, 1);
            ::_exit(0);
        }
        ::close(marks[1]);
        ::close(wait[0]);
        std::string suffix;
        char buf[256];
        ssize_t n;
        while ((n = ::read(marks[0], buf, sizeof buf)) > 0) suffix.append(buf, size_t(n));
        ::close(marks[0]);
        hold = wait[1];
        if (!keepRunning) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        return suffix;
    };
    pid_t endedPid = 0, runningPid = 0;
    int endedHold = -1, runningHold = -1;
    const std::string ended = ownerOf(false, endedPid, endedHold);
    const std::string running = ownerOf(true, runningPid, runningHold);
    ASSERT_FALSE(ended.empty());
    ASSERT_FALSE(running.empty());
    Folder out;
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"video_1.avi" + ended + ".part", true},
        {"bob.fbx" + ended, true},
        {"frame_0001.png" + ended + ".part", true},
        {"video_2.avi" + running + ".part", false},
        {"alice.fbx" + running, false},
        {"video_3.avi" + platform::temporarySuffix() + ".part", false},
        {"video_4.avi.tmp" + std::to_string(endedPid) + "_3.part", false},
        {"video_1.avi.part", false},
        {"notes.txt", false},
    };
    for (const Case& c : cases) out.write(c.name, "x");
    ASSERT_EQ(::mkdir(out.file("folder" + ended).c_str(), 0777), 0);
    LogCapture log;
    EXPECT_EQ(removeAbandonedExportFiles(out.path), 3);
    for (const Case& c : cases) {
        EXPECT_EQ(out.files().count(c.name), c.removed ? 0u : 1u) << c.name;
        EXPECT_EQ(log.count(out.file(c.name)), c.removed ? 1 : 0) << log.text();
    }
    EXPECT_EQ(out.files().count("folder" + ended), 1u);
    ::close(runningHold);
    ::close(endedHold);
    int status = 0;
    ::waitpid(runningPid, &status, 0);
}

// The chart step builds each exported actor's chart through the chart model
// (the kept original included): a chart table each, and no warning that a
// chart model is missing.
TEST(ShotExport, TheChartStepWritesAChartForEveryExportedActor) {
    resetDefaultChartsForTesting();
    ExportShot e;
    Folder out;
    Settings settings;
    settings.setBool("recording/writeFBX", false, true);
    settings.setBool("recording/writeChart", true, false);
    settings.setBool("recording/exportOriginal", true, false);
    LogCapture log;
    EXPECT_TRUE(e.shot.exportData(true, out.path, ""));
    EXPECT_EQ(log.count("\"recording/writeChart\""), 0) << log.text();
    EXPECT_EQ(out.files(), (std::set<std::string>{"alice.chart.csv", "bob.chart.csv", "bob_original.chart.csv"}));
}

TEST(ShotExport, ToForwardAndSignedAxes) {
    struct Case {
        int forward, up;
        std::array<float, 9> m;
    } cases[] = {{5, 2, {1, 0, 0, 0, 1, 0, 0, 0, 1}}, {0, 4, {0, -1, 0, 0, 0, 1, -1, 0, 0}}};
    for (const Case& c : cases) EXPECT_EQ(toForwardMatrix(c.forward, c.up), c.m) << c.forward << " " << c.up;
    const int axes[6] = {1, -1, 2, -2, 3, -3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(signedAxisOfIndex(i), axes[i]);
}

// The standard output of a command, without its last line end.
std::string output(const std::string& command) {
    std::string out;
    exporttest::run(command, out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// One undistorted video per camera stream, numbered by the stream, with every
// frame of its camera, the program's name and version and the camera's texts
// in the file's INFO list, as ffprobe reads them.
TEST(ShotExport, UndistortedVideosCarryTheProgramAndTheCamera) {
    if (!haveTool("ffprobe")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no ffprobe";
    ScratchDir dir;
    FixtureShotOptions o;
    o.frames = 6;
    o.width = 160;
    o.height = 90;
    o.withActors = false;
    o.withDevices = false;
    o.withBackgrounds = false;
    FixtureShotTruth truth;
    std::string error;
    ASSERT_TRUE(makeFixtureShot(dir.file("shot"), orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error, o))
        << error;
    // The second camera's stream names its maker and model, as a recording does;
    // the serial numbers are the calibration's.
    {
        VideoWriterMJPEG writer(truth.directory + "/stream01.avi", o.frameRate);
        // The INFO list holding them is written with a software name only.
        writer.softwareName = "Recorder";
        writer.softwareVersion = "2";
        writer.cameraManufacturer = "Acme Optics";
        writer.cameraModel = "FC-2";
        writer.cameraSerial = "7001";
        std::vector<uint8_t> rgb(size_t(o.width) * size_t(o.height) * 3, 90);
        for (int f = 0; f < o.frames; ++f) {
            drawFrameCode(rgb.data(), o.width, o.height, f);
            ASSERT_TRUE(writer.writeImage(ImageBuffer::createFromImageData(uint32_t(o.width), uint32_t(o.height),
                                                                           rgb.data(), false, 0, videoframe_t{1, f},
                                                                           FULL, false)));
        }
        ASSERT_TRUE(writer.close(o.frames));
    }
    Shot shot;
    ASSERT_TRUE(shot.metaData(truth.directory, 4646, false, true));
    ASSERT_EQ(shot.ownedCameras.size(), 2u);
    const std::string out = dir.file("export");
    Settings settings;
    settings.setBool("recording/writeFBX", false, true);
    settings.setBool("recording/exportUndistortedVideos", true, false);
    ASSERT_TRUE(shot.exportData(true, out, "take_"));

    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE("camera " + std::to_string(c));
        const std::string video = out + "/take_undistorted0" + std::to_string(c) + ".avi";
        EXPECT_EQ(output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                         "stream=nb_read_frames,r_frame_rate,width,height -of csv=p=0 '" + video + "'"),
                  "160,90,50/1," + std::to_string(o.frames));
        const std::string tags = output("ffprobe -v error -show_entries format_tags -of json '" + video + "'");
        // The program's text, "1.0." and the build number: "Orvanti Viewer 1.0.267v".
        EXPECT_NE(tags.find("\"Orvanti Viewer 1.0.267v\""), std::string::npos) << tags;
        const std::string device = std::string("R=captureDevice,MN=") + (c == 1 ? "Acme Optics" : "") +
                                   ",MD=" + (c == 1 ? "FC-2" : "") + ",SN=" + truth.calibrations[size_t(c)].serialNumber;
        EXPECT_NE(tags.find(device), std::string::npos) << device << "\n" << tags;
    }
}

} // namespace
