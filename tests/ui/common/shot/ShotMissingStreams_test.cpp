#include "common/shot/Shot.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>

#include "FixtureShot.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/devices/ForcePlate.h"
#include "core/misc/SettingsAccess.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"
#include "io/video/VideoLoader.h"
#include "testpaths.h"

namespace {

std::string missingResourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

std::string slurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spitFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every regular file of a folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return files;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        files[name] = slurpFile(dir + "/" + name);
    }
    ::closedir(d);
    return files;
}

void restore(const std::map<std::string, std::string>& files, const std::string& dir) {
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    for (const auto& f : files) spitFile(dir + "/" + f.first, f.second);
}

// Sets a setting for the test and puts back what it was (read with the
// setting's own default, so that a setting never set stays as it reads).
struct MissingSettingGuard {
    std::string key;
    bool previous;
    MissingSettingGuard(const std::string& k, bool value, bool byDefault)
        : key(k), previous(settingBool(k, byDefault)) {
        setSettingBool(k, value);
    }
    ~MissingSettingGuard() { setSettingBool(key, previous); }
};

// The per-camera values written into the fixture's meta.txt: each camera its own.
const int64_t START_OFFSET[2] = {1000, 2000};
// SubFrame 0 moves a camera half a frame (10 ms at 50 fps) earlier, 1 half a frame later.
const int64_t SUB_FRAME_SHIFT[2] = {-10000, 10000};
const int CANVAS[2][4] = {{700, 400, 1, 2}, {800, 500, 3, 4}};

// What a camera recorded at place `place` of the fixture must carry.
void expectOwnCamera(Shot& shot, size_t index, int place, const FixtureShotTruth& truth) {
    SCOPED_TRACE("camera at place " + std::to_string(place));
    ASSERT_LT(index, shot.cameras.size());
    VideoLoader* camera = shot.cameras[index];
    EXPECT_EQ(shot.recordedCameraPlace(index), place);
    const Camera& expected = truth.calibrations[size_t(place)];
    const std::map<int32_t, Camera> records = camera->getCalibrations();
    ASSERT_FALSE(records.empty());
    const Camera& got = records.begin()->second;
    EXPECT_EQ(got.serialNumber, expected.serialNumber);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(got.getWorldToCamera().m[k], expected.getWorldToCamera().m[k], 1e-3f) << k;
    EXPECT_NEAR(got.getIntrinsics()(0, 0), expected.getIntrinsics()(0, 0), 1e-5f);
    EXPECT_EQ(camera->startTime(), START_OFFSET[place] + SUB_FRAME_SHIFT[place]);
    EXPECT_EQ(camera->canvasWidth, CANVAS[place][0]);
    EXPECT_EQ(camera->canvasHeight, CANVAS[place][1]);
    EXPECT_EQ(camera->canvasX, CANVAS[place][2]);
    EXPECT_EQ(camera->canvasY, CANVAS[place][3]);

    // The fixture's backgrounds carry 40 * place in their red channel and an
    // occluder block starting at x = 10 + 50 * place.
    std::shared_ptr<BackgroundModelBuffer> model;
    {
        VellimMutexLocker lock(shot.backgroundLock);
        if (index < shot.backgroundModelsDistorted.size()) model = shot.backgroundModelsDistorted[index];
    }
    ASSERT_TRUE(model) << "no background model";
    const cv::Mat background = model->getBackgroundImage();
    ASSERT_FALSE(background.empty());
    EXPECT_EQ(int(background.at<cv::Vec3b>(0, 0)[0]), 40 * place);
    const cv::Mat occluder = model->getOccluder();
    ASSERT_FALSE(occluder.empty());
    EXPECT_EQ(int(occluder.at<uint8_t>(30, 10 + 50 * place)), 255);
    EXPECT_EQ(int(occluder.at<uint8_t>(30, 10 + 50 * place - 1)), 0);
}

void expectOwnPlate(Shot& shot, const FixtureShotTruth& truth) {
    ASSERT_EQ(shot.forcePlates.size(), 1u);
    const ForcePlate* plate = shot.forcePlates[0];
    EXPECT_TRUE(plate->transformSet);
    EXPECT_NEAR(plate->coverThickness, 12.5f, 1e-4f);
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(plate->plateToWorld.m[k], truth.plate.getWorldToCamera().m[k], 1e-3f) << k;
}

// Opens the shot as the shot list does: the registry entry that the project
// scan read from meta.txt, then Shot::metaData with the shot's id.
std::shared_ptr<Shot> openAsTheShotListDoes(const std::string& dir, shotid_t id) {
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    registry.erase(id);
    registry.readFile(id, dir + "/meta.txt");
    registry.setValue(id, "Filename", dir);
    auto shot = std::make_shared<Shot>();
    EXPECT_TRUE(shot->metaData(dir, id, false, true));
    return shot;
}

} // namespace

// A shot whose camera stream is missing or empty opens without that camera;
// what follows keeps its own place, and a save puts back every file it did not
// change byte for byte, the left-out camera's calibration included.
TEST(ShotMissingStreams, TheRemainingCameraAndPlateKeepTheirPlacesAndASaveKeepsTheRest) {
    MissingSettingGuard images("recording/writeBackgroundImages", true, false);
    MissingSettingGuard subtraction("calibration/allowBackgroundSubtraction", true, true);
    ScratchDir scratch;
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.frames = 8;
    ASSERT_TRUE(makeFixtureShot(scratch.file("origin"), missingResourceDir(), truth, error, options)) << error;
    ASSERT_EQ(truth.calibrations.size(), 2u);
    ASSERT_EQ(truth.actors.size(), 2u);
    // Each camera its own timing and canvas.
    ShotMetaData meta = truth.meta;
    meta["StartOffset"] = "1000;2000;";
    meta["SubFrame"] = "0/1;1/1";
    meta["Canvas"] = "700x400@1,2;800x500@3,4;";
    ASSERT_TRUE(FileSystemDatabase::writeMetaData(truth.directory, meta, true));
    const std::map<std::string, std::string> origin = snapshot(truth.directory);
    ASSERT_TRUE(origin.count("stream00.avi") && origin.count("stream01.avi") && origin.count("camera.calib"));
    ASSERT_TRUE(origin.count("background01.png") && origin.count("forcePlate.data"));

    struct Case {
        const char* name;
        const char* stream; // the stream damaged, or none
        bool empty;         // emptied rather than removed
        int remainingPlace;
    };
    const Case cases[] = {
        {"intact", nullptr, false, -1},
        {"stream00 missing", "stream00.avi", false, 1},
        {"stream00 empty", "stream00.avi", true, 1},
        {"stream01 missing", "stream01.avi", false, 0},
    };
    shotid_t id = (shotid_t(0x5A17) << 32) | 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratch.file("case");
        restore(origin, dir);
        if (c.stream && c.empty) spitFile(dir + "/" + c.stream, "");
        else if (c.stream) std::remove((dir + "/" + c.stream).c_str());
        const std::map<std::string, std::string> before = snapshot(dir);

        {
            LogCapture warnings(LOG_WARNING);
            std::shared_ptr<Shot> shot = openAsTheShotListDoes(dir, ++id);
            if (!c.stream) {
                ASSERT_EQ(shot->cameras.size(), 2u);
                expectOwnCamera(*shot, 0, 0, truth);
                expectOwnCamera(*shot, 1, 1, truth);
            } else {
                ASSERT_EQ(shot->cameras.size(), 1u);
                expectOwnCamera(*shot, 0, c.remainingPlace, truth);
                const std::string leftOut = std::string(c.stream).substr(0, 8); // "streamNN"
                EXPECT_EQ(warnings.count(leftOut), 1) << warnings.text();
                if (!c.empty) {
                    EXPECT_EQ(warnings.count("CameraUids count (2) does not match streamXX.YYY file count (1)"), 1)
                        << warnings.text();
                    const std::string place = c.remainingPlace == 0 ? "camera 1" : "camera 0";
                    EXPECT_EQ(warnings.count(place), 1) << warnings.text();
                }
            }
            expectOwnPlate(*shot, truth);
            EXPECT_EQ(shot->skeletons.size(), 2u);

            // An edit, then a save as the save command does it.
            shot->addAnnotation(3, "Edited", 2, {1, 1, 1});
            shot->needsSaving = true;
            EXPECT_TRUE(shot->write(""));
            EXPECT_FALSE(shot->needsSaving);
            ShotMetaDataRegistry::instance().erase(id);
        }
        const std::map<std::string, std::string> after = snapshot(dir);
        for (const auto& f : before) {
            if (f.first == "meta.txt" || f.first == "annotations.txt") continue;
            auto a = after.find(f.first);
            ASSERT_TRUE(a != after.end()) << f.first << " is gone after the save";
            EXPECT_TRUE(a->second == f.second) << f.first << " changed in the save";
        }
        for (const auto& f : after) EXPECT_TRUE(before.count(f.first)) << f.first << " appeared in the save";
        EXPECT_NE(after.at("annotations.txt").find("Edited"), std::string::npos);

        // With the stream put back the shot opens as it was recorded.
        if (c.stream) {
            spitFile(dir + "/" + c.stream, origin.at(c.stream));
            std::shared_ptr<Shot> shot = openAsTheShotListDoes(dir, ++id);
            ASSERT_EQ(shot->cameras.size(), 2u);
            expectOwnCamera(*shot, 0, 0, truth);
            expectOwnCamera(*shot, 1, 1, truth);
            expectOwnPlate(*shot, truth);
            ShotMetaDataRegistry::instance().erase(id);
        }
    }
}

// The project file written for a shot opened without its first stream points
// the remaining camera at its own stream file.
TEST(ShotMissingStreams, AProjectFileNamesTheRemainingCamerasOwnStream) {
    ScratchDir scratch;
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.frames = 4;
    options.withActors = false;
    options.withBackgrounds = false;
    ASSERT_TRUE(makeFixtureShot(scratch.file("shot"), missingResourceDir(), truth, error, options)) << error;
    ASSERT_EQ(std::remove((truth.directory + "/stream00.avi").c_str()), 0);
    std::shared_ptr<Shot> shot = openAsTheShotListDoes(truth.directory, (shotid_t(0x5A18) << 32) | 1);
    ASSERT_EQ(shot->cameras.size(), 1u);
    const std::string project = scratch.file("forge.proj");
    ASSERT_TRUE(writeForgeProject(*shot, project));
    ShotMetaDataRegistry::instance().erase(shot->shotId);
    const std::string text = slurpFile(project);
    EXPECT_NE(text.find("<ImagePattern cameraName=\"0\" pattern=\"stream01.avi\"/>"), std::string::npos) << text;
    EXPECT_EQ(text.find("stream00.avi"), std::string::npos);
}

namespace {

// The lines of camera.calib's entry index, read as plain text (not through the
// program's reader): from its "camera\t<index>\t" line to the next such line.
std::vector<std::string> calibrationEntryLines(const std::string& text, int index) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.compare(0, 7, "camera\t") == 0) inside = line.compare(0, 7 + std::to_string(index).size() + 1,
                                                                   "camera\t" + std::to_string(index) + "\t") == 0;
        if (inside) lines.push_back(line);
    }
    return lines;
}

std::string lineWith(const std::vector<std::string>& lines, const std::string& key) {
    for (const std::string& l : lines)
        if (l.find(key) != std::string::npos) return l;
    return std::string();
}

} // namespace

// Three cameras and a plate, the last stream gone, and a uid list that names
// only two cameras or none: the calibration still tells that camera 2 existed.
// The plate keeps its own entry (not camera 2's), a warning names the missing
// stream, the per-camera timing and canvas apply, and a save leaves
// camera.calib as it was; once the calibration is edited, camera 2's entry
// still holds its own serial number and model.
TEST(ShotMissingStreams, AShortOrMissingUidListWithTheLastStreamGoneKeepsEveryEntryInItsPlace) {
    ScratchDir scratch;
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.frames = 6;
    options.cameras = 3;
    options.withBackgrounds = false;
    ASSERT_TRUE(makeFixtureShot(scratch.file("origin"), missingResourceDir(), truth, error, options)) << error;
    ASSERT_EQ(truth.calibrations.size(), 3u);
    ASSERT_TRUE(truth.meta.count("CameraUids"));
    const std::string uids = truth.meta.at("CameraUids");
    const std::string firstTwo = uids.substr(0, uids.find(',', uids.find(',') + 1));
    ASSERT_NE(firstTwo, uids);

    struct Case {
        const char* name;
        bool withUids;
    };
    const Case cases[] = {{"two uids for three cameras", true}, {"no uid list", false}};
    shotid_t id = (shotid_t(0x5A19) << 32) | 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratch.file(std::string("case") + (c.withUids ? "Short" : "None"));
        std::map<std::string, std::string> files = snapshot(truth.directory);
        restore(files, dir);
        ShotMetaData meta = truth.meta;
        if (c.withUids) meta["CameraUids"] = firstTwo;
        else meta.erase("CameraUids");
        meta["StartOffset"] = "0;0;0;";
        meta["SubFrame"] = "0/1;1/1;1/2";
        meta["Canvas"] = "700x400@1,2;800x500@3,4;900x600@5,6";
        ASSERT_TRUE(FileSystemDatabase::writeMetaData(dir, meta, true));
        ASSERT_EQ(std::remove((dir + "/stream02.avi").c_str()), 0);
        const std::map<std::string, std::string> before = snapshot(dir);

        LogCapture warnings(LOG_WARNING);
        std::shared_ptr<Shot> shot = openAsTheShotListDoes(dir, ++id);
        ASSERT_EQ(shot->cameras.size(), 2u);
        EXPECT_EQ(warnings.count("stream02"), 1) << warnings.text();
        expectOwnPlate(*shot, truth);
        for (size_t k = 0; k < 2; ++k) {
            VideoLoader* camera = shot->cameras[k];
            EXPECT_EQ(camera->getCalibrations().begin()->second.serialNumber, truth.calibrations[k].serialNumber);
            EXPECT_EQ(camera->canvasWidth, 700 + 100 * int(k)) << "camera " << k;
            EXPECT_EQ(camera->canvasX, 1 + 2 * int(k)) << "camera " << k;
        }
        EXPECT_EQ(shot->cameras[0]->startTime(), SUB_FRAME_SHIFT[0]);
        EXPECT_EQ(shot->cameras[1]->startTime(), SUB_FRAME_SHIFT[1]);

        // A rating, then a save as the save command does it.
        ShotMetaDataRegistry::instance().setValue(id, "Stars", "4");
        shot->needsSaving = true;
        EXPECT_TRUE(shot->write(""));
        const std::map<std::string, std::string> after = snapshot(dir);
        for (const auto& f : before) {
            if (f.first == "meta.txt") continue;
            ASSERT_TRUE(after.count(f.first)) << f.first << " is gone after the save";
            EXPECT_TRUE(after.at(f.first) == f.second) << f.first << " changed in the save";
        }

        // An edit of camera 0's calibration: the file is written, every other
        // entry as it was read.
        Camera record = *shot->cameras[0]->getCamera(-1);
        CamMat3 K, R;
        CamVec3 t;
        record.getParameters(K, R, t);
        K(0, 0) *= 1.25f;
        K(1, 1) *= 1.25f;
        record.setParameters(K, R, t);
        shot->cameras[0]->setCalibration(record, false, true);
        EXPECT_TRUE(shot->write(""));
        const std::string written = slurpFile(dir + "/camera.calib");
        ASSERT_NE(written, before.at("camera.calib"));
        for (int entry : {2, 3}) {
            SCOPED_TRACE("entry " + std::to_string(entry));
            const std::vector<std::string> was = calibrationEntryLines(before.at("camera.calib"), entry);
            const std::vector<std::string> now = calibrationEntryLines(written, entry);
            ASSERT_FALSE(was.empty());
            ASSERT_FALSE(now.empty()) << written;
            EXPECT_EQ(now.front(), was.front());
            EXPECT_EQ(lineWith(now, "serialNumber"), lineWith(was, "serialNumber"));
            EXPECT_EQ(lineWith(now, "cameraModel"), lineWith(was, "cameraModel"));
        }
        EXPECT_EQ(lineWith(calibrationEntryLines(written, 2), "serialNumber"), "\tserialNumber\t" +
                                                                                     truth.calibrations[2].serialNumber);
        ShotMetaDataRegistry::instance().erase(id);
    }
}
