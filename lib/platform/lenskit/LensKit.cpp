/*
 * Supplies the default behaviour of the lens plug-in interface, the parameter storage lens models
 * can build on, and a numerical inverse for two-dimensional mappings. Writes by name go first to
 * the fixed built-in slots and then to the model's own table, and a changed value clears the
 * up-to-date flag. The half diagonal is derived separately, so initializeParameters() has to run
 * after the filmback values are written. The row functions and the longer distort overload fall
 * back on the model's single-position methods.
 */
#include "platform/lenskit/LensKit.h"

#include <cmath>
#include <cstring>

tde4_ld_plugin::~tde4_ld_plugin() = default;

bool tde4_ld_plugin::getParameterDefaultValue(const char*, bool&) { return false; }
bool tde4_ld_plugin::getParameterDefaultValue(const char*, int&) { return false; }
bool tde4_ld_plugin::getParameterDefaultValue(const char*, std::string&) { return false; }
bool tde4_ld_plugin::setParameterValue(const char*, bool) { return false; }
// Overload choice matters to callers: a literal 1 lands here and is refused, while 1.0 reaches the
// double version and is stored.
bool tde4_ld_plugin::setParameterValue(const char*, int) { return false; }
bool tde4_ld_plugin::setParameterValue(const char*, const char*) { return false; }

// Drops the start hint; a model that can profit from it has to override this overload.
bool tde4_ld_plugin::distort(double x0, double y0, double, double, double& x1, double& y1) {
    return distort(x0, y0, x1, y1);
}

// A failed position only clears its own ok[i]; the rest of the row is still computed.
void tde4_ld_plugin::undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    for (int i = 0; i < n; ++i) ok[i] = undistort(x0[i], y0, x1[i], y1[i]);
}

void tde4_ld_plugin::distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    for (int i = 0; i < n; ++i) ok[i] = distort(x0[i], y0, x1[i], y1[i]);
}

namespace ldpk {

namespace {

// The order must match BuiltinIndex, because a position found here directly indexes builtins_.
const char* const kBuiltinNames[BUILTIN_COUNT] = {
    "tde4_focal_length_cm",         "tde4_filmback_width_cm",       "tde4_filmback_height_cm",
    "tde4_lens_center_offset_x_cm", "tde4_lens_center_offset_y_cm", "tde4_pixel_aspect",
    "tde4_custom_focus_distance_cm"};

int builtinIndex(const char* identifier) {
    if (!identifier) return -1;
    for (int i = 0; i < BUILTIN_COUNT; ++i)
        if (std::strcmp(identifier, kBuiltinNames[i]) == 0) return i;
    return -1;
}

// Truncation still counts as success: with capacity 8, a 10-character text yields 7 characters and
// the terminating NUL.
bool copyText(const std::string& text, char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return true;
}

} // namespace

const char* builtinName(int index) { return index >= 0 && index < BUILTIN_COUNT ? kBuiltinNames[index] : nullptr; }

// ParameterInfo holds bare name pointers, so the strings behind them must outlive this object.
ldp_builtin::ldp_builtin(const char* modelName, std::vector<ParameterInfo> parameters)
    : modelName_(modelName), infos_(std::move(parameters)) {
    values_.reserve(infos_.size());
    for (const ParameterInfo& s : infos_) values_.push_back(s.defaultValue);
}

bool ldp_builtin::getModelName(char* name, size_t capacity) { return copyText(modelName_, name, capacity); }

bool ldp_builtin::getNumParameters(int& count) {
    count = parameterCount();
    return true;
}

bool ldp_builtin::getParameterName(int index, char* identifier, size_t capacity) {
    if (index < 0 || index >= parameterCount()) return false;
    return copyText(infos_[static_cast<size_t>(index)].name, identifier, capacity);
}

bool ldp_builtin::getParameterType(const char*, int& type) {
    type = LDP_TYPE_ADJUSTABLE_REAL;
    return true;
}

int ldp_builtin::ownIndex(const char* identifier) const {
    if (!identifier) return -1;
    for (size_t i = 0; i < infos_.size(); ++i)
        if (std::strcmp(identifier, infos_[i].name) == 0) return static_cast<int>(i);
    return -1;
}

// Built-in and unknown names also answer true, with 0.0; getParameterRange refuses both.
bool ldp_builtin::getParameterDefaultValue(const char* identifier, double& value) {
    int i = ownIndex(identifier);
    value = i >= 0 ? infos_[static_cast<size_t>(i)].defaultValue : 0.0;
    return true;
}

bool ldp_builtin::getParameterRange(const char* identifier, double& low, double& high) {
    int i = ownIndex(identifier);
    if (i < 0) return false;
    low = infos_[static_cast<size_t>(i)].low;
    high = infos_[static_cast<size_t>(i)].high;
    return true;
}

// Built-in names take precedence over a model's own parameter of the same name. Values are stored
// without checking them against the declared range.
bool ldp_builtin::setParameterValue(const char* identifier, double value) {
    double* slot = nullptr;
    int b = builtinIndex(identifier);
    if (b >= 0) {
        slot = &builtins_[b];
    } else {
        int i = ownIndex(identifier);
        if (i < 0) return false;
        slot = &values_[static_cast<size_t>(i)];
    }
    // NaN never equals itself: a NaN write always counts as a change.
    if (!(*slot == value)) upToDate_ = false;
    *slot = value;
    return true;
}

// Filmback sides of 3 and 4 give 2.5. The result is a snapshot that later writes don't refresh,
// and upToDate_ is left alone.
bool ldp_builtin::initializeParameters() {
    double w = builtins_[BUILTIN_FILMBACK_WIDTH], h = builtins_[BUILTIN_FILMBACK_HEIGHT];
    halfDiagonal_ = 0.5 * std::sqrt(w * w + h * h);
    return true;
}

bool ldp_builtin::getParameterValue(const char* identifier, double& value) const {
    int b = builtinIndex(identifier);
    if (b >= 0) {
        value = builtins_[b];
        return true;
    }
    int i = ownIndex(identifier);
    if (i < 0) return false;
    value = values_[static_cast<size_t>(i)];
    return true;
}

bool solveInverse2D(void (*f)(const void* ctx, double x, double y, double& fx, double& fy), const void* ctx,
                    double targetX, double targetY, double startX, double startY, double& x, double& y,
                    double tolerance, int maxIterations) {
    double px = startX, py = startY;
    // The inclusive bound lets the estimate after the last step be tested too: a limit of 50
    // allows 50 steps and 51 residual checks.
    for (int it = 0; it <= maxIterations; ++it) {
        double fx, fy;
        f(ctx, px, py, fx, fy);
        double rx = fx - targetX, ry = fy - targetY;
        if (!std::isfinite(rx) || !std::isfinite(ry)) break;
        // Comparing squares avoids a root. The test is strict, so a tolerance of 0 can never
        // succeed.
        if (rx * rx + ry * ry < tolerance * tolerance) {
            x = px;
            y = py;
            return true;
        }
        if (it == maxIterations) break;
        // Central differences; the models are smooth polynomials where defined.
        const double h = 1e-7;
        double ax, ay, bx, by, cx, cy, dx, dy;
        f(ctx, px + h, py, ax, ay);
        f(ctx, px - h, py, bx, by);
        f(ctx, px, py + h, cx, cy);
        f(ctx, px, py - h, dx, dy);
        double j00 = (ax - bx) / (2 * h), j10 = (ay - by) / (2 * h);
        double j01 = (cx - dx) / (2 * h), j11 = (cy - dy) / (2 * h);
        double det = j00 * j11 - j01 * j10;
        // A nearly singular Jacobian, such as when f ignores one coordinate, would make the
        // division below blow up.
        if (!std::isfinite(det) || std::fabs(det) < 1e-14) break;
        // Applies the inverse 2x2 Jacobian to the residual. With a diagonal of 2 and 4, zeros
        // elsewhere and residual (0.2, 0.4), det is 8 and both steps are 0.1.
        double sx = (j11 * rx - j01 * ry) / det;
        double sy = (-j10 * rx + j00 * ry) / det;
        px -= sx;
        py -= sy;
    }
    x = px;
    y = py;
    return false;
}

} // namespace ldpk
