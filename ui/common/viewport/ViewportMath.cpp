/*
 * Maps between normalised image coordinates and widget pixels, builds the matching projection
 * matrix, and moves the camera for orbit, pan and dolly. ViewMapping::of() takes a snapshot of
 * camera and view, which must be rebuilt after either changes. imageToWidget() is the forward
 * mapping; visibleImageRect() inverts it from two mapped points and feeds both widgetToImage() and
 * viewportProjectionMatrix(), so picking and drawing agree. The camera movers take image points:
 * orbiting turns them back into pixels, panning into rays through getViewRay().
 */
#include "common/viewport/ViewportMath.h"

#include <algorithm>
#include <cmath>

namespace {

struct V3 {
    float x, y, z;
};
V3 v(const CamVec3& c) { return {c.x, c.y, c.z}; }
V3 v(const float* p) { return {p[0], p[1], p[2]}; }
CamVec3 c3(const V3& a) { return {a.x, a.y, a.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float norm(V3 a) { return std::sqrt(dot(a, a)); }
// A zero vector stays zero; orbitCamera() relies on this to detect a direction it cannot use.
V3 normalise(V3 a) {
    const float n = norm(a);
    return n > 0 ? a * (1 / n) : a;
}

// Column-major 4x4 product a * b.
CamMat4 mul(const CamMat4& a, const CamMat4& b) {
    CamMat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a(i, k) * b(k, j);
            r(i, j) = s;
        }
    return r;
}

// glOrtho's matrix.
CamMat4 ortho(float l, float r, float b, float t, float n, float f) {
    // Only six entries are written, so the rest must come from CamMat4's default being the
    // identity.
    CamMat4 m;
    m(0, 0) = 2 / (r - l);
    m(1, 1) = 2 / (t - b);
    m(2, 2) = -2 / (f - n);
    m(0, 3) = -(r + l) / (r - l);
    m(1, 3) = -(t + b) / (t - b);
    m(2, 3) = -(f + n) / (f - n);
    return m;
}

} // namespace

ViewMapping ViewMapping::of(const Camera& camera, float width, float height, float zoom, const float zoomCentre[2]) {
    ViewMapping m;
    // A collapsed widget counts as one pixel, which keeps the later divisions by width and height
    // finite.
    m.width = std::max(1.f, width);
    m.height = std::max(1.f, height);
    // The camera's own zoom widens the view about the image centre; a zoom that
    // is not a positive number leaves the view as it is.
    const float cameraZoom = camera.zoom() > 0 && std::isfinite(camera.zoom()) ? camera.zoom() : 1.f;
    // A camera zoom of 2 at view zoom 1 gives 0.5, showing twice the extent.
    m.zoom = zoom / cameraZoom;
    m.zoomCentre[0] = zoomCentre[0];
    m.zoomCentre[1] = zoomCentre[1];
    m.aspect = camera.getImageAspect();
    const float* o = camera.getOrientationMatrix();
    for (int i = 0; i < 4; ++i) m.orientation[i] = o[i];
    return m;
}

// Width over height as displayed; aspect is the image's height over its width. At 0.75 an upright
// image gives 1 / 0.75 = 1.33, a quarter turn gives 0.75.
float ViewMapping::displayRatio() const {
    if (aspect == 0) return 4.f / 3.f;
    const float* O = orientation;
    return std::fabs((aspect * O[1] + O[0]) / (aspect * O[3] + O[2]));
}

void ViewMapping::imageDisplaySize(float& W, float& H) const {
    const float r = displayRatio();
    // Fits the whole image at zoom 1. In an 800 by 800 widget with ratio 4/3, width is the limit
    // and the image is 800 by 600.
    if (height * r > width) {
        W = width * zoom;
        H = width * zoom / r;
    } else {
        W = height * zoom * r;
        H = height * zoom;
    }
}

float ViewMapping::pixelsPerUnit() const {
    float W, H;
    imageDisplaySize(W, H);
    // The unit is the image's width for both axes; on a turned image that width runs along the
    // widget's height.
    return orientation[0] != 0 ? W : H;
}

// The zoom centre lands in the middle of the widget. At 800 by 600 with 800 pixels per unit, a
// point 0.25 to its right appears at x = 400 + 200 = 600.
CamVec2 ViewMapping::imageToWidget(const CamVec2& p) const {
    const float s = pixelsPerUnit();
    const float dx = p.x - zoomCentre[0], dy = p.y - zoomCentre[1];
    const float* O = orientation;
    return {width / 2 + s * (O[0] * dx + O[1] * dy), height / 2 + s * (O[2] * dx + O[3] * dy)};
}

void ViewMapping::imageCorners(CamVec2& topLeft, CamVec2& bottomRight) const {
    topLeft = imageToWidget({0, 0});
    // (1, 1) is a reference point for the linear mapping; the image's bottom edge is at y =
    // aspect.
    bottomRight = imageToWidget({1, 1});
}

// a is the image point at widget (0, 0) and b the one at (width, height). Depending on the
// orientation a may exceed b, so callers must not assume an order.
void ViewMapping::visibleImageRect(CamVec2& a, CamVec2& b) const {
    CamVec2 c0, c1;
    imageCorners(c0, c1);
    // Image coordinate as a linear function of one widget axis, through the two corners.
    auto along = [](float pixel, float p0, float p1) { return (pixel - p0) / (p1 - p0); };
    if (!turned()) {
        a = {along(0, c0.x, c1.x), along(0, c0.y, c1.y)};
        b = {along(width, c0.x, c1.x), along(height, c0.y, c1.y)};
    } else {
        // Widget x follows image y and widget y follows image x.
        a = {along(0, c0.y, c1.y), along(0, c0.x, c1.x)};
        b = {along(height, c0.y, c1.y), along(width, c0.x, c1.x)};
    }
}

CamVec2 ViewMapping::widgetToImage(const CamVec2& pixel) const {
    CamVec2 a, b;
    visibleImageRect(a, b);
    const float fx = pixel.x / width, fy = pixel.y / height;
    if (!turned()) return {a.x + fx * (b.x - a.x), a.y + fy * (b.y - a.y)};
    return {a.x + fy * (b.x - a.x), a.y + fx * (b.y - a.y)};
}

void clampZoomCentre(float zoom, float aspect, float c[2]) {
    const float z = zoom > 0 ? zoom : 1;
    // Keeps the visible window inside the image: zoom 2 allows 0.25 to 0.75. Below zoom 1 the
    // limits cross and the centre is forced to the middle.
    const float lo = 0.5f / z, hi = 1 - 0.5f / z;
    c[0] = lo <= hi ? std::min(std::max(c[0], lo), hi) : 0.5f;
    const float ylo = aspect * 0.5f / z, yhi = aspect - aspect * 0.5f / z;
    c[1] = ylo <= yhi ? std::min(std::max(c[1], ylo), yhi) : aspect * 0.5f;
}

CamMat4 viewportProjectionMatrix(const Camera& camera, const ViewMapping& m, bool orthographic,
                                 const float orbitCentre[3]) {
    // The orientation in the upper-left block.
    CamMat4 P;
    P(0, 0) = m.orientation[0];
    P(0, 1) = m.orientation[1];
    P(1, 0) = m.orientation[2];
    P(1, 1) = m.orientation[3];

    CamVec2 a, b;
    m.visibleImageRect(a, b);
    const float k = camera.getUndistortionScale();
    const float aspect = m.aspect != 0 ? m.aspect : 0.75f;
    // Moves the visible part to a range centred on 0: image x from 0 to 1 becomes -k to k, and y
    // is flipped so that the top is positive.
    const float x0 = (2 * a.x - 1) * k, x1 = (2 * b.x - 1) * k;
    const float y0 = (1 - 2 * a.y / aspect) * k, y1 = (1 - 2 * b.y / aspect) * k;
    float xs = std::min(x0, x1), xl = std::max(x0, x1), ys = std::min(y0, y1), yl = std::max(y0, y1);
    const bool turned = m.turned();

    if (orthographic) {
        const V3 C = v(camera.getPosition());
        const float dist = norm(v(orbitCentre) - C);
        // Each axis gets its own half field of view, so that the picture keeps
        // its proportions and matches the perspective one at the orbit centre's
        // depth (one factor for both would stretch x by 1 / aspect).
        const CamVec2 fov = camera.getFieldOfView();
        // Half the visible extent at the orbit centre: 90 degrees at distance 1000 gives tan(45°)
        // * 1000 = 1000.
        const float sx = std::tan(fov.x / 2) * dist, sy = std::tan(fov.y / 2) * dist;
        if (!turned) return mul(P, ortho(sx * xs, sx * xl, -sy * ys, -sy * yl, 1e-5f, 1e6f));
        return mul(P, ortho(sx * xl, sx * xs, -sy * yl, -sy * ys, 1e-5f, 1e6f));
    }
    // Near 1 and far -1 leave depth unchanged, so this only crops and scales. Swapped bounds
    // negate both axes for a turned image.
    const CamMat4 window = !turned ? ortho(xs, xl, ys, yl, 1, -1) : ortho(xl, xs, yl, ys, 1, -1);
    return mul(mul(P, window), camera.getGLProjection());
}

// Casts a ray through an image point by unprojecting it at depth 1000. Returns the squared
// distance to that point, or 0 if no direction could be found.
float getViewRay(const Camera& camera, const CamVec2& p, CamVec3& origin, CamVec3& direction) {
    const CamMat4& Pi = camera.getInverseProjection();
    const float h[4] = {1000 * p.x, 1000 * p.y, 1000, 1};
    float q[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) q[r] += Pi(r, c) * h[c];
    if (q[3] != 0 && q[3] != 1)
        for (float& e : q) e /= q[3];
    origin = camera.getPosition();
    V3 d = V3{q[0], q[1], q[2]} - v(origin);
    const float len2 = dot(d, d);
    if (!(len2 > 0)) {
        direction = c3(d);
        return 0;
    }
    direction = c3(d * (1 / std::sqrt(len2)));
    return len2;
}

CamVec3 cameraUpVector(const Camera& camera) {
    const CamMat4& C = camera.getCameraToWorld();
    // The second column of the camera-to-world matrix is negated to give up; the right vector uses
    // the first as it is.
    return {-C(0, 1), -C(1, 1), -C(2, 1)};
}

CamVec3 cameraRightVector(const Camera& camera) {
    const CamMat4& C = camera.getCameraToWorld();
    return {C(0, 0), C(1, 0), C(2, 0)};
}

void orbitCamera(Camera& camera, const float orbitCentre[3], const ViewMapping& m, const CamVec2& last,
                 const CamVec2& current, bool upAxisFixed) {
    const V3 C = v(camera.getPosition()), o = v(orbitCentre);
    const float d = norm(o - C);
    V3 R = v(cameraRightVector(camera)), U = v(cameraUpVector(camera));
    const V3 U0 = upAxisFixed ? V3{0, 1, 0} : U;
    // With the camera on the orbit centre there is no line to follow, so its own axes supply the
    // direction.
    const V3 f = d != 0 ? normalise(o - C) : normalise(cross(U, R));
    if (upAxisFixed) {
        R = normalise(cross(f, V3{0, 1, 0}));
        U = normalise(cross(R, f));
        camera.setOrientation(1);
    }
    const CamVec2 lp = m.imageToWidget(last), cp = m.imageToWidget(current);
    const float dx = lp.x - cp.x, dy = lp.y - cp.y;
    // One pixel moves the camera by 0.005 of its distance, so dragging feels the same near and
    // far.
    V3 Cn = C + R * (0.005f * d * dx) - U * (0.005f * d * dy);
    if (d != 0) {
        const float n = norm(Cn - o);
        // The step runs along a tangent and would drift outwards; this puts the camera back at
        // distance d.
        if (n > 0) Cn = o + (Cn - o) * (d / n);
    }
    const V3 view = normalise(o - Cn);
    const V3 right = normalise(cross(view, U0));
    const V3 up = normalise(cross(right, view));
    // A view straight along the fixed up axis has no right vector: keep the pose.
    if (!(norm(right) > 0.5f) || !(norm(view) > 0.5f)) return;
    camera.setPosition(c3(Cn));
    camera.setViewDirection(c3(view));
    camera.setRightVector(c3(right));
    camera.setUpVector(c3(up));
}

void panCamera(Camera& camera, float orbitCentre[3], const CamVec2& last, const CamVec2& current) {
    CamVec3 origin, d1c, d2c;
    getViewRay(camera, last, origin, d1c);
    getViewRay(camera, current, origin, d2c);
    const V3 C = v(origin), o = v(orbitCentre), d1 = v(d1c), d2 = v(d2c);
    // p1 is the point on the old ray nearest the orbit centre, p2 the point on the new ray nearest
    // p1. Camera and centre move by the same delta, so their distance stays the same.
    const V3 p1 = C + d1 * dot(o - C, d1);
    const V3 p2 = C + d2 * dot(p1 - C, d2);
    const V3 delta = (p1 - p2) * 3;
    camera.setPosition(c3(C + delta));
    orbitCentre[0] += delta.x;
    orbitCentre[1] += delta.y;
    orbitCentre[2] += delta.z;
}

void dollyCamera(Camera& camera, const float orbitCentre[3], float k) {
    const V3 C = v(camera.getPosition()), o = v(orbitCentre);
    // k = 0.5 halves the distance to the centre and k = 1 changes nothing; the view direction is
    // not touched.
    camera.setPosition(c3(o + (C - o) * k));
}

bool followZoomFromProjection(float aspect, float x, float y, float delta, float& zoom, float centre[2]) {
    if (!(delta > 0) || !std::isfinite(delta) || !std::isfinite(x) || !std::isfinite(y)) return false;
    // Chooses the zoom at which half the visible image height equals delta: aspect 0.75 and delta
    // 0.125 give 3. It never goes below 1. Rejected input leaves zoom and centre as they were.
    zoom = std::max(1.f, aspect * 0.5f / delta);
    centre[0] = x;
    centre[1] = y;
    return true;
}
