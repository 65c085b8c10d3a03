#pragma once
// Our own stand-in for the lens-distortion plug-in kit: the plug-in interface
// every lens model implements, and the built-in base that keeps the sensor
// values ("built-ins") and a table of the model's own real parameters.
//
// Positions handed to distort/undistort are unit coordinates: x from 0 at the
// left edge to 1 at the right edge, y from 0 at the bottom edge to 1 at the top.
#include <cstddef>
#include <string>
#include <vector>

// Parameter type code answered for every real, adjustable parameter.
constexpr int LDP_TYPE_ADJUSTABLE_REAL = 5;

class tde4_ld_plugin {
public:
    virtual ~tde4_ld_plugin();

    // Name of the model, cut to the buffer (always NUL-terminated).
    virtual bool getModelName(char* name, size_t capacity) = 0;
    virtual bool getNumParameters(int& count) = 0;
    // Name of parameter i; false for an index outside 0..count-1.
    virtual bool getParameterName(int index, char* identifier, size_t capacity) = 0;
    virtual bool getParameterType(const char* identifier, int& type) = 0;

    // Only real parameters exist in these models: the other kinds are refused.
    virtual bool getParameterDefaultValue(const char* identifier, bool& value);
    virtual bool getParameterDefaultValue(const char* identifier, int& value);
    virtual bool getParameterDefaultValue(const char* identifier, std::string& value);
    virtual bool getParameterDefaultValue(const char* identifier, double& value) = 0;
    virtual bool getParameterRange(const char* identifier, double& low, double& high) = 0;

    virtual bool setParameterValue(const char* identifier, bool value);
    virtual bool setParameterValue(const char* identifier, int value);
    virtual bool setParameterValue(const char* identifier, const char* value);
    virtual bool setParameterValue(const char* identifier, double value) = 0;

    virtual bool initializeParameters() = 0;

    // Distorted to undistorted position; false when no answer could be found
    // (the written position is then the model's best estimate).
    virtual bool undistort(double x0, double y0, double& x1, double& y1) = 0;
    // Undistorted to distorted position; the start value is a hint that models
    // may ignore.
    virtual bool distort(double x0, double y0, double x1Start, double y1Start, double& x1, double& y1);
    virtual bool distort(double x0, double y0, double& x1, double& y1) = 0;

    // n positions of one row (sharing y0) at once: x1, y1 and ok[i] exactly as n
    // calls of undistort/distort answer them. Models override these to prepare
    // their parameters once a row instead of once a position.
    virtual void undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok);
    virtual void distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok);

    // Two yes/no capability flags of a model; nothing in the program acts on them.
    virtual bool capabilityFlagA() { return false; }
    virtual bool capabilityFlagB() { return false; }
};

namespace ldpk {

// Built-in values, in index order.
enum BuiltinIndex {
    BUILTIN_FOCAL_LENGTH = 0,
    BUILTIN_FILMBACK_WIDTH = 1,
    BUILTIN_FILMBACK_HEIGHT = 2,
    BUILTIN_LENS_CENTER_OFFSET_X = 3,
    BUILTIN_LENS_CENTER_OFFSET_Y = 4,
    BUILTIN_PIXEL_ASPECT = 5,
    BUILTIN_CUSTOM_FOCUS_DISTANCE = 6,
    BUILTIN_COUNT = 7
};

// Name of a built-in value ("tde4_focal_length_cm" ...); null outside the range.
const char* builtinName(int index);

// One own parameter of a model: name, default and range.
struct ParameterInfo {
    const char* name;
    double defaultValue;
    double low;
    double high;
};

class ldp_builtin : public tde4_ld_plugin {
public:
    ldp_builtin(const char* modelName, std::vector<ParameterInfo> parameters);

    bool getModelName(char* name, size_t capacity) override;
    bool getNumParameters(int& count) override;
    bool getParameterName(int index, char* identifier, size_t capacity) override;
    bool getParameterType(const char* identifier, int& type) override;
    using tde4_ld_plugin::getParameterDefaultValue;
    bool getParameterDefaultValue(const char* identifier, double& value) override;
    bool getParameterRange(const char* identifier, double& low, double& high) override;
    using tde4_ld_plugin::setParameterValue;
    bool setParameterValue(const char* identifier, double value) override;
    // Stores the half filmback diagonal.
    bool initializeParameters() override;
    using tde4_ld_plugin::distort;

    // Current value of a built-in or own parameter; false for an unknown name.
    bool getParameterValue(const char* identifier, double& value) const;
    const std::string& modelName() const { return modelName_; }
    int parameterCount() const { return static_cast<int>(infos_.size()); }
    const ParameterInfo& parameterInfo(int index) const { return infos_[static_cast<size_t>(index)]; }
    // Cleared by every write that changes a stored value.
    bool upToDate() const { return upToDate_; }
    void setUpToDate(bool v) { upToDate_ = v; }
    double halfFilmbackDiagonal() const { return halfDiagonal_; }

protected:
    double builtin(int index) const { return builtins_[index]; }
    double param(int index) const { return values_[static_cast<size_t>(index)]; }
    // Index of an own parameter, -1 when the name is not one.
    int ownIndex(const char* identifier) const;

private:
    std::string modelName_;
    std::vector<ParameterInfo> infos_;
    std::vector<double> values_;
    double builtins_[BUILTIN_COUNT] = {0, 0, 0, 0, 0, 1, 0};
    double halfDiagonal_ = 0;
    bool upToDate_ = false;
};

// Solves f(p) = target for p with Newton steps on a numerical Jacobian,
// starting at start. Succeeds when the residual falls below tolerance (in the
// units of f) within maxIterations; otherwise writes the last estimate and
// answers false. Non-finite values end the search with false.
bool solveInverse2D(void (*f)(const void* ctx, double x, double y, double& fx, double& fy), const void* ctx,
                    double targetX, double targetY, double startX, double startY, double& x, double& y,
                    double tolerance = 1e-12, int maxIterations = 50);

} // namespace ldpk
