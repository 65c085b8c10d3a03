/*
 * Turns figures described by height and a few switches into FBX files, and collects log lines for
 * tests. writeFigureFbx sets the units and axes on a Writer first, then lets it add each figure
 * joint by joint, every offset being converted from the figure's own directions into file
 * coordinates. The captured lines lie in one buffer behind a mutex, shared by all LogLines objects
 * and emptied when one is created, so only one should live at a time.
 */
#include "ui/pulse/retarget/RetargetTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <mutex>

#include "core/misc/log.h"
#include "platform/fbx/FbxDocument.h"
#include "platform/fbx/FbxFormat.h"
#include "platform/fbx/FbxScene.h"

namespace retarget_test {

namespace {

using Vec = std::array<double, 3>;

// The three directions have no initial value: writeFigureFbx must fill them and unitsPerMm before
// the first joint is added.
struct Writer {
    fbx::DocumentBuilder b;
    Vec up, forward, left; // file coordinates of the figure's directions
    double unitsPerMm = 1.0;

    Vec fileVector(double x, double y, double z) const {
        // x to the figure's left, y up, z forward, in millimetres.
        Vec v{};
        // In a centimetre file with Z up, unitsPerMm is 0.1 and up is (0, 0, 1), so hips 900 mm
        // high land at (0, 0, 90).
        for (int a = 0; a < 3; ++a) v[a] = (x * left[a] + y * up[a] + z * forward[a]) * unitsPerMm;
        return v;
    }

    int64_t node(const std::string& name, const std::string& attribute, int64_t parent, const Vec& t) {
        int64_t id;
        fbx::Record& m = b.addObject("Model", name, "Model", attribute, id);
        fbx::DocumentBuilder::addVector(m, "Lcl Translation", "Lcl Translation", t[0], t[1], t[2], "A");
        fbx::DocumentBuilder::addVector(m, "Lcl Rotation", "Lcl Rotation", 0, 0, 0, "A");
        fbx::DocumentBuilder::addVector(m, "Lcl Scaling", "Lcl Scaling", 1, 1, 1, "A");
        int64_t a = 0;
        // A joint takes two objects, the model with its transform and an attribute giving its
        // kind. The attribute is connected to the model and the model to its parent, where 0 is
        // the scene root.
        b.addObject("NodeAttribute", name, "NodeAttribute", attribute, a);
        b.connect(a, id);
        b.connect(id, parent);
        return id;
    }

    // Offsets are relative to the parent and rotations are zero, so they simply add up. From the
    // hips at 0.5 the head end reaches 0.5 + 0.2 + 0.15 + 0.07 + 0.08 = 1.0 of the height, and the
    // feet 0.5 - 0.05 - 0.2 - 0.25 = 0.
    void figure(const Figure& f, int64_t parent) {
        const double h = f.heightMm;
        auto limb = [&](const std::string& name, int64_t p, double x, double y, double z) {
            return node(name, "LimbNode", p, fileVector(x, y, z));
        };
        const int64_t hips = limb("Hips", parent, 0, 0.5 * h, 0);
        if (f.spineOnly) {
            limb("Neck", limb("Spine", hips, 0, 0.2 * h, 0), 0, 0.3 * h, 0);
            return;
        }
        for (int side = 0; side < 2; ++side) {
            // The figure's left is +x; a mirrored figure swaps the names.
            const bool leftSide = (side == 0) != f.mirrored;
            const std::string s = leftSide ? "Left" : "Right";
            const double x = side == 0 ? 1.0 : -1.0;
            const int64_t upLeg = limb(s + "UpLeg", hips, x * 0.1 * h, -0.05 * h, 0);
            const int64_t leg = limb(s + "Leg", upLeg, 0, -0.2 * h, 0);
            const int64_t foot = limb(s + "Foot", leg, 0, -0.25 * h, 0);
            limb(s + "ToeBase", foot, 0, 0, 0.1 * h);
        }
        const int64_t spine = limb("Spine", hips, 0, 0.2 * h, 0);
        const int64_t neck = limb("Neck", spine, 0, 0.15 * h, 0);
        limb("HeadEnd", limb("Head", neck, 0, 0.07 * h, 0), 0, 0.08 * h, 0);
        for (int side = 0; side < 2; ++side) {
            const bool leftSide = (side == 0) != f.mirrored;
            const std::string s = leftSide ? "Left" : "Right";
            const double x = side == 0 ? 1.0 : -1.0;
            const int64_t arm = limb(s + "Arm", neck, x * 0.15 * h, -0.05 * h, 0);
            limb(s + "Hand", limb(s + "ForeArm", arm, x * 0.15 * h, 0, 0), x * 0.1 * h, 0, 0);
        }
    }
};

Vec axisVector(int axis, int sign) {
    Vec v{0, 0, 0};
    v[size_t(axis)] = sign;
    return v;
}

// Lines may be logged from loading threads while the test reads them.
std::mutex linesMutex;
std::vector<std::string> captured;

void capture(int, const std::string& text) {
    std::lock_guard<std::mutex> lock(linesMutex);
    captured.push_back(text);
}

} // namespace

std::string writeFigureFbx(const std::string& dir, const std::string& name, const FbxFile& file) {
    Writer w;
    w.b.setUnitScale(file.centimetresPerUnit);
    w.b.setAxes(file.up, file.upSign, file.front, file.frontSign, file.coord, file.coordSign);
    w.unitsPerMm = 0.1 / file.centimetresPerUnit;
    w.up = axisVector(file.up, file.upSign);
    w.forward = axisVector(file.front, file.frontSign);
    // The figure's left is the file's coordinate axis (its "X").
    w.left = axisVector(file.coord, file.coordSign);
    for (const Figure& f : file.figures) {
        // Without a name the hips hang directly under the scene root. With one, a Null node of
        // that name is put between them.
        if (f.name.empty()) {
            w.figure(f, 0);
        } else {
            int64_t id;
            w.b.addObject("Model", f.name, "Model", "Null", id);
            int64_t a;
            w.b.addObject("NodeAttribute", f.name, "NodeAttribute", "Null", a);
            w.b.connect(a, id);
            w.b.connect(id, 0);
            w.figure(f, id);
        }
    }
    const fbx::File f = w.b.finish(true);
    const std::string path = dir + "/" + name;
    std::string error;
    // A failed save marks the test as failed but still returns the path, so the caller runs on.
    if (!fbx::saveFile(f, path, error)) ADD_FAILURE() << error;
    return path;
}

void saveScreenshot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("ORVANTI_SCREENSHOTS");
    if (!dir || !*dir || !widget) return;
    widget->show();
    QApplication::processEvents();
    widget->grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

LogLines::LogLines() : savedBudget_(maxLogCount.exchange(1 << 30)) {
    {
        // Old lines are dropped before the callback is added; the other way round, a line logged
        // in between would be lost.
        std::lock_guard<std::mutex> lock(linesMutex);
        captured.clear();
    }
    addLogCallback(capture);
}

LogLines::~LogLines() {
    removeLogCallback(capture);
    maxLogCount.store(savedBudget_);
}

std::vector<std::string> LogLines::lines() const {
    std::lock_guard<std::mutex> lock(linesMutex);
    return captured;
}

bool LogLines::contains(const std::string& text) const {
    // lines() hands out a copy, so the lock is not held during the search.
    for (const std::string& l : lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

} // namespace retarget_test
