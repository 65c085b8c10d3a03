#pragma once
// Camera-like MJPEG streams for the playback benchmarks: a lit scene whose
// shapes move from frame to frame, with sensor noise (a window of one larger
// noise field, placed anew for every frame, so that no two frames share their
// noise and the field is drawn only once per camera), and a shot folder of
// such cameras.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FixtureShot.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/StringUtils.h"
#include "io/video/VideoWriter.h"

namespace noisyshot {

struct Streams {
    int cameras = 8;
    int frames = 120;
    int width = 1920, height = 1080, rate = 60;
    double noise = 6; // standard deviation of the sensor noise, in grey levels
    std::vector<float> lensK; // the calibration's k1, k2; none when empty
};

inline bool writeStream(const std::string& path, int camera, const Streams& s) {
    VideoWriterMJPEG writer(path, Rational{s.rate, 1});
    writer.quality = 90;
    cv::Mat base(s.height, s.width, CV_8UC3);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            base.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(60 + (x * 120) / s.width), uint8_t(80 + (y * 100) / s.height),
                                                 uint8_t(90 + 20 * camera));
    constexpr int kMargin = 96;
    cv::RNG rng(uint64_t(1234 + camera));
    cv::Mat field(s.height + kMargin, s.width + kMargin, CV_16SC3);
    rng.fill(field, cv::RNG::NORMAL, 0, s.noise);
    cv::Mat scene, wide, noisy;
    for (int f = 0; f < s.frames; ++f) {
        base.copyTo(scene);
        cv::circle(scene, cv::Point(300 + (30 * f) % 1400, 540), 160, cv::Scalar(200, 180, 160), -1);
        cv::rectangle(scene, cv::Rect(1200, 200 + (10 * f) % 500, 300, 500), cv::Scalar(40, 50, 60), -1);
        scene.convertTo(wide, CV_16SC3);
        const cv::Rect window(rng.uniform(0, kMargin), rng.uniform(0, kMargin), s.width, s.height);
        wide += field(window);
        wide.convertTo(noisy, CV_8UC3);
        auto image = ImageBuffer::createFromImageData(uint32_t(s.width), uint32_t(s.height), noisy.data, false, 0,
                                                      videoframe_t{camera, f}, FULL, false);
        if (!writer.writeImage(image)) return false;
    }
    return writer.close(s.frames);
}

// A shot folder of the fixture generator (no actors, devices or backgrounds)
// whose camera streams are then written again with every frame, one thread per
// camera. Its meta.txt keeps the generator's length: the loaders count the
// streams' frames.
inline bool makeShot(const std::string& dir, const Streams& s, std::string& error) {
    FixtureShotOptions o;
    o.cameras = s.cameras;
    o.frames = 2;
    o.width = s.width;
    o.height = s.height;
    o.frameRate = Rational{s.rate, 1};
    o.withActors = false;
    o.withDevices = false;
    o.withBackgrounds = false;
    o.lensK = s.lensK;
    FixtureShotTruth truth;
    if (!makeFixtureShot(dir, ORVANTI_SOURCE_DIR "/resources/Ravarid/data", truth, error, o)) return false;
    std::vector<std::thread> writers;
    std::atomic<bool> written{true};
    for (int c = 0; c < s.cameras; ++c)
        writers.emplace_back([&, c] {
            if (!writeStream(formatString("%s/stream%02d.avi", dir.c_str(), c), c, s)) written = false;
        });
    for (auto& t : writers) t.join();
    if (!written) error = "cannot write the streams of " + dir;
    return written;
}

} // namespace noisyshot
