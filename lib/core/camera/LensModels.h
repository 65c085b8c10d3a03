#pragma once
// The program's own lens models, which reproduce the lens models of other
// tracking and compositing systems so that their calibrations import unchanged,
// and the factory that maps a camera's distortion-model name to a model.
#include <memory>
#include <string>

#include "platform/lenskit/LensKit.h"

// Common quantities of the own models, from the built-in values: the image
// aspect a = h / w, the point (u, v) in image widths with v downwards and the
// principal point (cx, cy) in the same units.
class ldp_own_model : public ldpk::ldp_builtin {
public:
    using ldpk::ldp_builtin::ldp_builtin;
    using ldpk::ldp_builtin::distort;

protected:
    double aspect() const;
    double width() const { return builtin(ldpk::BUILTIN_FILMBACK_WIDTH); }
    double height() const { return builtin(ldpk::BUILTIN_FILMBACK_HEIGHT); }
    double principalX() const;
    double principalY() const; // image widths, downwards
};

class ldp_opencv : public ldp_own_model {
public:
    ldp_opencv();
    bool undistort(double x0, double y0, double& x1, double& y1) override;
    bool distort(double x0, double y0, double& x1, double& y1) override;
    void undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    void distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    // The values one evaluation needs, prepared from the parameters.
    struct Setup;

private:
    Setup setup() const;
};

class ldp_nuke : public ldp_own_model {
public:
    ldp_nuke();
    bool undistort(double x0, double y0, double& x1, double& y1) override;
    bool distort(double x0, double y0, double& x1, double& y1) override;
    bool capabilityFlagA() override { return true; }
    void undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    void distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    // The values one evaluation needs, prepared from the parameters.
    struct Setup;

private:
    Setup setup() const;
};

class ldp_syntheyes : public ldp_own_model {
public:
    ldp_syntheyes();
    bool undistort(double x0, double y0, double& x1, double& y1) override;
    bool distort(double x0, double y0, double& x1, double& y1) override;
    bool capabilityFlagA() override { return true; }
    bool capabilityFlagB() override { return true; }
    void undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    void distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    // The values one evaluation needs, prepared from the parameters.
    struct Setup;

private:
    Setup setup() const;
};

class ldp_pfbarrel : public ldp_own_model {
public:
    ldp_pfbarrel();
    bool undistort(double x0, double y0, double& x1, double& y1) override;
    bool distort(double x0, double y0, double& x1, double& y1) override;
    bool capabilityFlagA() override { return true; }
    void undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    void distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    // The values one evaluation needs, prepared from the parameters.
    struct Setup;

private:
    Setup setup() const;
};

class ldp_optitrack : public ldp_own_model {
public:
    ldp_optitrack();
    bool undistort(double x0, double y0, double& x1, double& y1) override;
    bool distort(double x0, double y0, double& x1, double& y1) override;
    void undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    void distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    // The values one evaluation needs, prepared from the parameters.
    struct Setup;

private:
    Setup setup() const;
};

class ldp_vicon : public ldp_own_model {
public:
    ldp_vicon();
    using ldpk::ldp_builtin::getParameterDefaultValue;
    // "dc_x" and "dc_y" default to the principal point of the pushed sensor values.
    bool getParameterDefaultValue(const char* identifier, double& value) override;
    bool undistort(double x0, double y0, double& x1, double& y1) override;
    bool distort(double x0, double y0, double& x1, double& y1) override;
    void undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    void distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) override;
    // The values one evaluation needs, prepared from the parameters.
    struct Setup;

private:
    Setup setup() const;
};

class ldp_motive : public ldp_own_model {
public:
    ldp_motive();
    // The identity, answering false in both directions.
    bool undistort(double x0, double y0, double& x1, double& y1) override;
    bool distort(double x0, double y0, double& x1, double& y1) override;
};

// The model for a camera's distortion-model name ("OpenCV", "Nuke", ... and the
// kit's five names); none for any other name.
std::shared_ptr<ldpk::ldp_builtin> createLensModel(const std::string& distortionModel);
