#include "TrackingScene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/camera/CameraBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"

namespace trackingscene {

namespace {

cv::Vec3d normalized(const cv::Vec3d& v) { return v / cv::norm(v); }

std::array<uint8_t, 3> segmentColour(int joint) {
    // Hues spread by the golden angle, so that neighbouring segments differ.
    const float h = std::fmod(float(joint) * 0.618034f, 1.0f);
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(h * 180.0f, 200 + (joint % 3) * 25, 170 + (joint % 4) * 25));
    cv::Mat rgb;
    cv::cvtColor(hsv, rgb, cv::COLOR_HSV2RGB);
    const cv::Vec3b c = rgb.at<cv::Vec3b>(0, 0);
    return {c[0], c[1], c[2]};
}

// Paints spheres with a depth buffer: at each pixel the nearest front surface.
void paintDiscs(const SceneCamera& cam, const std::vector<Float3>& centres, const std::vector<float>& radii,
                const std::vector<std::array<uint8_t, 3>>& colours, int firstIndex, cv::Mat& rgb, cv::Mat& depth,
                cv::Mat& mask, cv::Mat& labels) {
    for (size_t i = 0; i < centres.size(); ++i) {
        const cv::Vec3d p(centres[i][0], centres[i][1], centres[i][2]);
        const cv::Vec3d c = cam.R * p + cam.t;
        const double r = radii[i];
        if (c[2] < 100 || r <= 0) continue;
        std::vector<cv::Point3d> world{cv::Point3d(p[0], p[1], p[2])};
        std::vector<cv::Point2d> px;
        cv::projectPoints(world, cam.rvec, cam.t, cv::Mat(cam.K), cam.distortion, px);
        const double R = cam.K(0, 0) * r / c[2];
        const double cx = px[0].x, cy = px[0].y;
        const int x0 = std::max(0, int(std::floor(cx - R))), x1 = std::min(rgb.cols - 1, int(std::ceil(cx + R)));
        const int y0 = std::max(0, int(std::floor(cy - R))), y1 = std::min(rgb.rows - 1, int(std::ceil(cy + R)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double dx = x - cx, dy = y - cy, nn = dx * dx + dy * dy;
                if (nn > R * R) continue;
                const double d = c[2] - std::sqrt(R * R - nn) * r / R;
                float& stored = depth.at<float>(y, x);
                if (d >= stored) continue;
                stored = float(d);
                rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(colours[i][0], colours[i][1], colours[i][2]);
                mask.at<uint8_t>(y, x) = 255;
                labels.at<int32_t>(y, x) = firstIndex + int(i);
            }
    }
}

} // namespace

std::shared_ptr<Skeleton> loadCharacter(const std::string& skelPath, const std::string& dofsPath,
                                        std::vector<float>& pose) {
    auto s = std::make_shared<Skeleton>();
    VellimIFileStream in(skelPath);
    loadSkeleton(*s, in, 1.0f);
    s->loadParametersFile(dofsPath, pose);
    pose.resize(size_t(s->getNumDofs()), 0.0f);
    return s;
}

std::shared_ptr<Skeleton> loadDefaultHandsFace(const std::string& sourceDir, std::vector<float>& pose) {
    const std::string base = sourceDir + "/resources/Ravarid/data/defaultLiveHandsFace";
    return loadCharacter(base + ".skel", base + ".dofs", pose);
}

std::vector<SceneCamera> cameraRing(const SceneOptions& o) {
    std::vector<SceneCamera> cams;
    for (int index = 0; index < o.cameras; ++index) {
        const double angle = (45.0 + 360.0 / o.cameras * index) * M_PI / 180.0;
        const cv::Vec3d pos(CIRCLE_RADIUS * std::sin(angle), CAMERA_HEIGHT, CIRCLE_RADIUS * std::cos(angle));
        const cv::Vec3d target(0, 900, 0);
        const cv::Vec3d z = normalized(target - pos);
        const cv::Vec3d x = normalized(z.cross(cv::Vec3d(0, 1, 0)));
        const cv::Vec3d y = z.cross(x); // down in the image
        SceneCamera c;
        c.R = cv::Matx33d(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
        c.t = -(c.R * pos);
        const double f = (o.width / 2.0) / std::tan(HORIZONTAL_FOV * M_PI / 360.0);
        c.K = cv::Matx33d(f, 0, o.width / 2.0, 0, f, o.height / 2.0, 0, 0, 1);
        c.distortion = cv::Mat::zeros(1, 5, CV_64F);
        if (o.distortion) {
            c.distortion.at<double>(0, 0) = K1;
            c.distortion.at<double>(0, 1) = K2;
        }
        cv::Rodrigues(c.R, c.rvec);

        // The program's record: intrinsics in image widths, with pixel centres at
        // half-integer coordinates where OpenCV puts them at integers.
        Camera rec("Camera");
        CamMat3 K, R;
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) {
                K(r, col) = 0;
                R(r, col) = float(c.R(r, col));
            }
        K(0, 0) = float(c.K(0, 0) / o.width);
        K(1, 1) = float(c.K(1, 1) / o.width);
        K(0, 2) = float((c.K(0, 2) + 0.5) / o.width);
        K(1, 2) = float((c.K(1, 2) + 0.5) / o.width);
        K(2, 2) = 1;
        rec.setSensorSize(10.0f, 10.0f * float(o.height) / float(o.width));
        rec.setParameters(K, R, CamVec3{float(c.t[0]), float(c.t[1]), float(c.t[2])});
        if (o.distortion) {
            rec.setDistortionModel("OpenCV");
            rec.setDistortionParameters({float(K1), float(K2), 0, 0, 0, 0, 0, 0});
        }
        rec.serialNumber = std::to_string(index);
        c.record = rec;
        cams.push_back(c);
    }
    return cams;
}

Scene renderDiscScene(const std::shared_ptr<Skeleton>& skeleton, const std::vector<float>& pose,
                      const SceneOptions& o) {
    Scene scene;
    scene.skeleton = skeleton;
    scene.truth = pose;
    scene.cameras = cameraRing(o);
    std::mt19937 rng(o.seed);
    std::normal_distribution<double> gauss(0.0, o.noiseSigma);
    for (size_t i = 0; i < scene.cameras.size(); ++i) {
        SceneView v;
        v.background = cv::Mat(o.height, o.width, CV_8UC3, cv::Scalar::all(BACKGROUND_GREY));
        v.noise = cv::Mat(o.height, o.width, CV_8UC1, cv::Scalar(uint8_t(std::min(255.0, o.noiseSigma))));
        v.occluder = cv::Mat::zeros(o.height, o.width, CV_8UC1);
        v.mask = cv::Mat::zeros(o.height, o.width, CV_8UC1);
        v.labels = cv::Mat(o.height, o.width, CV_32SC1, cv::Scalar(-1));
        v.rgb = v.background.clone();
        v.depth = cv::Mat(o.height, o.width, CV_32FC1, cv::Scalar(std::numeric_limits<float>::max()));
        scene.views.push_back(v);
    }
    addDiscActor(scene, *skeleton, pose, 0, skeleton->getNumProxies());
    if (o.noiseSigma > 0)
        for (SceneView& v : scene.views)
            for (int y = 0; y < v.rgb.rows; ++y)
                for (int x = 0; x < v.rgb.cols; ++x) {
                    cv::Vec3b& p = v.rgb.at<cv::Vec3b>(y, x);
                    for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uint8_t>(p[c] + gauss(rng));
                }
    return scene;
}

void addDiscActor(Scene& scene, const Skeleton& skeleton, const std::vector<float>& pose, int firstProxy,
                  int proxyCount) {
    SkeletonState state(&skeleton, pose);
    const auto& ps = state.getProxyState();
    std::vector<Float3> centres;
    std::vector<float> radii;
    std::vector<std::array<uint8_t, 3>> colours;
    for (int k = firstProxy; k < firstProxy + proxyCount; ++k) {
        centres.push_back(ps.position[size_t(k)]);
        radii.push_back(ps.variance[size_t(k)]);
        colours.push_back(segmentColour(skeleton.proxies[size_t(k)].jointIndex));
    }
    if (scene.proxyColours.size() < size_t(firstProxy + proxyCount))
        scene.proxyColours.resize(size_t(firstProxy + proxyCount));
    for (int k = 0; k < proxyCount; ++k) scene.proxyColours[size_t(firstProxy + k)] = colours[size_t(k)];
    for (size_t i = 0; i < scene.views.size(); ++i) {
        SceneView& v = scene.views[i];
        paintDiscs(scene.cameras[i], centres, radii, colours, firstProxy, v.rgb, v.depth, v.mask, v.labels);
    }
}

std::shared_ptr<ImageBuffer> imageBuffer(const Scene& scene, size_t i, int64_t timestamp) {
    return ImageBuffer::fromColorImage(scene.views[i].rgb, true, timestamp, videoframe_t{int32_t(i), 0}, FULL);
}

std::shared_ptr<ImageBuffer> maskBuffer(const Scene& scene, size_t i, int64_t timestamp) {
    cv::Mat m;
    cv::cvtColor(scene.views[i].mask, m, cv::COLOR_GRAY2RGB);
    return ImageBuffer::fromColorImage(m, true, timestamp, videoframe_t{int32_t(i), 0}, FULL);
}

std::shared_ptr<CameraBuffer> cameraBuffer(const Scene& scene, size_t i, int64_t timestamp) {
    return std::make_shared<CameraBuffer>(scene.cameras[i].record, int32_t(i), timestamp);
}

std::shared_ptr<BackgroundModelBuffer> backgroundBuffer(const Scene& scene, size_t i, int64_t timestamp) {
    auto b = std::make_shared<BackgroundModelBuffer>(int32_t(i), timestamp, scene.views[i].background,
                                                     scene.views[i].noise);
    b->setOccluder(scene.views[i].occluder);
    return b;
}

} // namespace trackingscene
