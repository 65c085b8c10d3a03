/*
 * Lays out day, session and take folders below an existing root, gives each take an empty
 * calibration and then either a short AVI stream or a meta.txt, and ends with two Vicon takes in a
 * folder of their own. The helpers return false with a message in error, and makeGeneratedProject
 * stops at the first failure, leaving on disk what was written so far. One take counter running
 * through the whole project decides which takes get a stream or actors, and the random generator
 * starts from a fixed seed, so repeated runs give the same stars and ids.
 */
#include "GeneratedProject.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "core/image/ImageBuffer.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoWriter.h"

namespace {

// Makes one level only, so callers must go from the outer folder inwards. A path that exists
// already counts as success, which lets a project be written over an earlier one.
bool makeDir(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
}

// An empty text still creates the file. The one check after the write also catches a failed open,
// because writing to an unopened stream sets its fail state.
bool writeText(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool writeAvi(const std::string& path, int frames, std::string& error) {
    VideoWriterMJPEG writer(path, Rational{25, 1});
    if (!writer.isOpen()) {
        error = "cannot write " + path;
        return false;
    }
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (int f = 0; f < frames; ++f) {
        // The pattern shifts by 13 per frame, so neighbouring frames differ: byte 10 is 70 in
        // frame 0 and 70 + 26 = 96 in frame 2. The timestamps step by 40000 microseconds, one
        // frame at 25/1.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i * 7 + size_t(f) * 13) & 0xff);
        auto image = ImageBuffer::createFromImageData(16, 16, rgb.data(), false, int64_t(f) * 40000,
                                                      videoframe_t{0, f}, FULL, false);
        if (!writer.writeImage(image)) {
            error = "writing a frame of " + path + " failed";
            return false;
        }
    }
    if (!writer.close(frames)) {
        error = "finishing " + path + " failed";
        return false;
    }
    return true;
}

} // namespace

bool makeGeneratedProject(const std::string& root, const GeneratedProjectOptions& o, GeneratedProject& project,
                          std::string& error) {
    project = GeneratedProject();
    project.root = root;
    std::mt19937 random(12345);
    int take = 0;
    char name[64];
    for (int d = 1; d <= o.days; ++d) {
        std::snprintf(name, sizeof name, "/Day_%02d", d);
        const std::string day = root + name;
        if (!makeDir(day, error)) return false;
        project.folders.push_back(day);
        for (int s = 1; s <= o.sessionsPerDay; ++s) {
            std::snprintf(name, sizeof name, "/Session_%02d", s);
            const std::string session = day + name;
            if (!makeDir(session, error)) return false;
            project.folders.push_back(session);
            // The take counter advances in the loop header, so the continue after an AVI take
            // cannot skip it. It is not reset per session, while t, which names the folder, is.
            for (int t = 1; t <= o.takesPerSession; ++t, ++take) {
                std::snprintf(name, sizeof name, "/Take_%03d", t);
                const std::string shot = session + name;
                if (!makeDir(shot, error) || !writeText(shot + "/camera.calib", "", error)) return false;
                project.shots.push_back(shot);
                // Picks the last take of each group: with aviEvery 500 and the default 2000 takes
                // these are 499, 999, 1499 and 1999. Testing for 0 first avoids a division by
                // zero.
                if (o.aviEvery > 0 && take % o.aviEvery == o.aviEvery - 1) {
                    if (!writeAvi(shot + "/stream00.avi", o.aviFrames, error)) return false;
                    project.aviShots.push_back(shot);
                    continue;
                }
                std::map<std::string, std::string> meta;
                std::snprintf(name, sizeof name, "Take %d of session %d", t, s);
                meta["Name"] = name;
                meta["Stars"] = std::to_string(1 + random() % 5);
                // Setting the lowest bit of both 32-bit halves keeps either from being zero, so
                // the id has at least nine hex digits.
                std::snprintf(name, sizeof name, "%llx",
                              (unsigned long long)(((uint64_t(random()) | 1) << 32) | (random() | 1)));
                meta["Uid"] = name;
                // Lengths run from 100 to 499 frames and repeat every 400 takes; take 450 gets
                // 150.
                meta["DurationInFrames"] = std::to_string(100 + take % 400);
                meta["Framerate"] = "50/1";
                meta["Comment"] = take % 3 == 0 ? "good" : "";
                if (o.actorsEvery > 0 && take % o.actorsEvery == 0) {
                    for (const char* actor : {"actor1", "actor2"}) {
                        if (!writeText(shot + "/" + actor + ".skel", "", error)) return false;
                        std::map<std::string, std::string> actorMeta{
                            {"Name", std::string(actor) == "actor1" ? "Alice" : "Bob"}};
                        if (!FileSystemDatabase::writeMetaDataFile(shot + "/" + actor + ".meta", actorMeta, false)) {
                            error = "cannot write an actor file in " + shot;
                            return false;
                        }
                    }
                }
                if (!FileSystemDatabase::writeMetaData(shot, meta, false)) {
                    error = "cannot write " + shot + "/meta.txt";
                    return false;
                }
            }
        }
    }
    // A Vicon take: only its calibration and system files beside each other.
    const std::string vicon = root + "/Vicon";
    if (!makeDir(vicon, error)) return false;
    project.folders.push_back(vicon);
    if (!writeText(vicon + "/Calibrated.xcp", "<Calibration/>\n", error)) return false;
    // Both Vicon takes share one folder, so each is listed by its path without the extension
    // instead of by a directory.
    project.shots.push_back(vicon + "/Calibrated");
    if (!writeText(vicon + "/Captured.xcp", "<Calibration/>\n", error)) return false;
    if (!writeText(vicon + "/Captured.system",
                   "<?xml version=\"1.0\"?>\n<ParamStore><ParamDefinitionList><ParamListGroup><ParamList>\n"
                   "<Param name=\"MeasuredFrameRate\" value=\"100\"/>\n<Param name=\"FramesCaptured\" "
                   "value=\"1500\"/>\n</ParamList></ParamListGroup></ParamDefinitionList></ParamStore>\n",
                   error))
        return false;
    project.shots.push_back(vicon + "/Captured");
    return true;
}
