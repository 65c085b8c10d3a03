#pragma once
// What the retargeting tests share: standing figures written as FBX files in
// chosen units and axes, and a log capture.
#include <array>
#include <memory>
#include <string>
#include <vector>

class QTemporaryDir;
class QWidget;

namespace retarget_test {

// One standing figure: height in millimetres, lying where up, forward and
// left point in the file's own coordinates (unit vectors of the file axes).
struct Figure {
    std::string name;  // root node name; empty: one unnamed skeleton under the root
    float heightMm = 1800.0f;
    bool mirrored = false; // "Left" joints on the figure's right side
    bool spineOnly = false; // no legs, arms or head: a plain chain
};

struct FbxFile {
    double centimetresPerUnit = 1.0;
    // The file's axis system as FBX stores it (axis 0 X, 1 Y, 2 Z).
    int up = 1, upSign = 1, front = 2, frontSign = 1, coord = 0, coordSign = 1;
    std::vector<Figure> figures{Figure{}};
};

// Writes the file into dir under name and answers its path.
std::string writeFigureFbx(const std::string& dir, const std::string& name, const FbxFile& file);

// Saves a picture of the widget as <name>.png into the folder named by the
// environment variable ORVANTI_SCREENSHOTS; does nothing without it.
void saveScreenshot(QWidget* widget, const std::string& name);

// The lines logged while it exists.
class LogLines {
public:
    LogLines();
    ~LogLines();
    bool contains(const std::string& text) const;
    std::vector<std::string> lines() const;

private:
    // The log's per-second budget is lifted while lines are captured: a test
    // that asserts a note must not lose it to the notes of a busy load.
    int savedBudget_;
};

} // namespace retarget_test
