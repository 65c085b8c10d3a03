#pragma once
// The viewport's geometry without OpenGL: the mapping between widget pixels and
// normalised image coordinates of the viewport's camera under the 2-D zoom
// window, the projection the viewport loads before panels draw (as plain
// column-major matrices), viewing rays, and the free camera's orbit, pan and
// dolly steps. CentralWindow calls these with its own state; tests call them
// directly.
//
// Normalised image coordinates: x from 0 (left edge) to 1 (right edge), y from
// 0 (top edge) to aspect (bottom edge) in the same unit; aspect = image height
// over width. World coordinates are millimetres with y up.
#include "core/camera/Camera.h"

// What the mappings depend on: the painted size, the zoom window and the
// camera's aspect and image orientation (row by row).
struct ViewMapping {
    float width = 1, height = 1; // pixels painted (never below 1)
    float zoom = 1;
    float zoomCentre[2] = {0.5f, 0.5f};
    float aspect = 0.75f;
    float orientation[4] = {1, 0, 0, 1};

    static ViewMapping of(const Camera& camera, float width, float height, float zoom, const float zoomCentre[2]);

    // Displayed width over height of the image: 4/3 for aspect 0.
    float displayRatio() const;
    // Image size on screen in pixels (W, H).
    void imageDisplaySize(float& W, float& H) const;
    // Pixels per image unit.
    float pixelsPerUnit() const;
    bool turned() const { return orientation[0] == 0; }

    CamVec2 imageToWidget(const CamVec2& p) const;
    CamVec2 widgetToImage(const CamVec2& pixel) const;
    // Widget positions of the image points (0, 0) and (1, 1).
    void imageCorners(CamVec2& topLeft, CamVec2& bottomRight) const;
    // Image points shown at the widget corners (0, 0) and (width, height).
    void visibleImageRect(CamVec2& atOrigin, CamVec2& atFarCorner) const;
};

// Keeps the zoom window inside the image (at zoom 1 the centre becomes
// (0.5, aspect / 2)). The zoom itself is not changed.
void clampZoomCentre(float zoom, float aspect, float zoomCentre[2]);

// The projection that puts a world point at exactly the pixel imageToWidget
// gives for its projection (perspective), or the free camera's orthographic
// view (orthographic: an orthographic box of the visible window scaled to the
// orbit centre's distance). Column-major like OpenGL.
CamMat4 viewportProjectionMatrix(const Camera& camera, const ViewMapping& m, bool orthographic,
                                 const float orbitCentre[3]);

// The viewing ray of the camera through normalised image point p: origin the
// camera centre, direction the unit vector toward the inverse projection of
// (1000 x, 1000 y, 1000, 1). Returns the squared length before normalising; a
// zero-length direction is left unnormalised and 0 is returned.
float getViewRay(const Camera& camera, const CamVec2& p, CamVec3& origin, CamVec3& direction);

// Free-camera steps. last and current are the previous and present cursor
// positions in image coordinates; m maps them to pixels.
// Orbit about orbitCentre by the pixel distance moved (0.005 of the distance
// per pixel), keeping the distance; with the up axis fixed the right vector
// stays horizontal and the image orientation becomes the normal one.
void orbitCamera(Camera& camera, const float orbitCentre[3], const ViewMapping& m, const CamVec2& last,
                 const CamVec2& current, bool upAxisFixed);
// Moves camera and orbit centre alike so the point under the cursor at the
// orbit centre's depth follows it (three times the ray offset).
void panCamera(Camera& camera, float orbitCentre[3], const CamVec2& last, const CamVec2& current);
// Scales the distance to the orbit centre by k.
void dollyCamera(Camera& camera, const float orbitCentre[3], float k);
// The up vector of a camera: its negated image-down axis.
CamVec3 cameraUpVector(const Camera& camera);
CamVec3 cameraRightVector(const Camera& camera);

// The zoom window that frames a person: from the weighted centre's projection
// (x, y) and the image distance delta to the projection of a point 0.67 of the
// person's extent above it, zoom = max(1, aspect * 0.5 / delta). False (and
// nothing written) when delta is not a positive finite number.
bool followZoomFromProjection(float aspect, float x, float y, float delta, float& zoom, float centre[2]);
