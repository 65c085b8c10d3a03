/*
 * Reads cameras from a BTS XML file, one per EVOCalibrationParams element under the root. The
 * elements of a camera are first gathered into plain arrays, and only a complete set is turned
 * into a record, so a bad camera costs a warning and not the whole file. The map is emptied before
 * the file is opened, which leaves it empty after a failure.
 */
#include "io/calibration/BtsCalibration.h"

#include "core/misc/log.h"
#include "io/calibration/ImportSupport.h"

using namespace calibration_import;

namespace {

// The texts of `count` elements named `child` from the first one on, as numbers.
bool childValues(const XmlNode* parent, const char* name, const char* child, int count, double* values) {
    // Only the first value is looked up by name; the others are the siblings that follow, whatever
    // they are called. Too few values or text that is not a number fails the whole set, while
    // surplus values are ignored.
    const XmlNode* element = parent->first_node(name);
    const XmlNode* n = element ? element->first_node(child) : nullptr;
    for (int i = 0; i < count; ++i, n = n ? n->next_sibling() : nullptr)
        if (!n || !parseReal(n->value(), values[i])) return false;
    return fitsRecord(values, static_cast<size_t>(count));
}

} // namespace

bool readBtsCalibration(const std::string& path, CalibrationMap& calibration) {
    calibration.clear();
    std::vector<char> data;
    if (!readWholeFile(path, "BTS", LOG_WARNING, data)) return false;
    XmlDocument doc;
    if (!parseXml(doc, data, "BTS", path, LOG_WARNING)) return false;
    const XmlNode* root = doc.first_node("ArrayOfEVOCalibrationParams");
    if (!root) {
        logWarning("no node 'ArrayOfEVOCalibrationParams' found in BTS calibration file %s", path.c_str());
        return false;
    }
    Camera record("Camera");
    uint64_t index = 0;
    // The index advances in the loop header so that skipped cameras count too: if the second of
    // three is incomplete, the keys are 0 and 2.
    for (const XmlNode* cam = root->first_node("EVOCalibrationParams"); cam;
         cam = cam->next_sibling("EVOCalibrationParams"), ++index) {
        double size[2], centre[2], focal[2], rotation[9], position[3], radial[2];
        int64_t W = 0, H = 0;
        const XmlNode* sizeNode = cam->first_node("Size");
        const XmlNode* first = sizeNode ? sizeNode->first_node("int") : nullptr;
        const XmlNode* second = first ? first->next_sibling() : nullptr;
        bool complete = first && second && parseInteger(first->value(), W) && parseInteger(second->value(), H) &&
                        W > 0 && H > 0 && W <= 1000000 && H <= 1000000;
        size[0] = double(W);
        size[1] = double(H);
        // The chain stops at the first failure, so the arrays may be partly unset and must not be
        // read unless complete is true. Width and focal[0] are divisors below, hence the tests
        // against 0.
        complete = complete && childValues(cam, "OpticalCenter", "double", 2, centre) &&
                   childValues(cam, "Focal", "double", 2, focal) && focal[0] != 0 &&
                   childValues(cam, "RotationMatrix", "double", 9, rotation) &&
                   childValues(cam, "Position", "double", 3, position) &&
                   childValues(cam, "RadialDistortion", "double", 2, radial);
        if (!complete) {
            logWarning("BTS calibration file %s: camera %llu is incomplete or invalid, skipped", path.c_str(),
                       static_cast<unsigned long long>(index));
            continue;
        }
        record.setSensorSize(float(size[0] * 0.0055), float(size[1] * 0.0055));
        // Both coordinates are divided by the width: centre (1000, 500) in a 2000 x 1000 image
        // gives (0.5, 0.25).
        setPrincipalPoint(record, float(centre[0] / size[0]), float(centre[1] / size[0]));
        const double fx = focal[0] / size[0], fy = focal[1] / size[0];
        record.setFocalLength(float(fx), float(fy / fx));
        // Only the 3 x 3 part is replaced, row by row: rotation[5] goes to row 1, column 2.
        CamMat4 W2C = record.getWorldToCamera();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) W2C(r, c) = float(rotation[r * 3 + c]);
        record.setWorldToCamera(W2C);
        record.setPosition(CamVec3{float(position[0] * 1000), float(position[1] * 1000), float(position[2] * 1000)});
        record.setDistortionModel("OpenCV");
        record.setDistortionParameters({float(radial[0]), float(radial[1]), 0, 0, 0});
        record.updateOrientation();
        calibration[index][0] = record;
    }
    return true;
}
