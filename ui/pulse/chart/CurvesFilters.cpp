// The curve filters of the current chart and the floor tools the user edits
// with the mouse in a viewport: the corners of a polygon filter, the chart
// region (a rectangle on the floor applied as the first pre filter) and the
// sync pick of the gait annotations.
#include "chart/CWPluginCurves.h"

#include <cmath>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/ViewportMath.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/log.h"

namespace {

// The result stays squared to save the root, so a limit compared with it must be squared too: 1000
// stands for a distance of about 31.6 world units.
float squaredDistance(const ChartPoint3& a, const ChartPoint3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Points closer than this (squared, world units) count as the same place.
constexpr float PICK_DISTANCE_SQUARED = 1000.0f;

} // namespace

// Cuts the view ray with the floor plane y = 0 by solving o.y + t * d.y = 0. With o.y = 1500 and
// d.y = -0.5, t is 3000. A ray almost parallel to the floor would divide by nearly zero, so it
// gets a fixed, very large t and yields a point far away.
ChartPoint3 CWPluginCurves::floorPointUnderMouse(CentralWindow* viewport, float x, float y) {
    CamVec3 o, d;
    getViewRay(viewport->camera, CamVec2{x, y}, o, d);
    const float t = std::fabs(d.y) > 0.001f ? -o.y / d.y : 1000000.0f;
    return {o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
}

// Sets up the three parameter boxes for filter type k. The table is indexed by parameter first and
// by type second, so k must match the order of the type chooser.
void CWPluginCurves::filterTypeSelected(int k) {
    try {
        if (k < 0 || k >= CurveFilterTypeCount) return;
        VellimDoubleSpinBox* boxes[] = {form.filterP1, form.filterP2, form.filterP3};
        const FilterParameterTable& table = filterParameterTable();
        for (int i = 0; i < 3; ++i) {
            const FilterParameterInfo& r = table[size_t(i)][size_t(k)];
            VellimDoubleSpinBox* box = boxes[i];
            // Changing limits and value makes a spin box emit change signals; they are held back
            // until this box is fully set up.
            const QSignalBlocker block(box);
            box->setPrefix(QString::fromStdString(r.key) + ": ");
            // An empty key means that the type has no such parameter, and its box is hidden.
            box->setVisible(!r.key.empty());
            box->setToolTip(r.description.empty() ? QString("Parameter a") : QString::fromStdString(r.description));
            // The order matters: a Qt spin box rounds its limits to the decimals in force, and the
            // default can be taken unclipped only when the new limits are in place.
            box->setDecimals(r.decimals);
            box->setMinimum(r.minimum);
            box->setMaximum(r.maximum);
            box->setSingleStep(r.step);
            box->setDefaultValue(r.defaultValue, true);
        }
        // Corners belong to the polygon type alone, so choosing another type discards an
        // unfinished polygon.
        if (k != FilterPolygon) {
            polygonPoints.clear();
            polygonGathering = false;
        }
    } catch (const std::exception& e) {
        logWarning("Chart: could not show the filter parameters: %s", e.what());
    }
}

// Adds the chosen filter. A polygon takes two calls: the first, with fewer than three corners,
// starts the gathering and returns, and a later one builds the filter from the corners. Called
// with two corners while gathering, it asks for one more and changes nothing.
void CWPluginCurves::addFilter() {
    try {
        if (!currentChart) return;
        const int kind = form.filterType->currentIndex();
        if (kind < 0) return;
        CurveFilter filter(kind, {float(form.filterP1->value()), float(form.filterP2->value()),
                                  float(form.filterP3->value()), 0.0f});
        if (kind == FilterPolygon) {
            if (!polygonGathering && polygonPoints.size() < 3) {
                if (!regionDragging) {
                    polygonGathering = true;
                    return;
                }
                logWarning("Chart: Can't start gathering filter points before finishing with the chart region");
            } else {
                if (polygonPoints.size() < 3) {
                    logNote("Chart: Can't add polygon filter with less than 3 postFilterPoints, please select %lu more.",
                            static_cast<unsigned long>(3 - polygonPoints.size()));
                    return;
                }
                filter.applied = false;
                // The corners move into the filter before the list is emptied. The list is emptied
                // whether or not the chart accepts the filter, so after a refusal the polygon has
                // to be drawn again.
                filter.points3Db = polygonPoints;
                polygonPoints.clear();
                polygonGathering = false;
            }
        }
        // The flag true addresses the filters the user adds here, while the chart region passes
        // false. Settings and controls are touched only if the chart took the filter.
        if (currentChart->applyFilter(filter, true)) {
            saveChartSettings();
            updateControls();
        }
    } catch (const std::exception& e) {
        logWarning("Chart: could not add the filter: %s", e.what());
    }
}

void CWPluginCurves::removeFilter() {
    try {
        if (!currentChart) return;
        const int index = form.filtersApplied->currentIndex();
        if (index < 0) return;
        // The row of the list serves directly as the filter's index, so both must keep the same
        // order. Removal shifts the later indices, which is why the controls are refreshed
        // afterwards.
        currentChart->removeFilter(size_t(index), true);
        saveChartSettings();
        updateControls();
    } catch (const std::exception& e) {
        logWarning("Chart: could not remove the filter: %s", e.what());
    }
}

// Offers a click to the polygon, the region and the sync pick in turn. These checks don't exclude
// each other, so one click can serve several tools. The result tells whether one of them used it.
bool CWPluginCurves::mousePressEvent(const MouseEventRecord& record) {
    try {
        if (!record.viewport) return false;
        if (record.buttons & Qt::RightButton) {
            // The first right click ends the gathering and keeps the corners; a second one drops
            // them.
            if (polygonGathering) polygonGathering = false;
            else polygonPoints.clear();
            return false;
        }
        if (!(record.buttons & Qt::LeftButton)) return false;
        const ChartPoint3 p = floorPointUnderMouse(record.viewport, record.x, record.y);
        bool consumed = false;
        // The polygon: closing it, moving its last point or adding one.
        const size_t n = polygonPoints.size();
        // This test precedes the others so that a click near the first corner closes the polygon
        // instead of adding a corner there. It needs two existing corners, or the second click
        // could already close it.
        if (n >= 2 && squaredDistance(p, polygonPoints.front()) < PICK_DISTANCE_SQUARED) {
            polygonGathering = false;
        } else if ((record.modifiers & Qt::ControlModifier) && n >= 2) {
            // Control replaces the last corner, and does so even after the gathering has ended.
            polygonPoints.back() = p;
            consumed = true;
        } else if (polygonGathering) {
            polygonPoints.push_back(p);
            consumed = true;
        }
        // The region: its first corners, or picking a corner to drag.
        if (regionDragging && regionCorners.size() != 4) {
            // All four corners start at the clicked point; mouseMoveEvent then spreads them into a
            // rectangle.
            for (int i = 0; i < 4; ++i) regionCorners.push_back(p);
            consumed = true;
        } else if (!regionDragging && regionCorners.size() == 4) {
            for (int i = 0; i < 4; ++i)
                if (squaredDistance(p, regionCorners[size_t(i)]) < PICK_DISTANCE_SQUARED) {
                    // The first corner in range wins, so among coinciding corners the lowest index
                    // is dragged.
                    draggedCorner = i;
                    regionDragging = true;
                    consumed = true;
                    break;
                }
        }
        // The sync light.
        if (syncPickArmed && interface) {
            if (CentralWindow* under = interface->viewportUnderMouse()) {
                syncPoint = p;
                syncCamera = under->cameraIndex;
                annotateSync();
                consumed = true;
            }
        }
        if (consumed && interface) interface->requestCameraRefresh(-1);
        return consumed;
    } catch (const std::exception& e) {
        logWarning("Chart: could not handle the mouse press: %s", e.what());
        return false;
    }
}

bool CWPluginCurves::mouseMoveEvent(const MouseEventRecord& record) {
    try {
        if (!record.viewport || !(record.buttons & Qt::LeftButton)) return false;
        const ChartPoint3 p = floorPointUnderMouse(record.viewport, record.x, record.y);
        // The newest corner follows the mouse while the left button is held.
        if (polygonGathering && !polygonPoints.empty()) polygonPoints.back() = p;
        if (regionDragging && regionCorners.size() == 4) {
            // Brings any index, even a negative one, into 0 to 3: -1 becomes 3.
            const int d = ((draggedCorner % 4) + 4) % 4;
            // The opposite corner stays fixed and the two neighbours take one coordinate from
            // each. Dragging corner 1 to (500, -300) with corner 3 at (-200, 400) puts corner 0 at
            // (-200, -300) and corner 2 at (500, 400). An even d can reverse the winding, so
            // nothing should depend on it.
            const ChartPoint3 opposite = regionCorners[size_t((d + 2) % 4)];
            regionCorners[size_t(d)] = p;
            regionCorners[size_t((d + 3) % 4)] = {opposite[0], 0.0f, p[2]};
            regionCorners[size_t((d + 1) % 4)] = {p[0], 0.0f, opposite[2]};
        }
        if ((polygonGathering || regionDragging) && interface) interface->requestCameraRefresh(-1);
    } catch (const std::exception& e) {
        logWarning("Chart: could not handle the mouse move: %s", e.what());
    }
    return false;
}

bool CWPluginCurves::mouseReleaseEvent(const MouseEventRecord& record) {
    try {
        if (!record.viewport) return false;
        if (polygonGathering && (record.buttons & Qt::LeftButton) && !polygonPoints.empty())
            polygonPoints.back() = floorPointUnderMouse(record.viewport, record.x, record.y);
        if (regionDragging) {
            // Cleared before the chart is checked, so the drag ends even when there is no chart to
            // filter.
            regionDragging = false;
            if (!currentChart) return false;
            CurveFilter region(FilterPolygon, {0.0f, 1.0f, 0.0f, 0.0f});
            region.applied = false;
            region.points3Db = regionCorners;
            // The region lives at index 0 of the pre filters. Replacing it there, rather than
            // adding another, keeps a single region however often it is dragged.
            const bool ok = currentChart->isFilterIndexValid(0, false) ? currentChart->replaceFilter(0, region, false)
                                                                       : currentChart->applyFilter(region, false);
            if (!ok) logWarning("Chart: could not apply region filter!");
            saveChartSettings();
            updateControls();
        }
    } catch (const std::exception& e) {
        logWarning("Chart: could not handle the mouse release: %s", e.what());
    }
    return false;
}
