#pragma once
// What a viewport hands to the panels' input hooks. Positions are normalised
// image coordinates of the viewport's camera: x from 0 at the left edge to 1 at
// the right edge, y downward from 0 in the same unit.
class CentralWindow;
class QMimeData;

struct MouseEventRecord {
    float x = 0, y = 0;
    int modifiers = 0; // Qt keyboard modifiers
    int buttons = 0;   // Qt mouse buttons held
    CentralWindow* viewport = nullptr;
};

struct WheelEventRecord {
    int delta = 0; // Qt's vertical wheel delta, positive away from the user
    float x = 0, y = 0;
    int modifiers = 0;
    int buttons = 0;
    CentralWindow* viewport = nullptr;
};

struct KeyEventRecord {
    int key = 0; // Qt key code
    int modifiers = 0;
    CentralWindow* viewport = nullptr;
};

struct DropEventRecord {
    float x = 0, y = 0;
    const QMimeData* mimeData = nullptr;
    CentralWindow* viewport = nullptr;
};
