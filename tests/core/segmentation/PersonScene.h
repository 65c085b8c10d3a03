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
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, sigma);
    v.shadow = cv::Rect(width / 32, height / 24, width / 4, height / 5);
    v.hue = cv::Rect(width - width / 32 - width / 4, height / 24, width / 4, height / 5);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const cv::Vec3b b = texture(x, y);
            v.background.at<cv::Vec3b>(y, x) = b;
            // The noise image holds ten times the sensor noise's spread (the model
            // reads a tenth of it and allows 3.5 of those).
            const double n = 10 * sigma;
            v.noise.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uint8_t>(n - 2 + x % 3),
                                                    cv::saturate_cast<uint8_t>(n - 1 + y % 2), cv::saturate_cast<uint8_t>(n));
            cv::Vec3b& p = v.rgb.at<cv::Vec3b>(y, x);
            if (v.mask.at<uint8_t>(y, x) == 0) {
                cv::Vec3d c(b[0], b[1], b[2]);
                if (patches && v.shadow.contains(cv::Point(x, y))) c *= 0.6;
                if (patches && v.hue.contains(cv::Point(x, y))) c += cv::Vec3d(40, -35, -20);
                p = cv::Vec3b(cv::saturate_cast<uint8_t>(c[0]), cv::saturate_cast<uint8_t>(c[1]),
                              cv::saturate_cast<uint8_t>(c[2]));
            }
            for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uint8_t>(p[c] + g(rng));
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
