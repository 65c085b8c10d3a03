/*
 * Maps image points between distorted and undistorted unit coordinates for five lens models. The
 * shared base class checks the filmback, moves the point into lens coordinates, lets the model
 * apply its formula in removeDistortion, and moves the result back. The opposite direction has no
 * formula of its own: it hands the same removeDistortion to a numerical solver, so a change to a
 * model's formula changes both directions at once. Models read their coefficients by index on each
 * call and keep no state of their own. Callers get a model by name from the factory function at
 * the end.
 */
#include "platform/lenskit/LensKitModels.h"

#include <cmath>

namespace ldpk {

namespace {

// Factor from degrees to radians, for the angle parameters that are entered in degrees: 90 *
// kDegree is about 1.5708.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Common frame of the five models: unit coordinates <-> lens coordinates
// centred on the lens centre and measured in half filmback diagonals.
class KitModel : public ldp_builtin {
public:
    using ldp_builtin::ldp_builtin;
    using ldp_builtin::distort;

    // Evaluates the model's formula once. On failure the output is the input point itself, so a
    // caller that ignores the result still gets finite coordinates for finite input.
    bool undistort(double x0, double y0, double& x1, double& y1) override {
        double w, h, r;
        if (!frame(w, h, r)) {
            x1 = x0;
            y1 = y0;
            return false;
        }
        double lx, ly;
        toLens(x0, y0, w, h, r, lx, ly);
        double ux, uy;
        bool ok = removeDistortion(lx, ly, ux, uy);
        // A model may answer true and still produce infinity or NaN, for instance when high powers
        // of a far-off point overflow, so the values are tested as well as the flag.
        if (!ok || !std::isfinite(ux) || !std::isfinite(uy)) {
            x1 = x0;
            y1 = y0;
            return false;
        }
        fromLens(ux, uy, w, h, r, x1, y1);
        return true;
    }

    // Finds the point that removeDistortion would send to the given one. Unlike undistort, it
    // writes the solver's last values even when the answer is false, and falls back to the input
    // point only for an unusable filmback.
    bool distort(double x0, double y0, double& x1, double& y1) override {
        double w, h, r;
        if (!frame(w, h, r)) {
            x1 = x0;
            y1 = y0;
            return false;
        }
        double lx, ly;
        toLens(x0, y0, w, h, r, lx, ly);
        double dx, dy;
        bool ok = solveInverse2D(&KitModel::forward, this, lx, ly, lx, ly, dx, dy, 1e-12, 50);
        fromLens(dx, dy, w, h, r, x1, y1);
        return ok;
    }

protected:
    // Distorted to undistorted lens coordinates; false (or non-finite output)
    // outside the model's domain.
    virtual bool removeDistortion(double x, double y, double& ux, double& uy) const = 0;

private:
    // Reads the filmback and its half diagonal r; a 36 x 24 filmback gives r = 0.5 * sqrt(1872),
    // about 21.63. It has to succeed before toLens or fromLens runs, since those divide by r, w
    // and h.
    bool frame(double& w, double& h, double& r) const {
        w = builtin(BUILTIN_FILMBACK_WIDTH);
        h = builtin(BUILTIN_FILMBACK_HEIGHT);
        r = 0.5 * std::sqrt(w * w + h * h);
        // The sizes are tested on their own because r squares them: a negative width would still
        // give a positive r. A NaN size makes r NaN and fails the first test.
        return std::isfinite(r) && r > 0 && w > 0 && h > 0;
    }
    // With a 36 x 24 filmback and no centre offset, the corner (1, 1) becomes (18 / 21.63, 12 /
    // 21.63), about (0.832, 0.555), which is at distance 1 from the centre.
    void toLens(double x, double y, double w, double h, double r, double& lx, double& ly) const {
        lx = ((x - 0.5) * w - builtin(BUILTIN_LENS_CENTER_OFFSET_X)) / r;
        ly = ((y - 0.5) * h - builtin(BUILTIN_LENS_CENTER_OFFSET_Y)) / r;
    }
    // Undoes toLens step by step in reverse order. The two must change together, or even a model
    // with all coefficients at zero would move points.
    void fromLens(double lx, double ly, double w, double h, double r, double& x, double& y) const {
        x = (lx * r + builtin(BUILTIN_LENS_CENTER_OFFSET_X)) / w + 0.5;
        y = (ly * r + builtin(BUILTIN_LENS_CENTER_OFFSET_Y)) / h + 0.5;
    }
    // Static, so that it can be passed as a plain function pointer, with the object handed over as
    // self. The callback returns nothing, so a point outside the model's domain is reported as NaN
    // in both outputs.
    static void forward(const void* self, double x, double y, double& fx, double& fy) {
        if (!static_cast<const KitModel*>(self)->removeDistortion(x, y, fx, fy)) fx = fy = NAN;
    }
};

// Classic model: a radial term of degrees 2 and 4 whose x coefficients are
// divided by the anamorphic squeeze, with separate curvature in x and y.
class tde4_ldp_classic_3de_mixed : public KitModel {
public:
    // The position in this list is the index that removeDistortion passes to param(), so
    // reordering or inserting entries means changing the indices there too. The same holds for the
    // other models.
    tde4_ldp_classic_3de_mixed()
        : KitModel("3DE_Classic_LD_Model", {{"Distortion", 0.0, -0.5, 0.5},
                                            {"Anamorphic Squeeze", 1.0, 0.25, 4.0},
                                            {"Curvature X", 0.0, -0.5, 0.5},
                                            {"Curvature Y", 0.0, -0.5, 0.5},
                                            {"Quartic Distortion", 0.0, -0.5, 0.5}}) {}

protected:
    bool removeDistortion(double x, double y, double& ux, double& uy) const override {
        double ld = param(0), sq = param(1), cx = param(2), cy = param(3), qd = param(4);
        // The x coefficients are divided by the squeeze.
        if (sq == 0) return false;
        double x2 = x * x, y2 = y * y;
        // The last bracket is r^4 written out. With ld = 0.1, sq = 2 and the rest 0, the point
        // (0.6, 0.8) gets fx = 1 + 0.05 * 0.36 + 0.05 * 0.64 = 1.05 and fy = 1.1.
        double fx = 1 + (ld / sq) * x2 + ((ld + cx) / sq) * y2 + (qd / sq) * (x2 * x2 + 2 * x2 * y2 + y2 * y2);
        double fy = 1 + (ld + cy) * x2 + ld * y2 + qd * (x2 * x2 + 2 * x2 * y2 + y2 * y2);
        ux = x * fx;
        uy = y * fy;
        return true;
    }
};

// Anamorphic polynomial: x and y each scaled by
// 1 + sum over degree j and harmonic i of C(ij) r^j cos(i phi), phi the polar angle.
double anamorphicFactor(const double* c, int degree, double r2, double c2) {
    // c holds, per degree step, the coefficients of cos(0), cos(2 phi), ... in order.
    double c4 = 2 * c2 * c2 - 1;
    // Multiple-angle formulas give the higher harmonics from cos(2 phi) without computing the
    // angle. At phi = 30 degrees c2 is 0.5, so c4 is -0.5 (cos 120) and c6 is -1 (cos 180).
    double c6 = 4 * c2 * c2 * c2 - 3 * c2;
    // Four harmonics are enough up to degree 6; a higher degree would read past the end of this
    // array.
    double h[4] = {1, c2, c4, c6};
    double f = 1, rp = 1;
    int k = 0;
    // Degree d takes d / 2 + 1 coefficients, and k runs on across the degrees: 2 + 3 = 5 values
    // for degree 4 and 2 + 3 + 4 = 9 for degree 6. The callers' arrays have exactly these sizes.
    for (int d = 2; d <= degree; d += 2) {
        rp *= r2;
        for (int i = 0; i <= d / 2; ++i) f += c[k++] * rp * h[i];
    }
    return f;
}

// Cosine of twice the polar angle of (x, y); 1 at the centre, where every
// term it multiplies vanishes anyway.
double cosTwoPhi(double x, double y) {
    double r2 = x * x + y * y;
    // For (0.6, 0.8) this is 0.36 - 0.64 = -0.28. At the centre the division would be 0 / 0, and
    // the NaN would survive the multiplication by a zero radius.
    return r2 > 0 ? (x * x - y * y) / r2 : 1.0;
}

class tde4_ldp_anamorphic_deg_6 : public KitModel {
public:
    tde4_ldp_anamorphic_deg_6()
        : KitModel("3DE_Anamorphic_Degree6",
                   {{"Cx02 - Degree 2", 0, -0.5, 0.5}, {"Cy02 - Degree 2", 0, -0.5, 0.5},
                    {"Cx22 - Degree 2", 0, -0.5, 0.5}, {"Cy22 - Degree 2", 0, -0.5, 0.5},
                    {"Cx04 - Degree 4", 0, -0.5, 0.5}, {"Cy04 - Degree 4", 0, -0.5, 0.5},
                    {"Cx24 - Degree 4", 0, -0.5, 0.5}, {"Cy24 - Degree 4", 0, -0.5, 0.5},
                    {"Cx44 - Degree 4", 0, -0.5, 0.5}, {"Cy44 - Degree 4", 0, -0.5, 0.5},
                    {"Cx06 - Degree 6", 0, -0.5, 0.5}, {"Cy06 - Degree 6", 0, -0.5, 0.5},
                    {"Cx26 - Degree 6", 0, -0.5, 0.5}, {"Cy26 - Degree 6", 0, -0.5, 0.5},
                    {"Cx46 - Degree 6", 0, -0.5, 0.5}, {"Cy46 - Degree 6", 0, -0.5, 0.5},
                    {"Cx66 - Degree 6", 0, -0.5, 0.5}, {"Cy66 - Degree 6", 0, -0.5, 0.5}}) {}

protected:
    bool removeDistortion(double x, double y, double& ux, double& uy) const override {
        double cx[9], cy[9];
        // The parameters alternate between x and y. For i = 4 these are parameters 8 and 9, Cx44
        // and Cy44, which anamorphicFactor multiplies by r^4 cos(4 phi).
        for (int i = 0; i < 9; ++i) {
            cx[i] = param(2 * i);
            cy[i] = param(2 * i + 1);
        }
        double r2 = x * x + y * y, c2 = cosTwoPhi(x, y);
        ux = x * anamorphicFactor(cx, 6, r2, c2);
        uy = y * anamorphicFactor(cy, 6, r2, c2);
        return true;
    }
};

class tde4_ldp_anamorphic_deg_4_rotate_squeeze_xy : public KitModel {
public:
    tde4_ldp_anamorphic_deg_4_rotate_squeeze_xy()
        : KitModel("3DE_Anamorphic_Standard_Degree4",
                   {{"Cx02 - Degree 2", 0, -0.5, 0.5},
                    {"Cy02 - Degree 2", 0, -0.5, 0.5},
                    {"Cx22 - Degree 2", 0, -0.5, 0.5},
                    {"Cy22 - Degree 2", 0, -0.5, 0.5},
                    {"Cx04 - Degree 4", 0, -0.5, 0.5},
                    {"Cy04 - Degree 4", 0, -0.5, 0.5},
                    {"Cx24 - Degree 4", 0, -0.5, 0.5},
                    {"Cy24 - Degree 4", 0, -0.5, 0.5},
                    {"Cx44 - Degree 4", 0, -0.5, 0.5},
                    {"Cy44 - Degree 4", 0, -0.5, 0.5},
                    {"Lens Rotation", 0, -2.0, 2.0},
                    {"Squeeze-X", 1, 0.9, 1.1},
                    {"Squeeze-Y", 1, 0.9, 1.1}}) {}

protected:
    // The polynomial acts in the frame of the rotated lens; the squeeze scales
    // the undistorted result.
    bool removeDistortion(double x, double y, double& ux, double& uy) const override {
        // Parameters 0 to 9 alternate between x and y as in the degree 6 model; rotation and
        // squeeze follow at 10 to 12.
        double cx[5], cy[5];
        for (int i = 0; i < 5; ++i) {
            cx[i] = param(2 * i);
            cy[i] = param(2 * i + 1);
        }
        double a = param(10) * kDegree, sx = param(11), sy = param(12);
        double c = std::cos(a), s = std::sin(a);
        // Turns the point by -a into the lens frame: at 90 degrees (1, 0) becomes (0, -1). The
        // polar angle is then taken from the turned point, so the harmonics follow the lens and
        // not the image.
        double qx = c * x + s * y, qy = -s * x + c * y;
        double r2 = qx * qx + qy * qy, c2 = cosTwoPhi(qx, qy);
        double px = qx * anamorphicFactor(cx, 4, r2, c2);
        double py = qy * anamorphicFactor(cy, 4, r2, c2);
        // Turns back by +a before the squeeze, so the squeeze acts along the image axes whatever
        // the rotation is.
        ux = sx * (c * px - s * py);
        uy = sy * (s * px + c * py);
        return true;
    }
};

// Decentred radial polynomial of degree 4 followed by cylindric bending: a
// compression by 1/sqrt(1 + b) along the direction phi (degrees).
class tde4_ldp_radial_decentered_deg_4_cylindric : public KitModel {
public:
    tde4_ldp_radial_decentered_deg_4_cylindric()
        : KitModel("3DE_Radial_Standard_Degree4", {{"Distortion - Degree 2", 0, -0.5, 0.5},
                                                   {"U - Degree 2", 0, -0.5, 0.5},
                                                   {"V - Degree 2", 0, -0.5, 0.5},
                                                   {"Quartic Distortion - Degree 4", 0, -0.5, 0.5},
                                                   {"U - Degree 4", 0, -0.5, 0.5},
                                                   {"V - Degree 4", 0, -0.5, 0.5},
                                                   {"Phi - Cylindric Direction", 0, -90.0, 90.0},
                                                   {"B - Cylindric Bending", 0, -0.1, 0.1}}) {}

protected:
    bool removeDistortion(double x, double y, double& ux, double& uy) const override {
        double c2 = param(0), u2 = param(1), v2 = param(2), c4 = param(3), u4 = param(4), v4 = param(5);
        double phi = param(6) * kDegree, b = param(7);
        // At b = -1 the factor below would divide by zero, and below that it would take the root
        // of a negative number. The negated comparison refuses NaN too.
        if (!(1 + b > 0)) return false;
        double r2 = x * x + y * y;
        double radial = 1 + c2 * r2 + c4 * r2 * r2;
        double u = u2 + u4 * r2, v = v2 + v4 * r2;
        // The u and v terms shift points unevenly around the centre. With u = 0.01 and v = 0, the
        // point (1, 0) gains (1 + 2) * 0.01 = 0.03 in x and nothing in y.
        double rx = x * radial + (r2 + 2 * x * x) * u + 2 * x * y * v;
        double ry = y * radial + (r2 + 2 * y * y) * v + 2 * x * y * u;
        double q = 1 / std::sqrt(1 + b), c = std::cos(phi), s = std::sin(phi);
        // Symmetric matrix that scales by q along phi and by 1 across it. At phi = 0 it is diag(q,
        // 1), and b = 0 gives the identity. A negative b stretches instead: b = -0.1 gives q of
        // about 1.054.
        double m00 = c * c * q + s * s, m01 = (q - 1) * c * s, m11 = c * c + s * s * q;
        ux = m00 * rx + m01 * ry;
        uy = m01 * rx + m11 * ry;
        return true;
    }
};

// Fisheye lens: the distorted image follows the equisolid-angle projection
// r = 2 f sin(theta / 2), corrected by a radial polynomial of degree 8, and is
// turned into the rectilinear projection r = f tan(theta). Points at or beyond
// 90 degrees from the axis have no rectilinear image.
class tde4_ldp_radial_deg_8 : public KitModel {
public:
    tde4_ldp_radial_deg_8()
        : KitModel("3DE_Radial_Fisheye_Degree8", {{"Distortion - Degree 2", 0, -0.5, 0.5},
                                                  {"Quartic Distortion - Degree 4", 0, -0.5, 0.5},
                                                  {"Degree 6", 0, -0.5, 0.5},
                                                  {"Degree 8", 0, -0.5, 0.5}}) {}

protected:
    bool removeDistortion(double x, double y, double& ux, double& uy) const override {
        double w = builtin(BUILTIN_FILMBACK_WIDTH), h = builtin(BUILTIN_FILMBACK_HEIGHT);
        // The focal length is divided by the half diagonal to be in the same unit as x and y; 15
        // on a 36 x 24 filmback gives about 0.693.
        double f = builtin(BUILTIN_FOCAL_LENGTH) / (0.5 * std::sqrt(w * w + h * h));
        if (!(f > 0) || !std::isfinite(f)) return false;
        double r2 = x * x + y * y;
        double poly = 1 + r2 * (param(0) + r2 * (param(1) + r2 * (param(2) + r2 * param(3))));
        double rd = std::sqrt(r2);
        double r1 = rd * poly;
        double s = r1 / (2 * f);
        // The limit is sin(45 degrees), as s is the sine of half the angle. Written as a negated
        // comparison, it also refuses a NaN radius.
        if (!(s < 0.70710678118654752)) return false; // theta would reach 90 degrees
        // Dividing by rd fails at the centre. For small radii tan(theta) is close to r1 / f, so
        // the scale below tends to poly, which is used directly here.
        if (rd < 1e-12) {
            ux = x * poly;
            uy = y * poly;
            return true;
        }
        double theta = 2 * std::asin(s);
        // With f = 1, rd = 1 and poly = 1, s is 0.5 and theta 60 degrees, so the point moves out
        // by tan(60), about 1.732.
        double scale = f * std::tan(theta) / rd;
        ux = x * scale;
        uy = y * scale;
        return true;
    }
};

} // namespace

// Each call creates a new object, so parameters set on one model do not reach another. The strings
// must equal the names given in the constructors above.
std::shared_ptr<ldp_builtin> createKitModel(const std::string& name) {
    if (name == "3DE_Classic_LD_Model") return std::make_shared<tde4_ldp_classic_3de_mixed>();
    if (name == "3DE_Anamorphic_Degree6") return std::make_shared<tde4_ldp_anamorphic_deg_6>();
    if (name == "3DE_Radial_Fisheye_Degree8") return std::make_shared<tde4_ldp_radial_deg_8>();
    if (name == "3DE_Radial_Standard_Degree4") return std::make_shared<tde4_ldp_radial_decentered_deg_4_cylindric>();
    if (name == "3DE_Anamorphic_Standard_Degree4")
        return std::make_shared<tde4_ldp_anamorphic_deg_4_rotate_squeeze_xy>();
    return nullptr;
}

} // namespace ldpk
