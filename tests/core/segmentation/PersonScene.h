#pragma once
// A person before a textured background in one camera, with sensor noise, a
// shadow patch (the background darkened) and a patch of changed hue, for the
// data-term, segmentation and mask tests.
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "TrackingScene.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "testpaths.h"

namespace personscene {

struct PersonView {
    cv::Mat rgb;        // camera image
    cv::Mat background; // empty scene, same size
    cv::Mat noise;      // 3 channels
    cv::Mat mask;       // 255 on the person
    cv::Rect shadow, hue;
    trackingscene::Scene scene;
};

inline cv::Vec3b texture(int x, int y) {
    return cv::Vec3b(uint8_t(128 + 60 * std::sin(x / 17.0)), uint8_t(128 + 50 * std::cos(y / 13.0)),
                     uint8_t(60 + (2 * x + y) % 190));
}

// The values of std::normal_distribution<double>(0, sigma) on a std::mt19937
// as the GNU library draws them (the polar method on canonical numbers made
// of two 32-bit draws), written out: the scenes of several megapixels drew
// three numbers a pixel through the library's layers, unoptimised in the test
// build, for half of the segmentation tests' time. The same numbers, so every
// scene stays what the tests were written against.
class SensorNoise {
public:
    SensorNoise(uint32_t seed, double sigma) : rng(seed), sigma(sigma) {}
    double operator()() {
        if (saved) {
            saved = false;
            return savedValue * sigma;
        }
        double x, y, r2;
        do {
            x = 2.0 * canonical() - 1.0;
            y = 2.0 * canonical() - 1.0;
            r2 = x * x + y * y;
        } while (r2 > 1.0 || r2 == 0.0);
        const double mult = std::sqrt(-2 * std::log(r2) / r2);
        savedValue = x * mult;
        saved = true;
        return (y * mult) * sigma;
    }

private:
    std::mt19937 rng;
    double sigma;
    bool saved = false;
    double savedValue = 0;

    // In [0, 1): the first draw the low 32 bits, the second the high ones.
    double canonical() {
        double sum = double(rng());
        sum += double(rng()) * 4294967296.0;
        const double r = sum / 18446744073709551616.0;
        return r >= 1.0 ? std::nextafter(1.0, 0.0) : r;
    }
};

// width x height, noise of sigma grey levels; the patches lie in the upper corners.
// Without patches the image differs from the background only on the person.
inline PersonView makePersonView(int width, int height, double sigma = 3.0, uint32_t seed = 7, bool patches = true,
                                 int view = 0) {
    std::vector<float> pose;
    auto skel = trackingscene::loadDefaultHandsFace(orvanti_test::sourceDir(), pose);
    trackingscene::SceneOptions o;
    o.width = width;
    o.height = height;
    o.cameras = view + 1;
    o.noiseSigma = 0;
    PersonView v;
    v.scene = trackingscene::renderDiscScene(skel, pose, o);
    const trackingscene::SceneView& sv = v.scene.views[size_t(view)];
    v.mask = sv.mask.clone();
    v.background.create(height, width, CV_8UC3);
    v.noise.create(height, width, CV_8UC3);
    v.rgb = sv.rgb.clone();
    SensorNoise g(seed, sigma);
    v.shadow = cv::Rect(width / 32, height / 24, width / 4, height / 5);
    v.hue = cv::Rect(width - width / 32 - width / 4, height / 24, width / 4, height / 5);
    // The texture's first channel depends on the column only, as does the
    // noise image's first (their per-pixel forms are texture() and below).
    std::vector<uint8_t> firstOfColumn(size_t(width), 0);
    for (int x = 0; x < width; ++x) firstOfColumn[size_t(x)] = texture(x, 0)[0];
    // The noise image holds ten times the sensor noise's spread (the model
    // reads a tenth of it and allows 3.5 of those).
    const double n = 10 * sigma;
    const uint8_t noiseX[3] = {cv::saturate_cast<uint8_t>(n - 2 + 0), cv::saturate_cast<uint8_t>(n - 2 + 1),
                               cv::saturate_cast<uint8_t>(n - 2 + 2)};
    const uint8_t noiseZ = cv::saturate_cast<uint8_t>(n);
    for (int y = 0; y < height; ++y) {
        const uint8_t second = texture(0, y)[1];
        const uint8_t noiseY = cv::saturate_cast<uint8_t>(n - 1 + y % 2);
        const bool inShadowRows = patches && y >= v.shadow.y && y < v.shadow.y + v.shadow.height;
        const bool inHueRows = patches && y >= v.hue.y && y < v.hue.y + v.hue.height;
        uint8_t* background = v.background.ptr<uint8_t>(y);
        uint8_t* noise = v.noise.ptr<uint8_t>(y);
        uint8_t* p = v.rgb.ptr<uint8_t>(y);
        const uint8_t* mask = v.mask.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x, background += 3, noise += 3, p += 3) {
            const uint8_t b[3] = {firstOfColumn[size_t(x)], second, uint8_t(60 + (2 * x + y) % 190)};
            background[0] = b[0];
            background[1] = b[1];
            background[2] = b[2];
            noise[0] = noiseX[x % 3];
            noise[1] = noiseY;
            noise[2] = noiseZ;
            if (mask[x] == 0) {
                double c[3] = {double(b[0]), double(b[1]), double(b[2])};
                if (inShadowRows && x >= v.shadow.x && x < v.shadow.x + v.shadow.width)
                    for (double& e : c) e *= 0.6;
                if (inHueRows && x >= v.hue.x && x < v.hue.x + v.hue.width) {
                    c[0] += 40;
                    c[1] += -35;
                    c[2] += -20;
                }
                for (int k = 0; k < 3; ++k) p[k] = cv::saturate_cast<uint8_t>(c[k]);
            }
            for (int k = 0; k < 3; ++k) p[k] = cv::saturate_cast<uint8_t>(p[k] + g());
        }
    }
    return v;
}

inline std::shared_ptr<BackgroundModelBuffer> model(const cv::Mat& bgr, const cv::Mat& noise,
                                                    const cv::Mat& occluder = cv::Mat(), int camera = 0) {
    auto m = std::make_shared<BackgroundModelBuffer>(camera, 0, bgr, noise);
    if (!occluder.empty()) m->setOccluder(occluder);
    return m;
}

inline bool pythonHas(const char* modules) {
    const std::string cmd = std::string("/usr/bin/python3 -c 'import ") + modules + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline void writeFloatImage(const std::string& path, const cv::Mat& m) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const int32_t dims[2] = {m.rows, m.cols};
    std::fwrite(dims, sizeof dims, 1, f);
    for (int y = 0; y < m.rows; ++y) std::fwrite(m.ptr<float>(y), sizeof(float), size_t(m.cols), f);
    std::fclose(f);
}

inline std::string tempFolder(const std::string& name) {
    const std::string dir = orvanti_test::binaryDir() + "/" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return dir;
}

inline double iou(const cv::Mat& a, const cv::Mat& b, const cv::Mat& where = cv::Mat()) {
    size_t inter = 0, uni = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            if (!where.empty() && where.at<uint8_t>(y, x) == 0) continue;
            const bool p = a.at<uint8_t>(y, x) != 0, q = b.at<uint8_t>(y, x) != 0;
            inter += (p && q);
            uni += (p || q);
        }
    return uni ? double(inter) / double(uni) : 1.0;
}

} // namespace personscene
