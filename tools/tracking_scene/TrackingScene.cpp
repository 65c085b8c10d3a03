/*
 * Renders a posed character into a ring of synthetic cameras and keeps the true pose and
 * calibration beside the images. A render function starts from emptyScene, which gets its cameras
 * from cameraRing, then paints into each view's colour, depth and mask images, and adds the noise
 * last. The depth image stays with the view, so addDiscActor can paint another actor into a
 * finished scene and still let the nearer surface win; discs added that way carry no noise. The
 * buffer functions at the end wrap the images or the calibration of one view for the tracker.
 */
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
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "io/mesh/CharacterFiles.h"

namespace trackingscene {

namespace {

cv::Vec3d normalized(const cv::Vec3d& v) { return v / cv::norm(v); }

std::array<uint8_t, 3> segmentColour(int joint) {
    // Hues spread by the golden angle, so that neighbouring segments differ.
    const float h = std::fmod(float(joint) * 0.618034f, 1.0f);
    // OpenCV keeps 8-bit hue in 0 to 180, hence the factor. Joint 1 gives hue 111, saturation 225
    // and value 195; the two remainders reach at most 250 and 245, so both stay within a byte.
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
        // Depths are in millimetres along the viewing axis. Spheres behind the camera or closer
        // than 100 mm are dropped before anything is divided by the depth.
        if (c[2] < 100 || r <= 0) continue;
        std::vector<cv::Point3d> world{cv::Point3d(p[0], p[1], p[2])};
        std::vector<cv::Point2d> px;
        cv::projectPoints(world, cam.rvec, cam.t, cv::Mat(cam.K), cam.distortion, px);
        // Only the centre goes through the lens; the outline is taken as a circle of focal length
        // times radius over depth. With a focal length of 800 pixels, a 100 mm sphere at 4000 mm
        // gets a radius of 20 pixels.
        const double R = cam.K(0, 0) * r / c[2];
        const double cx = px[0].x, cy = px[0].y;
        // Clamping to the image leaves an empty range for a disc wholly outside it, so the loops
        // below do not run.
        const int x0 = std::max(0, int(std::floor(cx - R))), x1 = std::min(rgb.cols - 1, int(std::ceil(cx + R)));
        const int y0 = std::max(0, int(std::floor(cy - R))), y1 = std::min(rgb.rows - 1, int(std::ceil(cy + R)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double dx = x - cx, dy = y - cy, nn = dx * dx + dy * dy;
                if (nn > R * R) continue;
                // The pixel offset is turned back into millimetres by r / R to find the front of
                // the sphere. For 100 mm at depth 4000 that is 3900 in the middle, 3920 at 0.6 R
                // and 4000 at the rim. The test above keeps the root's argument from going
                // negative.
                const double d = c[2] - std::sqrt(R * R - nn) * r / R;
                float& stored = depth.at<float>(y, x);
                if (d >= stored) continue;
                stored = float(d);
                rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(colours[i][0], colours[i][1], colours[i][2]);
                mask.at<uint8_t>(y, x) = 255;
                // Labels hold the proxy's index in the skeleton, not its position in the lists
                // passed in.
                labels.at<int32_t>(y, x) = firstIndex + int(i);
            }
    }
}

// Paints the mesh's triangles with a depth buffer. Vertices are projected with
// the lens; the edges between them stay straight, which the small boxes of the
// default characters hardly notice. A pixel belongs to a triangle when its
// centre (OpenCV's integer coordinates) lies inside or on an edge.
void paintMesh(const SceneCamera& cam, const MeshBuffer& mesh, cv::Mat& rgb, cv::Mat& depth, cv::Mat& mask) {
    const size_t n = mesh.vertices.size();
    if (n == 0) return;
    std::vector<cv::Point3d> world(n);
    std::vector<double> z(n);
    for (size_t i = 0; i < n; ++i) {
        const Float3& v = mesh.vertices[i];
        world[i] = cv::Point3d(v[0], v[1], v[2]);
        // projectPoints returns pixel positions only, so the depth of each vertex is worked out
        // here with the same rotation and translation.
        z[i] = (cam.R * cv::Vec3d(v[0], v[1], v[2]) + cam.t)[2];
    }
    std::vector<cv::Point2d> px;
    cv::projectPoints(world, cam.rvec, cam.t, cv::Mat(cam.K), cam.distortion, px);
    // The camera centre in world coordinates solves R p + t = 0; the transpose serves as the
    // inverse because R is a rotation.
    const cv::Vec3d eye = -(cam.R.t() * cam.t);
    const cv::Vec3d light = cv::normalize(cv::Vec3d(0.3, 1.0, 0.2));
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const Int3& t = mesh.faces[f];
        if (t[0] < 0 || t[1] < 0 || t[2] < 0 || size_t(t[0]) >= n || size_t(t[1]) >= n || size_t(t[2]) >= n)
            continue;
        const size_t i0 = size_t(t[0]), i1 = size_t(t[1]), i2 = size_t(t[2]);
        // A triangle with any corner closer than 100 mm is left out whole, not clipped. This keeps
        // the reciprocals of z below finite and positive.
        if (z[i0] < 100 || z[i1] < 100 || z[i2] < 100) continue;
        const cv::Point2d a = px[i0], b = px[i1], c = px[i2];
        // Twice the signed area in the image, negative for one winding. The negated test below
        // also turns away NaN, which a plain "less than" would let through.
        const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (!(std::fabs(area) > 1e-12)) continue;
        cv::Vec3d normal = cv::Vec3d(world[i1] - world[i0]).cross(cv::Vec3d(world[i2] - world[i0]));
        const double len = cv::norm(normal);
        if (len <= 0) continue;
        normal /= len;
        if (normal.dot(eye - cv::Vec3d(world[i0])) < 0) normal = -normal; // boxes may wind either way
        // Stands in when the face has no material entry or its entry points past the material
        // list.
        Float3 colour{0.7f, 0.72f, 0.75f};
        if (f < mesh.faceMaterials.size() && mesh.faceMaterials[f] < mesh.materials.size())
            colour = mesh.materials[mesh.faceMaterials[f]].diffuse;
        // Faces turned away from the light keep 0.8 of their colour. The sum would reach 1.1 for a
        // face square to the light, so it is capped at 1, which happens from a cosine of 2/3 on.
        const double shade = std::min(1.0, 0.8 + 0.3 * std::max(0.0, normal.dot(light)));
        const cv::Vec3b rgbColour(cv::saturate_cast<uint8_t>(255 * colour[0] * shade),
                                  cv::saturate_cast<uint8_t>(255 * colour[1] * shade),
                                  cv::saturate_cast<uint8_t>(255 * colour[2] * shade));
        // Pixel centres are integers, so the box runs from the rounded-up minimum to the
        // rounded-down maximum: corners spanning 10.2 to 12.7 cover columns 11 and 12.
        const int x0 = std::max(0, int(std::ceil(std::min({a.x, b.x, c.x}))));
        const int x1 = std::min(rgb.cols - 1, int(std::floor(std::max({a.x, b.x, c.x}))));
        const int y0 = std::max(0, int(std::ceil(std::min({a.y, b.y, c.y}))));
        const int y1 = std::min(rgb.rows - 1, int(std::floor(std::max({a.y, b.y, c.y}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                // Barycentric weights from the signed sub-areas; either winding.
                const double w0 = ((b.x - x) * (c.y - y) - (b.y - y) * (c.x - x)) / area;
                const double w1 = ((c.x - x) * (a.y - y) - (c.y - y) * (a.x - x)) / area;
                const double w2 = 1.0 - w0 - w1;
                // The small tolerance keeps a pixel on an edge shared by two triangles from being
                // lost to rounding in both.
                if (w0 < -1e-9 || w1 < -1e-9 || w2 < -1e-9) continue;
                // Depth is linear in 1/z across the image of a plane.
                const double d = 1.0 / (w0 / z[i0] + w1 / z[i1] + w2 / z[i2]);
                float& stored = depth.at<float>(y, x);
                if (d >= stored) continue;
                stored = float(d);
                rgb.at<cv::Vec3b>(y, x) = rgbColour;
                mask.at<uint8_t>(y, x) = 255;
            }
    }
}

Scene emptyScene(const SceneOptions& o) {
    Scene scene;
    scene.cameras = cameraRing(o);
    for (size_t i = 0; i < scene.cameras.size(); ++i) {
        SceneView v;
        v.background = cv::Mat(o.height, o.width, CV_8UC3, cv::Scalar::all(BACKGROUND_GREY));
        // One noise level per colour channel, as the program's background
        // models hold it: the data term reads three channels.
        v.noise = cv::Mat(o.height, o.width, CV_8UC3, cv::Scalar::all(std::min(255.0, o.noiseSigma)));
        v.occluder = cv::Mat::zeros(o.height, o.width, CV_8UC1);
        v.mask = cv::Mat::zeros(o.height, o.width, CV_8UC1);
        v.labels = cv::Mat(o.height, o.width, CV_32SC1, cv::Scalar(-1));
        // Copying a cv::Mat shares its pixels, so without the clone the painting would also change
        // the background. For the same reason the matrices are made anew for each view.
        v.rgb = v.background.clone();
        // Starting at the largest float lets the first surface at a pixel win; pixels that nothing
        // covers keep this value.
        v.depth = cv::Mat(o.height, o.width, CV_32FC1, cv::Scalar(std::numeric_limits<float>::max()));
        scene.views.push_back(v);
    }
    return scene;
}

// Changes only the camera images; background, mask, labels and depth stay exact. One generator
// runs through the views in order, so the same seed and image size repeat the same noise.
void addNoise(Scene& scene, const SceneOptions& o) {
    if (!(o.noiseSigma > 0)) return;
    std::mt19937 rng(o.seed);
    std::normal_distribution<double> gauss(0.0, o.noiseSigma);
    for (SceneView& v : scene.views)
        for (int y = 0; y < v.rgb.rows; ++y)
            for (int x = 0; x < v.rgb.cols; ++x) {
                cv::Vec3b& p = v.rgb.at<cv::Vec3b>(y, x);
                // Rounds and clamps to 0 to 255, so 250 plus 12.3 becomes 255 and does not wrap
                // round.
                for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uint8_t>(p[c] + gauss(rng));
            }
}

} // namespace

std::shared_ptr<Skeleton> loadCharacter(const std::string& skelPath, const std::string& dofsPath,
                                        std::vector<float>& pose) {
    auto s = std::make_shared<Skeleton>();
    VellimIFileStream in(skelPath);
    loadSkeleton(*s, in, 1.0f);
    s->loadParametersFile(dofsPath, pose);
    // The pose is indexed by dof, so it must hold one value for each: a short one is padded with
    // zeros, a long one cut.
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
        // The first camera stands at 45 degrees and the rest at equal steps, so four of them stand
        // at 45, 135, 225 and 315. Camera 0 is then at about (3182, 2000, 3182).
        const double angle = (45.0 + 360.0 / o.cameras * index) * M_PI / 180.0;
        const cv::Vec3d pos(CIRCLE_RADIUS * std::sin(angle), CAMERA_HEIGHT, CIRCLE_RADIUS * std::cos(angle));
        const cv::Vec3d target(0, 900, 0);
        const cv::Vec3d z = normalized(target - pos);
        // The cross product with the up axis cannot vanish, since each camera stands 4500 mm to
        // the side of its target and never looks straight up or down.
        const cv::Vec3d x = normalized(z.cross(cv::Vec3d(0, 1, 0)));
        const cv::Vec3d y = z.cross(x); // down in the image
        SceneCamera c;
        // The rows are the camera's axes in world coordinates, so R turns world into camera
        // directions, and the t below moves the camera's position to the origin.
        c.R = cv::Matx33d(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
        c.t = -(c.R * pos);
        // Dividing by 360 instead of 180 halves the angle while converting it to radians. For 62
        // degrees and 960 pixels this is 480 / tan(31 degrees), about 799 pixels.
        const double f = (o.width / 2.0) / std::tan(HORIZONTAL_FOV * M_PI / 360.0);
        c.K = cv::Matx33d(f, 0, o.width / 2.0, 0, f, o.height / 2.0, 0, 0, 1);
        c.distortion = cv::Mat::zeros(1, 5, CV_64F);
        if (o.distortion) {
            c.distortion.at<double>(0, 0) = K1;
            c.distortion.at<double>(0, 1) = K2;
        }
        // The same rotation in the form projectPoints takes. The painters use rvec for pixels and
        // R for depth, so the two must stay in step.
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
        // The vertical values are divided by the width as well, which keeps the pixels square. At
        // 960 x 540 the focal length becomes about 0.832 and the vertical centre 270.5 / 960,
        // about 0.2818.
        K(1, 1) = float(c.K(1, 1) / o.width);
        K(0, 2) = float((c.K(0, 2) + 0.5) / o.width);
        K(1, 2) = float((c.K(1, 2) + 0.5) / o.width);
        K(2, 2) = 1;
        // The sensor's sides must have the image's aspect: 960 x 540 gives 10 by 5.625.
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
    Scene scene = emptyScene(o);
    scene.skeleton = skeleton;
    scene.truth = pose;
    addDiscActor(scene, *skeleton, pose, 0, skeleton->getNumProxies());
    addNoise(scene, o);
    return scene;
}

std::shared_ptr<Character> loadDefaultHandsFaceMesh(const std::string& sourceDir, std::vector<float>& pose) {
    // The leading colons pick the global loadCharacter, not the function of that name in this
    // namespace.
    auto character =
        ::loadCharacter(sourceDir + "/resources/Ravarid/data/defaultLiveHandsFace.skel", pose, 1.0f);
    // renderBoxScene uses the skeleton and the base mesh without testing them, so a character
    // lacking either is not handed out.
    if (!character || !character->skeleton || !character->baseMesh) return nullptr;
    pose.resize(size_t(character->skeleton->getNumDofs()), 0.0f);
    return character;
}

Scene renderBoxScene(const std::shared_ptr<Character>& character, const std::vector<float>& pose,
                     const SceneOptions& o) {
    Scene scene = emptyScene(o);
    scene.skeleton = character->skeleton;
    scene.truth = pose;
    SkeletonState state(character->skeleton);
    state.update(pose);
    // Skinning works on a copy, so the base mesh keeps its rest shape and the character can be
    // posed again.
    scene.posedMesh = std::make_shared<MeshBuffer>(*character->baseMesh);
    character->applyToSkinning(state, scene.posedMesh);
    for (size_t i = 0; i < scene.views.size(); ++i) {
        SceneView& v = scene.views[i];
        paintMesh(scene.cameras[i], *scene.posedMesh, v.rgb, v.depth, v.mask);
    }
    addNoise(scene, o);
    return scene;
}

// The range from firstProxy on must lie within the skeleton's proxies, and pose must fit the same
// skeleton. The mask ends up as the union of all actors painted, and actors drawn with the same
// range share label numbers.
void addDiscActor(Scene& scene, const Skeleton& skeleton, const std::vector<float>& pose, int firstProxy,
                  int proxyCount) {
    SkeletonState state(&skeleton, pose);
    const auto& ps = state.getProxyState();
    std::vector<Float3> centres;
    std::vector<float> radii;
    std::vector<std::array<uint8_t, 3>> colours;
    for (int k = firstProxy; k < firstProxy + proxyCount; ++k) {
        centres.push_back(ps.position[size_t(k)]);
        // The proxy's variance is used directly as the sphere's radius in millimetres.
        radii.push_back(ps.variance[size_t(k)]);
        colours.push_back(segmentColour(skeleton.proxies[size_t(k)].jointIndex));
    }
    // The list only grows, so colours of an earlier actor outside this range survive: first 20 and
    // count 10 make it at least 30 long.
    if (scene.proxyColours.size() < size_t(firstProxy + proxyCount))
        scene.proxyColours.resize(size_t(firstProxy + proxyCount));
    for (int k = 0; k < proxyCount; ++k) scene.proxyColours[size_t(firstProxy + k)] = colours[size_t(k)];
    for (size_t i = 0; i < scene.views.size(); ++i) {
        SceneView& v = scene.views[i];
        paintDiscs(scene.cameras[i], centres, radii, colours, firstProxy, v.rgb, v.depth, v.mask, v.labels);
    }
}

// The view index serves as the camera number and the frame number is 0; makeTrackingShot sets the
// real frame on the buffer afterwards.
std::shared_ptr<ImageBuffer> imageBuffer(const Scene& scene, size_t i, int64_t timestamp) {
    return ImageBuffer::fromColorImage(scene.views[i].rgb, true, timestamp, videoframe_t{int32_t(i), 0}, FULL);
}

// The mask has one channel and is spread to three equal ones, so that it can pass through the same
// colour image constructor.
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
