/*
 * Writes a small synthetic shot into a directory and records in a truth structure the values that
 * went in, so that a reader's result can be compared with them. makeFixtureShot first writes one
 * video stream per camera, with the frame number drawn into each picture as a row of dark and
 * bright blocks. It then reopens those streams as loaders, gathers them with the plate, device
 * tracks, actors, annotations and backgrounds in a Shot in memory, and lets the Shot write itself
 * out. readFrameCode is the inverse of drawFrameCode, and the two agree only because they share
 * the block size and the placement helpers.
 */
#include "FixtureShot.h"

#include "common/shot/Shot.h"
#include "core/buffer/ARTagBuffer.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/AnalogBuffer.h"
#include "core/buffer/DataBlockWriter.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/IMUBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/devices/ForcePlate.h"
#include "core/image/ImageBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/misc/StringUtils.h"
#include "core/skeleton/Skeleton.h"
#include "io/calibration/CalibrationFile.h"
#include "io/mesh/CharacterFiles.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoaderFactory.h"
#include "io/video/VideoWriter.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

// Side of a code block in pixels. readFrameCode samples from offset 10 to 30 inside a block, so
// those two numbers have to follow any change made here.
constexpr int BLOCK = 40;

int codeTop(int height) { return height / 2 - BLOCK / 2; }
// Negative when the frame is narrower than the whole code; drawFrameCode then clips, while
// readFrameCode has already refused such a frame.
int codeLeft(int width) { return (width - FRAME_CODE_BITS * BLOCK) / 2; }

// Start of a frame in microseconds. Multiplying before dividing truncates each result once instead
// of adding up a rounded period: at 30000/1001, frame 1 gives 33366 and frame 30 exactly 1001000,
// where 30 times 33366 would give 1000980.
int64_t frameTime(int64_t frame, const Rational& rate) {
    return frame * 1000000 * rate.den / rate.num;
}

// Adds one track at the given rate and fills it with count buffers; make receives the sample's
// index and its time and returns the buffer. The track is consolidated after the last sample, so
// callers read its size only once this returns. A count of zero still creates the track.
void addSamples(DataTrack& track, const std::string& name, int32_t type, const Rational& rate, int count,
                const std::function<std::unique_ptr<Buffer>(int, int64_t)>& make) {
    const int index = track.addBufferTrack(type, name, rate, 0, true);
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Buffer> b = make(i, frameTime(i, rate));
        track.addBuffer(index, b);
    }
    track.consolidate(index, true);
}

// The dof values of an actor at a frame: its rest pose with every rotation dof
// swinging a little, differently per actor and per dof.
// The body's shape (shared dofs) stays at rest; every other dof swings.
std::vector<float> poseAt(const Skeleton& skeleton, const std::vector<float>& rest, int frame, float phase,
                          float amplitude) {
    std::vector<float> p = rest;
    // The 0.37 per index shifts each dof's phase against its neighbour, so swapped dofs show up as
    // different values. Entries beyond the skeleton's dof list have no shared flag to ask for and
    // swing too; testing the index first keeps the lookup in range.
    for (size_t d = 0; d < p.size(); ++d)
        if (d >= skeleton.dofs.size() || !skeleton.dofs[d].isShared())
            p[d] += amplitude * std::sin(0.1f * float(frame) + phase + 0.37f * float(d));
    return p;
}

Camera cameraRecord(int i, int width, int height) {
    Camera c(formatString("cam%d", i));
    c.serialNumber = formatString("SN10%d", i);
    c.cameraModel = "FixtureCam";
    // The sensor height follows the aspect ratio of the image, which keeps the pixels square.
    c.setSensorSize(10.0f, 10.0f * float(height) / float(width));
    c.setFocalLength(1.1f + 0.1f * float(i), 1.0f);
    c.setCenterOffset(0.01f * float(i + 1), -0.005f);
    CamMat4 C;
    // Looking toward -z from in front of the scene: right, down and view vectors
    // as columns, then the centre.
    const float x = -800.0f + 1600.0f * float(i);
    const float m[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, x, 1500, 4000, 1};
    for (int k = 0; k < 16; ++k) C.m[k] = m[k];
    c.setCameraToWorld(C);
    return c;
}

} // namespace

// Draws the code centred in an RGB picture with three bytes per pixel, highest bit on the left.
// Code 5 ends in bright, dark, bright. Bits above FRAME_CODE_BITS are dropped, so numbers that
// differ only there look alike.
void drawFrameCode(uint8_t* rgb, int width, int height, int code) {
    const int top = codeTop(height), left = codeLeft(width);
    for (int bit = 0; bit < FRAME_CODE_BITS; ++bit) {
        const bool on = (code >> (FRAME_CODE_BITS - 1 - bit)) & 1;
        // Levels short of 0 and 255 leave room for the shifts of lossy video compression.
        const uint8_t v = on ? 240 : 16;
        // A frame narrower than the code (or lower than a block) gets the part
        // that falls inside it.
        const int x0 = std::max(0, left + bit * BLOCK), x1 = std::min(width, left + (bit + 1) * BLOCK);
        const int y0 = std::max(0, top), y1 = std::min(height, top + BLOCK);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = rgb + (size_t(y) * size_t(width) + size_t(x)) * 3;
                p[0] = p[1] = p[2] = v;
            }
    }
}

// Returns the number drawn by drawFrameCode, or -1 for a null picture, one too small to hold the
// full code, or a block of undecided brightness. The size test also keeps the unclipped loops
// below inside the picture.
int readFrameCode(const uint8_t* rgb, int width, int height) {
    if (!rgb || width < FRAME_CODE_BITS * BLOCK || height < BLOCK) return -1;
    const int top = codeTop(height), left = codeLeft(width);
    int code = 0;
    for (int bit = 0; bit < FRAME_CODE_BITS; ++bit) {
        // The mean of the block's inner 20 x 20 pixels.
        int sum = 0, n = 0;
        // The 10 pixel margin keeps the blurred block edges left by compression out of the mean.
        for (int y = top + 10; y < top + 30; ++y)
            for (int x = left + bit * BLOCK + 10; x < left + bit * BLOCK + 30; ++x) {
                const uint8_t* p = rgb + (size_t(y) * size_t(width) + size_t(x)) * 3;
                sum += p[0] + p[1] + p[2];
                n += 3;
            }
        const int mean = sum / n;
        // Both limits lie 64 levels from the drawn values: 16 may rise to 80 and 240 may fall to
        // 176 and still be read.
        if (mean > 80 && mean < 176) return -1; // neither black nor white
        code = (code << 1) | (mean >= 176 ? 1 : 0);
    }
    return code;
}

bool makeFixtureShot(const std::string& dir, const std::string& resourceDir, FixtureShotTruth& truth,
                     std::string& error, const FixtureShotOptions& o) {
    // Clears what an earlier call left in truth. On a failure it keeps whatever was filled in up
    // to that point, and files already written stay in the directory.
    truth = FixtureShotTruth();
    truth.directory = dir;
    truth.options = o;
    ::mkdir(dir.c_str(), 0755);
    // mkdir also fails when the directory exists, so its result is ignored and stat decides. mkdir
    // creates one level only; the parent has to be there.
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot create " + dir;
        return false;
    }

    // Cameras: frames with their number, a coloured gradient behind.
    std::vector<uint8_t> rgb(size_t(o.width) * size_t(o.height) * 3);
    for (int c = 0; c < o.cameras; ++c) {
        const std::string path = formatString("%s/stream%02d.avi", dir.c_str(), c);
        VideoWriterMJPEG writer(path, o.frameRate);
        writer.quality = 95;
        for (int f = 0; f < o.frames; ++f) {
            for (int y = 0; y < o.height; ++y)
                for (int x = 0; x < o.width; ++x) {
                    uint8_t* p = &rgb[(size_t(y) * size_t(o.width) + size_t(x)) * 3];
                    // Red tells the cameras apart: 128, 188 and 248 for the first three; a fourth
                    // would wrap from 308 to 52.
                    p[0] = uint8_t(128 + 60 * c);
                    p[1] = uint8_t((x * 255) / o.width);
                    p[2] = uint8_t((y * 255) / o.height);
                }
            drawFrameCode(rgb.data(), o.width, o.height, f);
            auto image = ImageBuffer::createFromImageData(uint32_t(o.width), uint32_t(o.height), rgb.data(), false, 0,
                                                          videoframe_t{c, f}, FULL, false);
            if (!writer.writeImage(image)) {
                error = "cannot write " + path;
                return false;
            }
        }
        // The stream has to be finished before createVideoLoader opens the same path below.
        if (!writer.close(o.frames)) {
            error = "cannot finish " + path;
            return false;
        }
    }

    // The shot in memory: loaders over the streams just written, the force
    // plate, the device tracks, the actors, annotations and background models;
    // then Shot::write puts it on disk.
    static std::atomic<uint32_t> fixtureCounter{0};
    Shot shot;
    shot.directory = dir;
    // A fixed upper half and a counter below it give every call in this process its own id, even
    // from several threads. The meta data registry is keyed by this id, so calls running side by
    // side keep separate entries.
    shot.shotId = (shotid_t(0xF1C5) << 32) | fixtureCounter.fetch_add(1);
    shot.framerate = o.frameRate;
    for (int c = 0; c < o.cameras; ++c) {
        auto loader = createVideoLoader(formatString("%s/stream%02d.avi", dir.c_str(), c), c, 0, false);
        if (!loader) {
            error = "cannot reopen the streams just written";
            return false;
        }
        Camera record = cameraRecord(c, o.width, o.height);
        if (!o.lensK.empty()) {
            std::vector<float> k(8, 0.0f);
            // At most two coefficients are taken and the other six stay zero: {0.1, -0.05, 0.01}
            // becomes 0.1, -0.05 and six zeros. An empty lensK leaves the camera without a
            // distortion setting from here.
            std::copy(o.lensK.begin(), o.lensK.begin() + std::min<size_t>(o.lensK.size(), 2), k.begin());
            record.setDistortionModel("OpenCV");
            record.setDistortionParameters(k);
        }
        loader->setCalibrations({{0, record}});
        // The truth takes the camera as the loader returns it, not the record passed in. This has
        // to come before the loader is moved into the shot.
        truth.calibrations.push_back(*loader->getCamera(0));
        shot.adoptCamera(std::move(loader));
    }

    // One force plate, entered in the calibration after the cameras.
    addSamples(shot.forcePlateTrack, "ForcePlate0", BUFFER_TYPE_FORCE_PLATE, o.plateRate,
               int(int64_t(o.frames) * o.plateRate.num * o.frameRate.den / (o.plateRate.den * o.frameRate.num)),
               [](int i, int64_t t) {
                   auto b = std::make_unique<ForcePlateBuffer>(t);
                   b->force[1] = 700.0f + float(i % 100);
                   // The moment equals the sample index, so a lost or shifted sample is visible,
                   // while the force repeats every 100 samples.
                   b->moment[0] = float(i);
                   return std::unique_ptr<Buffer>(std::move(b));
               });
    ForcePlateLoader* plate =
        shot.adoptForcePlate(std::make_unique<ForcePlateLoader>(&shot.forcePlateTrack, 0, "ForcePlate0", o.frameRate));
    plate->coverThickness = 12.5f;
    {
        CamMat4 T;
        // Elements 12 to 14 hold the translation, the same layout as in cameraRecord.
        T.m[12] = 250;
        T.m[13] = 0;
        T.m[14] = -300;
        plate->plateToWorld = T;
    }
    // The plate expressed as a camera record: its x and z size become the sensor size, the cover
    // thickness fills both focal length arguments, and plateToWorld goes into the world-to-camera
    // slot without being inverted. The plate's fields must be set before this point.
    truth.plate.setSensorSize(plate->size[0], plate->size[2]);
    truth.plate.setFocalLength(plate->coverThickness, plate->coverThickness);
    truth.plate.setWorldToCamera(plate->plateToWorld);

    if (o.withDevices) {
        // Sample counts are read back from the consolidated tracks instead of repeating the
        // computed ones.
        truth.deviceSamples["ForcePlate0"] = shot.forcePlateTrack.getBuffer(0)->size();
        const int plateSamples = truth.deviceSamples["ForcePlate0"];
        addSamples(shot.emgTrack, "EMG0", BUFFER_TYPE_ANALOG, o.plateRate, plateSamples, [](int i, int64_t t) {
            auto b = std::make_unique<AnalogBuffer>(t);
            b->values = {float(i) * 0.001f, -float(i) * 0.002f};
            return std::unique_ptr<Buffer>(std::move(b));
        });
        const Rational imuRate{100, 1};
        // The same duration formula at 100 samples per second: 60 frames at 30/1 give 200.
        const int imuSamples = int(int64_t(o.frames) * 100 * o.frameRate.den / o.frameRate.num);
        addSamples(shot.imuTrack, "IMU0", BUFFER_TYPE_IMU, imuRate, imuSamples, [](int i, int64_t t) {
            auto b = std::make_unique<IMUBuffer>(t);
            b->orientation[3] = 1.0f;
            b->acceleration[1] = 9.81f + 0.01f * float(i);
            b->flags = IMUBuffer::FLAG_ORIENTATION_VALID;
            return std::unique_ptr<Buffer>(std::move(b));
        });
        addSamples(shot.adBoardTrack, "ADBoard0", BUFFER_TYPE_ANALOG, imuRate, imuSamples, [](int i, int64_t t) {
            auto b = std::make_unique<AnalogBuffer>(t);
            b->values = {float(i), 1.0f, 2.0f, 3.0f};
            return std::unique_ptr<Buffer>(std::move(b));
        });
        addSamples(shot.defaultTrack, "artags", BUFFER_TYPE_ARTAG, o.frameRate, o.frames, [](int i, int64_t t) {
            ARTagBuffer::TagMap m;
            ARTag tag;
            tag.id = 5;
            tag.position[0] = float(i);
            // The map key repeats the tag's own id, and the tag's x position is the frame number.
            m[5] = tag;
            return std::unique_ptr<Buffer>(new ARTagBuffer(t, m, {}));
        });
        truth.deviceSamples["EMG0"] = shot.emgTrack.getBuffer(0)->size();
        truth.deviceSamples["IMU0"] = shot.imuTrack.getBuffer(0)->size();
        truth.deviceSamples["ADBoard0"] = shot.adBoardTrack.getBuffer(0)->size();
        truth.deviceSamples["artags"] = shot.defaultTrack.getBuffer(0)->size();
    } else {
        // The plate's samples stay out of the files without devices.
        shot.forcePlateTrack.removeAllTracks();
    }

    // Actors from the default character.
    if (o.withActors) {
        const struct {
            const char* file;
            const char* name;
            std::array<float, 3> color;
            float phase;
            bool textured;
        } actors[] = {{"alice", "Alice", {1.0f, 0.25f, 0.5f}, 0.0f, true},
                      {"bob", "Bob", {0.25f, 0.5f, 1.0f}, 1.5f, false}};
        for (const auto& a : actors) {
            std::vector<float> rest;
            // Called once per actor, which fills that actor's own rest vector.
            std::shared_ptr<Character> character = loadCharacter(resourceDir + "/defaultRobo.skel", rest, 1.0f);
            if (!character) {
                error = "cannot read the default character in " + resourceDir;
                return false;
            }
            if (a.textured && character->baseMesh) {
                // A small RGB texture, so that the shot holds a character's image file too.
                cv::Mat texture(32, 32, CV_8UC3);
                for (int y = 0; y < texture.rows; ++y)
                    for (int x = 0; x < texture.cols; ++x)
                        texture.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(8 * x), uint8_t(8 * y), uint8_t(128));
                character->baseMesh->textures.assign(1, texture);
            }
            const int id = shot.addSkeleton(character->skeleton, rest, ACTOR_MODE_PLAYBACK);
            ShotActor& actor = shot.getActor(id);
            actor.character = character;
            actor.fixedPose = rest;
            actor.color = a.color;
            actor.meta = {{"Name", a.name},
                          {"Color", formatString("%g,%g,%g", a.color[0], a.color[1], a.color[2])},
                          {"Visible", "1"},
                          {"Filename", formatString("%s/%s.skel", dir.c_str(), a.file)}};
            FixtureActor truthActor;
            truthActor.file = a.file;
            truthActor.name = a.name;
            truthActor.color = a.color;
            truthActor.fixedPose = rest;
            DataTrack& motion = *actor.skeletonData;
            // Starts from an empty motion, so that the two tracks added next are the only ones.
            motion.removeAllTracks();
            const int poses = motion.addBufferTrack(BUFFER_TYPE_POSE, "poses", o.frameRate, 0, true);
            const int filtered = motion.addBufferTrack(BUFFER_TYPE_POSE, "filteredPoses", o.frameRate, 0, true);
            // Half a frame period in microseconds, 16666 at 30/1, handed to each PoseBuffer along
            // with its time.
            const int64_t half = 500000 * o.frameRate.den / o.frameRate.num;
            for (int f = 0; f < o.frames; ++f) {
                truthActor.poses.push_back(poseAt(*character->skeleton, rest, f, a.phase, 0.2f));
                // Same phase but a smaller swing than the raw pose, so a reader that mixes up the
                // two tracks returns different numbers.
                truthActor.filteredPoses.push_back(poseAt(*character->skeleton, rest, f, a.phase, 0.15f));
                std::unique_ptr<Buffer> p(new PoseBuffer(truthActor.poses.back(), frameTime(f, o.frameRate), half));
                std::unique_ptr<Buffer> q(
                    new PoseBuffer(truthActor.filteredPoses.back(), frameTime(f, o.frameRate), half));
                motion.addBuffer(poses, p);
                motion.addBuffer(filtered, q);
            }
            motion.consolidateAll();
            truth.actors.push_back(std::move(truthActor));
        }
    }

    // Two annotations share start 5 and one has length 0, which covers duplicate starts and empty
    // spans. The shot is filled from this same list, so both hold equal values.
    truth.annotations = {{5, "Heel strike", 10, {1, 0, 0}}, {5, "Toe off", 0, {0, 1, 0.5f}},
                         {42, "Jump", 12, {0.25f, 0.5f, 0.75f}}};
    for (const FixtureAnnotation& a : truth.annotations) shot.addAnnotation(a.start, a.text, a.length, a.point);

    // Background models, held as the shot holds them: RGB background, noise
    // with its first and third channels exchanged, an occluder mask.
    if (o.withBackgrounds)
        for (int c = 0; c < o.cameras; ++c) {
            cv::Mat background(o.height, o.width, CV_8UC3);
            for (int y = 0; y < o.height; ++y)
                for (int x = 0; x < o.width; ++x)
                    background.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(40 * c), uint8_t(y % 256), uint8_t(x % 256));
            cv::Mat noise(o.height, o.width, CV_8UC4, cv::Scalar(30, 20, 10, 255));
            cv::Mat occluder(o.height, o.width, CV_8UC1, cv::Scalar(0));
            // For camera 0 the mask covers x 10 to 109 and y 20 to 79; OpenCV clips the rectangle
            // at the border of a smaller image.
            cv::rectangle(occluder, cv::Rect(10 + 50 * c, 20, 100, 60), cv::Scalar(255), cv::FILLED);
            auto model = std::make_shared<BackgroundModelBuffer>(c, 0, background, noise);
            model->setOccluder(occluder);
            // Taken only once the model is complete, so the lock covers just the push into the
            // shared list.
            VellimMutexLocker lock(shot.backgroundLock);
            shot.backgroundModelsDistorted.push_back(model);
        }

    // meta.txt with the keys the shot reader interprets.
    std::string uids, subFrame, canvas, startOffset;
    for (int c = 0; c < o.cameras; ++c) {
        // The separators differ by key: CameraUids and SubFrame have them only between entries,
        // Canvas and StartOffset also after the last. Two cameras give "abc0,abc1" and "1/2;1/2",
        // but "0;0;" for the offsets.
        appendFormat(uids, "%s%zx", c ? "," : "", size_t(0xabc0 + c));
        appendFormat(subFrame, "%s1/2", c ? ";" : "");
        appendFormat(canvas, "%dx%d@0,0;", o.width, o.height);
        appendFormat(startOffset, "%d;", 0);
    }
    // OutPoint is the frame count less 4, so 60 frames give 56; with fewer than 8 frames it no
    // longer lies after the InPoint of 3. StartTimestamp, in microseconds, and Time name the same
    // instant in UTC.
    truth.meta = {{"Name", "Fixture shot"},
                  {"Actors", o.withActors ? "Alice, Bob" : ""},
                  {"CameraUids", uids},
                  {"Canvas", canvas},
                  {"DurationInFrames", std::to_string(o.frames)},
                  {"Framerate", formatString("%zd/%zu", ssize_t(o.frameRate.num), size_t(o.frameRate.den))},
                  {"InPoint", "3"},
                  {"OutPoint", std::to_string(o.frames - 4)},
                  {"StartOffset", startOffset},
                  {"StartTimestamp", "1700000000000000"},
                  {"SubFrame", subFrame},
                  {"Time", "2023-11-14 22:13:20"},
                  {"Stars", "4"},
                  {"Comment", "made by the fixture generator"},
                  {"myColumn", "user value"}};
    // The entry exists only while the shot is being written.
    ShotMetaDataRegistry::instance().set(shot.shotId, truth.meta);
    // Background images are not part of an ordinary save: force them.
    const bool written = shot.write(dir) && shot.writeCalibrationAndBackgrounds(dir, true, false, false);
    // Erased before the result is checked, so a failed write leaves no entry behind either.
    ShotMetaDataRegistry::instance().erase(shot.shotId);
    if (!written) {
        error = "cannot write the shot into " + dir;
        return false;
    }
    return true;
}
