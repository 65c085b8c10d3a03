/*
 * Turns a parsed FBX document into a node tree with meshes, skins, poses, materials and animation
 * curves, and then answers transform queries on it. Loading parses the bytes, builds the document,
 * refuses numbers that do not fit integers, and then reads settings, nodes, poses and animation in
 * that order, because the later readers look nodes up. Nodes, clusters and materials keep raw
 * pointers to the document's objects and to one another, so they live only as long as the scene's
 * own lists and its document. Large geometry arrays are moved out of the document's records
 * instead of being copied. Axis conversion is kept as one matrix that is multiplied in front of
 * global transforms, while stored global bind matrices are rewritten in place. Triangulation and
 * the creation of bind poses change the loaded scene afterwards.
 */
#include "platform/fbx/FbxScene.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace fbx {

namespace {

constexpr double PI = 3.14159265358979323846;

// Computes value * numerator / denominator in 128 bits, so the product cannot overflow, and rounds
// halves away from zero: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives -4. The negative branch
// negates first because integer division truncates toward zero. The denominator must be positive.
// Results beyond int64 are clamped to its limits.
int64_t scaleRounded(int64_t value, int64_t numerator, int64_t denominator) {
    const __int128 p = static_cast<__int128>(value) * numerator;
    const __int128 half = denominator / 2;
    const __int128 q = p >= 0 ? (p + half) / denominator : -((-p + half) / denominator);
    if (q > INT64_MAX) return INT64_MAX;
    if (q < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(q);
}

// Indexed by time mode, so the order must match the mode constants. The entries 0 and 14 hold 0
// because they carry no fixed rate.
const double MODE_RATES[TIME_MODE_COUNT] = {0,   120, 100, 60, 50, 48, 30, 30, 30000.0 / 1001.0, 30000.0 / 1001.0,
                                            25,  24,  1000, 24000.0 / 1001.0, 0, 96, 72, 60000.0 / 1001.0,
                                            120000.0 / 1001.0};

const Record* childOf(const Object& o, const char* name) { return o.child(name); }

// The records below an object that the scene reads as integers: a real there
// that no integer can hold (not finite, or beyond int64) refuses the file.
bool integerRecordsHold(const Record& r, const std::string& objectName, std::string& error) {
    // A record read through integersOf() or toInt() belongs in this list. Those readers turn an
    // unrepresentable real into 0, which would otherwise pass for a valid index, time or id.
    static const char* const integerRecords[] = {"PolygonVertexIndex", "NormalsIndex", "UVIndex",
                                                 "Materials",          "Indexes",      "KeyTime",
                                                 "KeyAttrFlags",       "KeyAttrRefCount", "Node", "Local"};
    for (const Record& c : r.children) {
        for (const char* name : integerRecords)
            if (c.name == name && !holdsIntegers(c)) {
                error = "record '" + c.name + "' of object '" + objectName + "' holds a number outside the integer range";
                return false;
            }
        // Recurses because the layer element records hold their index arrays one level further
        // down. The parser's nesting limit bounds the recursion.
        if (!integerRecordsHold(c, objectName, error)) return false;
    }
    return true;
}

// Accepts null and gives null for a record without values, so the result of a child lookup can be
// passed in unchecked.
const Value* firstValue(const Record* r) { return r && !r->values.empty() ? &r->values[0] : nullptr; }

// A missing record, an empty one and a first value that is not a string all give the empty string,
// so callers cannot tell these cases apart.
std::string textOf(const Record* r) {
    const Value* v = firstValue(r);
    return v && v->isString() ? v->s : std::string();
}

// The numbers of an array record (or of its scalar values).
void numbersOf(const Record* r, std::vector<double>& out) {
    out.clear();
    if (!r) return;
    // The usual case, one real array, is copied whole instead of element by element.
    if (r->values.size() == 1 && (r->values[0].type == 'd' || r->values[0].type == 'f')) {
        out = r->values[0].reals;
        return;
    }
    // Otherwise scalars and arrays are joined in file order and strings are skipped, so the values
    // 1, 2, 3 give the same list as one array of three.
    for (const Value& v : r->values) {
        if (v.isArray()) {
            out.reserve(out.size() + v.arraySize());
            for (size_t k = 0; k < v.arraySize(); ++k) out.push_back(v.realAt(k));
        } else if (v.isNumber()) {
            out.push_back(v.toDouble());
        }
    }
}

// The integer twin of numbersOf(). Reals are truncated toward zero, so 2.9 becomes 2. A null
// record gives an empty list.
void integersOf(const Record* r, std::vector<int64_t>& out) {
    out.clear();
    if (!r) return;
    if (r->values.size() == 1 && (r->values[0].type == 'i' || r->values[0].type == 'l' || r->values[0].type == 'b')) {
        out = r->values[0].ints;
        return;
    }
    for (const Value& v : r->values) {
        if (v.isArray()) {
            out.reserve(out.size() + v.arraySize());
            for (size_t k = 0; k < v.arraySize(); ++k) out.push_back(v.intAt(k));
        } else if (v.isNumber()) {
            out.push_back(v.toInt());
        }
    }
}

// Like numbersOf, but a single array of doubles is moved out of the record: the
// scene keeps the geometry arrays instead of a second copy.
void takeNumbers(const Record* r, std::vector<double>& out) {
    // Only type 'd' is moved. After that the document's record no longer holds the numbers, and
    // the scene's array is the one to read.
    if (r && r->values.size() == 1 && r->values[0].type == 'd') {
        out = std::move(const_cast<Record*>(r)->values[0].reals);
        return;
    }
    numbersOf(r, out);
}

Vec3 vec(const Object& o, const char* name, double x = 0, double y = 0, double z = 0) {
    double v[3];
    o.vector3(name, v, x, y, z);
    return Vec3{v[0], v[1], v[2]};
}

// Accepts exactly 16 finite numbers. Anything else gives the identity with ok false, so a caller
// that ignores ok goes on with the identity. ok is overwritten on each call and does not
// accumulate.
Matrix matrixOf(const Record* r, bool& ok) {
    std::vector<double> values;
    numbersOf(r, values);
    ok = values.size() == 16;
    for (double v : values)
        if (!std::isfinite(v)) ok = false;
    return ok ? Matrix::fromArray(values.data()) : Matrix();
}

Vec3 negate(const Vec3& v) { return Vec3{-v.x, -v.y, -v.z}; }

} // namespace

// Both directions round to the nearest unit, so a time that is not a whole number of the coarser
// unit does not survive the round trip exactly.
int64_t ticksToFileTime(int64_t ticks) { return scaleRounded(ticks, FILE_TIME_PER_SECOND, TICKS_PER_SECOND); }
int64_t fileTimeToTicks(int64_t fileTime) { return scaleRounded(fileTime, TICKS_PER_SECOND, FILE_TIME_PER_SECOND); }

// Returns the first mode whose rate lies within precision, so the table order decides ties. With
// precision 0.01, the rate 29.97 misses 30 and matches 30000/1001 at entry 8; with 0.05 it already
// matches 30 at entry 6. No match, or a NaN rate, gives TIME_DEFAULT.
int convertFrameRateToTimeMode(double rate, double precision) {
    for (int mode = 1; mode < TIME_MODE_COUNT; ++mode) {
        if (mode == TIME_CUSTOM) continue;
        if (std::fabs(MODE_RATES[mode] - rate) <= precision) return mode;
    }
    return TIME_DEFAULT;
}

// The custom mode is answered before the table is consulted, since its rate comes from the caller.
// Default and out-of-range modes give 0, meaning no known rate.
double frameRateOfTimeMode(int mode, double customRate) {
    if (mode == TIME_CUSTOM) return customRate;
    if (mode <= 0 || mode >= TIME_MODE_COUNT) return 0.0;
    return MODE_RATES[mode];
}

int64_t oneFrameTicks(int mode, double customRate) {
    const double rate = frameRateOfTimeMode(mode, customRate);
    // Written as a negation so that NaN is caught along with zero and negative rates, such as the
    // -1 that readGlobals() stores when the file has no custom rate. The result 0 means the frame
    // length is unknown.
    if (!(rate > 0.0)) return 0;
    return static_cast<int64_t>(std::llround(static_cast<double>(TICKS_PER_SECOND) / rate));
}

// ---------------------------------------------------------------- matrices

Matrix::Matrix() {
    // The indices 0, 5, 10 and 15 form the diagonal. The storage is column by column: element
    // (row, c) is m[4 * c + row].
    for (int k = 0; k < 16; ++k) m[k] = (k % 5 == 0) ? 1.0 : 0.0;
}

Matrix Matrix::fromArray(const double* v) {
    Matrix r;
    for (int k = 0; k < 16; ++k) r.m[k] = v[k];
    return r;
}

// The translation sits in the fourth column, which makes this a column-vector convention: in a
// product, the right factor acts on the point first.
Matrix Matrix::translate(const Vec3& t) {
    Matrix r;
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

Matrix Matrix::scale(const Vec3& s) {
    Matrix r;
    r.m[0] = s.x;
    r.m[5] = s.y;
    r.m[10] = s.z;
    return r;
}

Matrix Matrix::rotate(int axis, double degrees) {
    Matrix r;
    const double a = degrees * PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    // i and j are the other two axes in cyclic order, which gives a positive turn the same sense
    // around each axis. For axis 2 and 90 degrees, i = 0 and j = 1, so m[1] = 1 and the X
    // direction is carried to Y.
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    r.m[4 * i + i] = c;
    r.m[4 * i + j] = s;
    r.m[4 * j + i] = -s;
    r.m[4 * j + j] = c;
    return r;
}

// The order names say which axis turns first, and the product is written the other way round
// because the right factor acts first. Order 0 is XYZ, computed as z * y * x. Order 6 also ends in
// the default case.
Matrix Matrix::euler(const Vec3& d, int order) {
    const Matrix x = rotate(0, d.x), y = rotate(1, d.y), z = rotate(2, d.z);
    switch (order) {
    case 1: return y * z * x; // XZY
    case 2: return x * z * y; // YZX
    case 3: return z * x * y; // YXZ
    case 4: return y * x * z; // ZXY
    case 5: return x * y * z; // ZYX
    default: return z * y * x;
    }
}

// Each element is a row of this matrix times a column of o, so (a * b) applied to a point equals a
// applied to the result of b. Swapping the factors changes the meaning wherever the two do not
// commute.
Matrix Matrix::operator*(const Matrix& o) const {
    Matrix r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += m[4 * k + row] * o.m[4 * c + k];
            r.m[4 * c + row] = s;
        }
    return r;
}

// Assumes an affine matrix: the bottom row is ignored and there is no division by w.
Vec3 Matrix::transformPoint(const Vec3& p) const {
    return Vec3{m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// Leaves the translation out, as fits directions and offsets. inverse() relies on this.
Vec3 Matrix::transformVector(const Vec3& v) const {
    return Vec3{m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

// Takes the lengths of the three axis columns. The sign is lost, so a scaling of -2 is reported as
// 2.
Vec3 Matrix::scaling() const {
    auto len = [&](int k) { return std::sqrt(m[4 * k] * m[4 * k] + m[4 * k + 1] * m[4 * k + 1] + m[4 * k + 2] * m[4 * k + 2]); };
    return Vec3{len(0), len(1), len(2)};
}

// Inverts the upper 3x3 part through its cofactors and then derives the translation, so the bottom
// row must be 0, 0, 0, 1. For a scale of 2 with translation (4, 0, 0), det is 8, m[0] becomes 4 /
// 8 = 0.5 and m[12] becomes -2.
Matrix Matrix::inverse() const {
    const double a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    // A singular matrix, for example from a zero scale, gives the identity and no error. The
    // negated comparison also catches a NaN determinant.
    if (!(std::fabs(det) > 1e-300) || !std::isfinite(det)) return Matrix();
    Matrix r;
    r.m[0] = A / det;
    r.m[1] = B / det;
    r.m[2] = C / det;
    r.m[4] = -(b * i - c * h) / det;
    r.m[5] = (a * i - c * g) / det;
    r.m[6] = -(a * h - b * g) / det;
    r.m[8] = (b * f - c * e) / det;
    r.m[9] = -(a * f - c * d) / det;
    r.m[10] = (a * e - b * d) / det;
    // Undoing p' = R * p + t needs -(R^-1 * t), so the 3x3 part of r must be complete before this
    // line.
    const Vec3 t = r.transformVector(translation());
    r.m[12] = -t.x;
    r.m[13] = -t.y;
    r.m[14] = -t.z;
    return r;
}

bool Matrix::nearlyEquals(const Matrix& o, double tolerance) const {
    for (int k = 0; k < 16; ++k) {
        // The tolerance is absolute for entries up to 1 and relative above that. With 1e-4, the
        // entries 500 and 500.04 agree because about 0.05 is allowed, while 0.5 and 0.501 do not.
        // The negated test below makes NaN count as different.
        const double scale = std::max(1.0, std::max(std::fabs(m[k]), std::fabs(o.m[k])));
        if (!(std::fabs(m[k] - o.m[k]) <= tolerance * scale)) return false;
    }
    return true;
}

const char* attributeTypeName(int type) {
    // The order must follow the ATTR_ constants. A list shorter than ATTR_TYPE_COUNT would still
    // compile and leave null pointers at its end.
    static const char* const names[ATTR_TYPE_COUNT] = {
        "Unknown", "Null", "Marker", "Skeleton", "Mesh", "Nurbs", "Patch", "Camera", "CameraStereo", "CameraSwitcher",
        "Light", "OpticalReference", "OpticalMarker", "NurbsCurve", "TrimNurbsSurface", "Boundary", "NurbsSurface",
        "Shape", "LODGroup", "SubDiv", "CachedEffect", "Line"};
    return type >= 0 && type < ATTR_TYPE_COUNT ? names[type] : "Unknown";
}

// ---------------------------------------------------------------- curves

double AnimCurve::evaluate(int64_t t) const {
    // Only keys that have both a time and a value count. Without keys the default value is
    // returned, and outside the key range the curve holds its first or last value.
    const size_t n = std::min(times.size(), values.size());
    if (n == 0) return defaultValue;
    if (t <= times[0]) return values[0];
    if (t >= times[n - 1]) return values[n - 1];
    // Finds the last key at or before t. For times 0, 10, 20 and t = 10, upper_bound points at
    // index 2, so k = 1. The end checks above guarantee that key k + 1 exists. The times must be
    // sorted, which readAnimation() checks.
    const size_t k = static_cast<size_t>(std::upper_bound(times.begin(), times.begin() + n, t) - times.begin()) - 1;
    const double t0 = static_cast<double>(times[k]), t1 = static_cast<double>(times[k + 1]);
    const double v0 = values[k], v1 = values[k + 1];
    const double span = t1 - t0;
    // Different int64 times can become the same double once they are very large, and the division
    // below would then be by zero.
    if (!(span > 0)) return v0;
    const double s = (static_cast<double>(t) - t0) / span;
    // A key without a flag gets 4, which has neither tested bit set and so falls through to the
    // straight line at the end.
    const int32_t f = k < flags.size() ? flags[k] : 4;
    // Bit 2 is tested first and wins over bit 8: the value holds until the next key.
    if (f & 2) return v0;
    if ((f & 8) && k < rightSlope.size() && k < nextLeftSlope.size()) {
        // Hermite segment with the stored slopes (value per second).
        const double seconds = span / static_cast<double>(FILE_TIME_PER_SECOND);
        // The Hermite form runs over s from 0 to 1, so slopes per second are scaled by the
        // segment's length in seconds: a slope of 6 over half a second becomes 3.
        const double m0 = rightSlope[k] * seconds, m1 = nextLeftSlope[k] * seconds;
        const double s2 = s * s, s3 = s2 * s;
        return (2 * s3 - 3 * s2 + 1) * v0 + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * v1 + (s3 - s2) * m1;
    }
    return v0 + (v1 - v0) * s;
}

// ---------------------------------------------------------------- meshes

int Mesh::polygonVertex(int p, int c) const {
    // polygonStart holds one entry more than there are polygons, so the corners of p run from
    // polygonStart[p] up to polygonStart[p + 1]. A polygon or corner out of range gives -1.
    if (p < 0 || p >= polygonCount() || c < 0 || c >= polygonSize(p)) return -1;
    const int32_t q = polygonVertices[size_t(polygonStart[size_t(p)] + c)];
    // Bad control point indices stay in polygonVertices so that corner numbers do not shift. They
    // are filtered here, and callers must expect -1.
    return q >= 0 && static_cast<size_t>(q) < controlPointCount() ? q : -1;
}

namespace {

// Item index of an element for corner c of polygon p.
int64_t elementItem(const Mesh& mesh, const LayerElement& e, int p, int c) {
    // With polygonStart 0, 4, 7, corner 2 of polygon 1 is item 4 + 2 = 6. A corner with a bad
    // control point and an unknown mapping both give -1, which elementValue() treats as no value.
    if (e.mapping == "ByPolygonVertex") return mesh.polygonStart[size_t(p)] + c;
    if (e.mapping == "ByControlPoint") return mesh.polygonVertex(p, c);
    if (e.mapping == "ByPolygon") return p;
    if (e.mapping == "AllSame") return 0;
    return -1;
}

// Goes from the item through the element's index to a tuple in direct, and copies components
// numbers, so out must have room for that many. On false, out is untouched.
bool elementValue(const LayerElement& e, int64_t item, double* out) {
    if (!e.present() || item < 0) return false;
    const int64_t k = e.at(static_cast<size_t>(item));
    // The whole tuple must lie inside direct. With 2 components and 8 numbers, k = 3 needs 8 and
    // passes, while k = 4 needs 10 and is refused.
    if (k < 0 || static_cast<size_t>(k + 1) * size_t(e.components) > e.direct.size()) return false;
    for (int j = 0; j < e.components; ++j) out[j] = e.direct[size_t(k) * size_t(e.components) + size_t(j)];
    return true;
}

} // namespace

// False means this corner has no normal, whether the mesh lacks normals or only this index is bad.
// out is then left as it was.
bool Mesh::polygonVertexNormal(int p, int c, Vec3& out) const {
    double v[4];
    if (normals.components < 3 || !elementValue(normals, elementItem(*this, normals, p, c), v)) return false;
    out = Vec3{v[0], v[1], v[2]};
    return true;
}

// Separates two cases: false means the mesh has no UV set and leaves the outputs alone, while true
// with unmapped set means that this corner has no valid UV and reads as 0, 0.
bool Mesh::polygonVertexUV(int p, int c, double& u, double& v, bool& unmapped) const {
    if (uvs.components < 2) return false;
    double values[4];
    unmapped = !elementValue(uvs, elementItem(*this, uvs, p, c), values);
    u = unmapped ? 0.0 : values[0];
    v = unmapped ? 0.0 : values[1];
    return true;
}

// If a node was added twice, the first entry is the one found.
int Pose::indexOf(const Node* node) const {
    for (size_t k = 0; k < entries.size(); ++k)
        if (entries[k].node == node) return static_cast<int>(k);
    return -1;
}

// Appends without looking for an existing entry. A caller that wants one entry per node has to ask
// indexOf() first, as createMissingBindPoses() does.
void Pose::add(Node* node, const Matrix& matrix, bool local) {
    PoseEntry e;
    e.node = node;
    e.matrix = matrix;
    e.local = local;
    entries.push_back(e);
}

// ---------------------------------------------------------------- scene

Scene::Scene() = default;
Scene::~Scene() = default;

// Everything that points into the old document is dropped before a new one is built. A false
// return can leave the scene empty or partly built, so its contents must not be used then.
bool Scene::load(const uint8_t* data, size_t size, std::string& error) {
    nodes_.clear();
    meshes_.clear();
    materials_.clear();
    curves_.clear();
    poses_.clear();
    animationStacks.clear();
    root_ = nullptr;
    conversion_ = Matrix();
    File file;
    if (!parse(data, size, file, error)) return false;
    if (!doc_.build(std::move(file), error)) return false;
    // This has to run before the readers, because they no longer report a number they cannot
    // represent.
    for (const auto& obj : doc_.objects())
        if (!integerRecordsHold(*obj->record, obj->name, error)) return false;
    // The nodes must exist before poses and curves are read, since both find their targets through
    // nodeOf().
    readGlobals();
    if (!buildNodes(error)) return false;
    readPoses();
    readAnimation();
    return true;
}

// Names need not be unique. The first node in document order wins, with the scene's own root ahead
// of the rest.
const Node* Scene::findNode(const std::string& name) const {
    for (const auto& n : nodes_)
        if (n->name == name) return n.get();
    return nullptr;
}

void Scene::readGlobals() {
    const Object& g = doc_.globalSettings();
    // An axis outside 0 to 2 is replaced by its fallback, because these values later index the 3x3
    // array in rightHanded().
    auto axis = [&](const char* name, int fallback) {
        const int64_t v = g.integer(name, fallback);
        return v >= 0 && v <= 2 ? static_cast<int>(v) : fallback;
    };
    // Reduces any stored number to a plain sign. Zero counts as positive, so an axis can never
    // vanish from the basis.
    auto sign = [&](const char* name) { return g.integer(name, 1) < 0 ? -1 : 1; };
    upAxis = axis("UpAxis", 1);
    upSign = sign("UpAxisSign");
    frontAxis = axis("FrontAxis", 2);
    frontSign = sign("FrontAxisSign");
    coordAxis = axis("CoordAxis", 0);
    coordSign = sign("CoordAxisSign");
    // Axes that do not form a basis fall back to the target system.
    if (upAxis == frontAxis || upAxis == coordAxis || frontAxis == coordAxis) {
        upAxis = 1;
        frontAxis = 2;
        coordAxis = 0;
    }
    unitScaleFactor = g.number("UnitScaleFactor", 1.0);
    if (!std::isfinite(unitScaleFactor)) unitScaleFactor = 1.0;
    const int64_t mode = g.integer("TimeMode", TIME_DEFAULT);
    // A mode outside the table becomes the default, so later rate lookups get a known mode.
    timeMode = mode >= 0 && mode < TIME_MODE_COUNT ? static_cast<int>(mode) : TIME_DEFAULT;
    customFrameRate = g.number("CustomFrameRate", -1.0);
}

bool Scene::frontParityEven() const {
    // The lower-numbered of the two axes that remain besides the up axis. With Z up it is X, so a
    // front axis X is even and Y is odd. With X up it is Y.
    const int first = upAxis == 0 ? 1 : 0;
    return frontAxis == first;
}

bool Scene::rightHanded() const {
    // (coord, up, front) as (X, Y, Z) must keep the orientation of the basis.
    double b[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    // The rows are signed unit axes, and readGlobals() has made sure that they differ, so the
    // determinant is exactly 1 or -1. Flipping one sign changes the handedness.
    b[0][coordAxis] = coordSign;
    b[1][upAxis] = upSign;
    b[2][frontAxis] = frontSign;
    const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                       b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                       b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
    return det > 0;
}

bool Scene::isTargetAxisSystem() const {
    return upAxis == 1 && upSign == 1 && frontAxis == 2 && frontSign == 1 && coordAxis == 0 && coordSign == 1;
}

void Scene::convertAxes() {
    // The matrix whose rows are the file's coord, up and front directions carries
    // them to X, Y and Z.
    Matrix c;
    for (int k = 0; k < 3; ++k) {
        // For a file with up +Z, front -Y and coord +X, the rows become x, z and -y, so the point
        // (0, 0, 5) is carried to (0, 5, 0).
        c.m[4 * k + 0] = (coordAxis == k) ? coordSign : 0.0;
        c.m[4 * k + 1] = (upAxis == k) ? upSign : 0.0;
        c.m[4 * k + 2] = (frontAxis == k) ? frontSign : 0.0;
    }
    // Stored global matrices already include the previous conversion_, so that one is taken out
    // before the new one is put in. While conversion_ is still the identity, step is simply c.
    const Matrix step = c * conversion_.inverse();
    conversion_ = c;
    // Only global pose matrices change. A local one is relative to its parent and does not depend
    // on the scene's axes. Control points and node properties stay in file axes too, because
    // globalTransform() applies conversion_ on top.
    for (auto& pose : poses_)
        for (PoseEntry& e : pose->entries)
            if (!e.local) e.matrix = step * e.matrix;
    // Cluster matrices are global bind matrices and must move together with the poses, or
    // isValidBindPose() would report them as different.
    for (auto& mesh : meshes_)
        for (Skin& s : mesh->skins)
            for (Cluster& cl : s.clusters) {
                cl.transform = step * cl.transform;
                cl.transformLink = step * cl.transformLink;
            }
    // The settings now describe the converted space, which makes isTargetAxisSystem() true.
    upAxis = 1;
    upSign = 1;
    frontAxis = 2;
    frontSign = 1;
    coordAxis = 0;
    coordSign = 1;
}

Node* Scene::nodeOf(const Object* model) const {
    // Null must be answered here: the root stands for no model and could otherwise match.
    if (!model) return nullptr;
    for (const auto& n : nodes_)
        if (n->model == model) return n.get();
    return nullptr;
}

// Works in passes: create a node per model, link parents, check depth, and finally read meshes and
// materials. The root is element 0 of nodes_, which is why the later loops start at 1.
bool Scene::buildNodes(std::string& error) {
    auto root = std::make_unique<Node>();
    root->name = "RootNode";
    root_ = root.get();
    nodes_.push_back(std::move(root));
    std::unordered_map<const Object*, Node*> byModel;
    for (const auto& obj : doc_.objects()) {
        if (obj->kind != "Model") continue;
        auto node = std::make_unique<Node>();
        Node& n = *node;
        n.name = obj->name;
        n.model = obj.get();
        n.translation = vec(*obj, "Lcl Translation");
        n.rotation = vec(*obj, "Lcl Rotation");
        n.scaling = vec(*obj, "Lcl Scaling", 1, 1, 1);
        n.preRotation = vec(*obj, "PreRotation");
        n.postRotation = vec(*obj, "PostRotation");
        n.rotationOffset = vec(*obj, "RotationOffset");
        n.rotationPivot = vec(*obj, "RotationPivot");
        n.scalingOffset = vec(*obj, "ScalingOffset");
        n.scalingPivot = vec(*obj, "ScalingPivot");
        n.geometricTranslation = vec(*obj, "GeometricTranslation");
        n.geometricRotation = vec(*obj, "GeometricRotation");
        n.geometricScaling = vec(*obj, "GeometricScaling", 1, 1, 1);
        const int64_t order = obj->integer("RotationOrder", 0);
        // An order outside 0 to 6 is read as 0, the XYZ order.
        n.rotationOrder = order >= 0 && order <= 6 ? static_cast<int>(order) : 0;
        n.rotationActive = obj->integer("RotationActive", 0) != 0;

        // The attribute: a NodeAttribute or Geometry object connected below the model.
        for (const Object* src : doc_.sources(*obj)) {
            if (src->kind == "NodeAttribute") {
                const std::string& s = src->subClass;
                const std::string type = textOf(src->child("TypeFlags"));
                if (s == "LimbNode" || s == "Root" || s == "Limb") n.type = ATTR_SKELETON;
                else if (s == "Null") n.type = ATTR_NULL;
                else if (s == "Camera") n.type = ATTR_CAMERA;
                else if (s == "CameraStereo") n.type = ATTR_CAMERA_STEREO;
                else if (s == "CameraSwitcher") n.type = ATTR_CAMERA_SWITCHER;
                else if (s == "Light") n.type = ATTR_LIGHT;
                else if (s == "Marker") n.type = ATTR_MARKER;
                else if (s == "OpticalMarker") n.type = ATTR_OPTICAL_MARKER;
                else if (s == "OpticalReference") n.type = ATTR_OPTICAL_REFERENCE;
                else if (s == "LodGroup" || s == "LODGroup") n.type = ATTR_LOD_GROUP;
                else if (s == "SubDiv") n.type = ATTR_SUBDIV;
                else if (s == "CachedEffect") n.type = ATTR_CACHED_EFFECT;
                else n.type = ATTR_UNKNOWN;
                n.attribute = src;
                break;
            }
            if (src->kind == "Geometry") {
                // A "Shape" geometry does not end the search, since it holds a blend target and is
                // no attribute of its own.
                const std::string& s = src->subClass;
                if (s == "Mesh") n.type = ATTR_MESH;
                else if (s == "Nurb" || s == "Nurbs") n.type = ATTR_NURBS;
                else if (s == "NurbsCurve") n.type = ATTR_NURBS_CURVE;
                else if (s == "NurbsSurface") n.type = ATTR_NURBS_SURFACE;
                else if (s == "TrimNurbsSurface") n.type = ATTR_TRIM_NURBS_SURFACE;
                else if (s == "Patch") n.type = ATTR_PATCH;
                else if (s == "Line") n.type = ATTR_LINE;
                else if (s == "Boundary") n.type = ATTR_BOUNDARY;
                else if (s == "Shape") continue;
                else n.type = ATTR_UNKNOWN;
                n.attribute = src;
                break;
            }
        }
        // Without an attribute object the model's own subclass is the only hint, so skeletons,
        // cameras and markers are still recognised.
        if (!n.attribute) {
            const std::string& s = obj->subClass;
            if (s == "LimbNode" || s == "Root" || s == "Limb") n.type = ATTR_SKELETON;
            else if (s == "Camera") n.type = ATTR_CAMERA;
            else if (s == "Marker") n.type = ATTR_MARKER;
        }
        // The raw pointer is taken before the move below empties node. It stays valid while nodes_
        // grows, because the list holds owning pointers and not the nodes themselves.
        byModel[obj.get()] = node.get();
        nodes_.push_back(std::move(node));
    }
    // Hierarchy (the document has refused cycles and second parents).
    for (size_t k = 1; k < nodes_.size(); ++k) {
        Node& n = *nodes_[k];
        const Object* parent = doc_.parentModel(*n.model);
        n.parent = parent ? byModel[parent] : root_;
        n.parent->children.push_back(&n);
    }
    // Depth of every node, each parent's depth computed once.
    std::unordered_map<const Node*, int> depthOf{{root_, 0}};
    std::function<int(const Node*)> depth = [&](const Node* n) -> int {
        // Climbs until a node of known depth and then numbers the chain from the top down. For
        // root, A, B, C, the query for C stores A = 1, B = 2, C = 3, and a later query for B is
        // answered at once. A loop is used so that a deep hierarchy cannot exhaust the stack
        // before it is refused.
        std::vector<const Node*> chain;
        while (depthOf.find(n) == depthOf.end()) {
            chain.push_back(n);
            n = n->parent;
        }
        int d = depthOf[n];
        for (size_t k = chain.size(); k-- > 0;) depthOf[chain[k]] = ++d;
        return d;
    };
    for (size_t k = 1; k < nodes_.size(); ++k) {
        // The limit also bounds the recursion over children in isValidBindPose().
        if (depth(nodes_[k].get()) > MAX_NODE_DEPTH) {
            error = "node hierarchy deeper than " + std::to_string(MAX_NODE_DEPTH) + " levels at '" + nodes_[k]->name + "'";
            return false;
        }
    }
    // Meshes come after the node passes because a skin cluster may link to any node of the scene,
    // including one later in the document.
    for (size_t k = 1; k < nodes_.size(); ++k) {
        Node& n = *nodes_[k];
        if (n.type == ATTR_MESH && n.attribute) readMesh(n, *n.attribute);
        readMaterials(n);
    }
    return true;
}

void Scene::readMesh(Node& node, const Object& geometry) {
    auto mesh = std::make_unique<Mesh>();
    Mesh& m = *mesh;
    m.object = &geometry;
    m.name = geometry.name;
    takeNumbers(childOf(geometry, "Vertices"), m.controlPoints);
    // Drops an incomplete last point: 10 numbers leave 9, which is 3 points.
    m.controlPoints.resize(m.controlPoints.size() / 3 * 3);
    std::vector<int64_t> pvi;
    const Record* pviRecord = childOf(geometry, "PolygonVertexIndex");
    if (pviRecord && pviRecord->values.size() == 1 && pviRecord->values[0].type != 'd' &&
        pviRecord->values[0].type != 'f')
        pvi = std::move(const_cast<Record*>(pviRecord)->values[0].ints);
    else
        integersOf(pviRecord, pvi);
    m.polygonVertices.reserve(pvi.size());
    // Each negative entry ends a polygon. The two extra places are for the leading 0 and for a
    // last polygon without an end mark.
    m.polygonStart.reserve(size_t(std::count_if(pvi.begin(), pvi.end(), [](int64_t v) { return v < 0; })) + 2);
    for (int64_t v : pvi) {
        // A negative entry marks a polygon's last corner and stores -index - 1. The list 0, 1, 2,
        // -4, 2, 3, -5 gives the vertices 0, 1, 2, 3, 2, 3, 4 and the starts 0, 4, 7.
        const bool last = v < 0;
        const int64_t q = last ? -v - 1 : v;
        // An index too large for int32 becomes -1 but keeps its place, so normals and UVs stored
        // per corner still line up.
        m.polygonVertices.push_back(q > INT32_MAX ? -1 : static_cast<int32_t>(q));
        if (last) m.polygonStart.push_back(static_cast<int32_t>(m.polygonVertices.size()));
    }
    // An unterminated last polygon still counts.
    if (m.polygonStart.back() != static_cast<int32_t>(m.polygonVertices.size()))
        m.polygonStart.push_back(static_cast<int32_t>(m.polygonVertices.size()));

    // Fills one layer element. A missing record or an unknown mapping returns early, leaves the
    // element as it was and so counts as no data.
    auto readElement = [&](const char* recordName, const char* values, const char* indexName, int components,
                           LayerElement& out, std::string* nameOut) {
        const Record* e = childOf(geometry, recordName);
        if (!e) return;
        std::string mapping = textOf(e->child("MappingInformationType"));
        // Older spellings are folded into one name here, because elementItem() and triangulate()
        // compare against that name only.
        if (mapping == "ByVertice" || mapping == "ByVertex") mapping = "ByControlPoint";
        if (mapping == "ByPolygonVertex" || mapping == "ByControlPoint" || mapping == "ByPolygon" ||
            mapping == "AllSame")
            out.mapping = mapping;
        else
            return;
        const std::string reference = textOf(e->child("ReferenceInformationType"));
        takeNumbers(e->child(values), out.direct);
        out.components = components;
        out.name = textOf(e->child("Name"));
        if (nameOut) *nameOut = out.name;
        // With an index, item n uses the tuple index[n]. Without one, identity makes item n use
        // tuple n directly.
        if (reference == "IndexToDirect" || reference == "Index") {
            integersOf(e->child(indexName), out.index);
        } else {
            out.identity = true;
        }
    };
    readElement("LayerElementNormal", "Normals", "NormalsIndex", 3, m.normals, nullptr);
    std::string uvName;
    readElement("LayerElementUV", "UV", "UVIndex", 2, m.uvs, &uvName);
    if (m.uvs.present()) m.uvSetNames.push_back(uvName);
    // Material indices are their own values: an index per item into the node's materials.
    if (const Record* e = childOf(geometry, "LayerElementMaterial")) {
        // There is no direct array here, so elementValue() does not apply to this element.
        // triangulate() remaps the index when the mapping is per polygon.
        m.materials.mapping = textOf(e->child("MappingInformationType"));
        m.materials.components = 1;
        integersOf(e->child("Materials"), m.materials.index);
    }

    for (const Object* d : doc_.sources(geometry, "Deformer")) {
        if (d->subClass == "Skin") {
            Skin skin;
            skin.object = d;
            for (const Object* c : doc_.sources(*d, "Deformer")) {
                if (c->subClass != "Cluster") continue;
                Cluster cl;
                cl.object = c;
                // The link stays null when no model is connected, and users of clusters have to
                // allow for that.
                for (const Object* l : doc_.sources(*c, "Model")) cl.link = nodeOf(l);
                std::vector<int64_t> idx;
                integersOf(c->child("Indexes"), idx);
                numbersOf(c->child("Weights"), cl.weights);
                // Index i belongs to weight i, so the longer list is cut: 5 indices and 4 weights
                // give 4 pairs.
                const size_t n = std::min(idx.size(), cl.weights.size());
                cl.weights.resize(n);
                for (size_t k = 0; k < n; ++k) {
                    const int64_t q = idx[k];
                    // A bad index is replaced by -1 instead of being removed, since removal would
                    // shift the later indices against their weights.
                    cl.indices.push_back(q >= 0 && static_cast<size_t>(q) < m.controlPointCount() ? static_cast<int32_t>(q)
                                                                                                     : -1);
                }
                // The file holds the link's bind matrix and, as "Transform", the
                // mesh's bind matrix seen from the link (TransformLink^-1 * mesh
                // global); the cluster keeps the mesh's global bind matrix.
                bool ok = false;
                const Matrix meshInLink = matrixOf(c->child("Transform"), ok);
                cl.transformLink = matrixOf(c->child("TransformLink"), ok);
                // If the link was bound at translation (10, 0, 0) and the mesh at the origin, the
                // file stores a Transform of (-10, 0, 0), and the product is the identity again.
                // An unusable matrix counts as the identity here.
                cl.transform = cl.transformLink * meshInLink;
                skin.clusters.push_back(std::move(cl));
            }
            m.skins.push_back(std::move(skin));
        } else if (d->subClass == "BlendShape") {
            BlendShape bs;
            bs.name = d->name;
            for (const Object* ch : doc_.sources(*d, "Deformer")) {
                if (ch->subClass != "BlendShapeChannel") continue;
                BlendShapeChannel channel;
                channel.name = ch->name;
                for (const Object* g : doc_.sources(*ch, "Geometry")) {
                    if (g->subClass != "Shape") continue;
                    Shape shape;
                    shape.name = g->name;
                    std::vector<int64_t> idx;
                    std::vector<double> offsets;
                    integersOf(g->child("Indexes"), idx);
                    numbersOf(g->child("Vertices"), offsets);
                    // A shape is accepted only as a whole: three offsets for each index and every
                    // index inside the mesh.
                    bool ok = offsets.size() == 3 * idx.size();
                    for (int64_t q : idx) ok = ok && q >= 0 && static_cast<size_t>(q) < m.controlPointCount();
                    if (ok) {
                        // The file gives offsets for the affected points only. The shape keeps a
                        // full set of positions, so a base x of 2 with offset 0.5 is stored as
                        // 2.5, and points not listed equal the mesh.
                        shape.controlPoints = m.controlPoints;
                        for (size_t k = 0; k < idx.size(); ++k)
                            for (int j = 0; j < 3; ++j) shape.controlPoints[3 * size_t(idx[k]) + size_t(j)] += offsets[3 * k + size_t(j)];
                    }
                    // A refused shape is still added, with its name and no points, so the other
                    // targets keep their positions in the channel.
                    channel.targets.push_back(std::move(shape));
                }
                bs.channels.push_back(std::move(channel));
            }
            m.blendShapes.push_back(std::move(bs));
        }
    }
    // Must come before the move, which hands the mesh to meshes_ and empties the local pointer.
    node.mesh = mesh.get();
    meshes_.push_back(std::move(mesh));
}

void Scene::readMaterials(Node& node) {
    // The order of the connections is the order that the mesh's material indices refer to, so
    // nothing may be skipped or sorted here. A material used by several nodes gets one Material
    // for each of them.
    for (const Object* o : doc_.sources(*node.model, "Material")) {
        auto mat = std::make_unique<Material>();
        Material& m = *mat;
        m.object = o;
        m.name = o->name;
        std::string model = textOf(o->child("ShadingModel"));
        if (model.empty()) model = o->text("ShadingModel");
        std::string lower = model;
        // The unsigned char parameter matters, because tolower() is undefined for negative char
        // values other than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        m.shadingModel = model;
        m.isPhong = lower == "phong";
        // Phong extends Lambert, so a Phong material sets both flags.
        m.isLambert = lower == "lambert" || m.isPhong;
        // Prefers the first property name and reads the second only when the first is absent. If
        // neither exists, the defaults of vec() apply.
        auto colour = [&](const char* a, const char* b) {
            return o->prop(a) ? vec(*o, a) : vec(*o, b);
        };
        m.ambient = colour("AmbientColor", "Ambient");
        m.diffuse = colour("DiffuseColor", "Diffuse");
        m.emissive = colour("EmissiveColor", "Emissive");
        m.specular = colour("SpecularColor", "Specular");
        m.shininess = o->prop("ShininessExponent") ? o->number("ShininessExponent") : o->number("Shininess");
        // Follows only textures connected to the diffuse colour. A texture without any file name
        // still adds an empty entry.
        for (const Object* t : doc_.sources(*o, "Texture", "DiffuseColor")) {
            std::string file = textOf(t->child("FileName"));
            if (file.empty()) file = textOf(t->child("Filename"));
            if (file.empty()) file = t->text("Path");
            m.diffuseTextures.push_back(file);
        }
        node.materials.push_back(mat.get());
        materials_.push_back(std::move(mat));
    }
}

void Scene::readPoses() {
    for (const auto& obj : doc_.objects()) {
        if (obj->kind != "Pose") continue;
        auto pose = std::make_unique<Pose>();
        pose->name = obj->name;
        pose->bindPose = obj->subClass == "BindPose" || textOf(obj->child("Type")) == "BindPose";
        for (const Record& pn : obj->record->children) {
            if (pn.name != "PoseNode") continue;
            const Value* id = firstValue(pn.child("Node"));
            // An entry without a numeric id, without a matching node or without a valid matrix is
            // skipped on its own, and the rest of the pose is kept.
            if (!id || !id->isNumber()) continue;
            Node* node = nodeOf(doc_.object(id->toInt()));
            if (!node) continue;
            bool ok = false;
            const Matrix matrix = matrixOf(pn.child("Matrix"), ok);
            if (!ok) continue;
            const Value* local = firstValue(pn.child("Local"));
            // Bind pose matrices are taken as global, so the Local record counts only for other
            // poses.
            pose->add(node, matrix, !pose->bindPose && local && local->toInt() != 0);
        }
        poses_.push_back(std::move(pose));
    }
}

void Scene::readAnimation() {
    // The curves of the first layer of the first take drive the nodes.
    const Object* stack = nullptr;
    for (const auto& obj : doc_.objects())
        if (obj->kind == "AnimationStack") {
            // Every take's name is collected, although only the first take is read further.
            animationStacks.push_back(obj->name);
            if (!stack) stack = obj.get();
        }
    if (!stack) return;
    const std::vector<const Object*> layers = doc_.sources(*stack, "AnimationLayer");
    if (layers.empty()) return;
    const Object* layer = layers[0];
    static const char* const props[3] = {"Lcl Translation", "Lcl Rotation", "Lcl Scaling"};
    static const char* const channels[3] = {"d|X", "d|Y", "d|Z"};
    // Remembers the curve built for each document object, so one that drives several channels is
    // parsed once and shared.
    std::unordered_map<const Object*, AnimCurve*> made;
    for (const Object* cn : doc_.sources(*layer, "AnimationCurveNode")) {
        // A curve node may drive several nodes, and its connection names the property. Anything
        // but translation, rotation or scaling is passed over.
        for (const Connection* c : cn->up) {
            if (!c->toProperty) continue;
            Node* node = nodeOf(doc_.object(c->parent));
            if (!node) continue;
            int p = -1;
            for (int k = 0; k < 3; ++k)
                if (c->property == props[k]) p = k;
            if (p < 0) continue;
            for (int axis = 0; axis < 3; ++axis) {
                const std::vector<const Object*> curves = doc_.sources(*cn, "AnimationCurve", channels[axis]);
                if (curves.empty()) continue;
                const Object* co = curves[0];
                // A reference into the map: it is null the first time, and the assignment further
                // down fills the map entry. A curve refused for unsorted keys leaves it null, and
                // that channel keeps the node's static value.
                AnimCurve*& curve = made[co];
                if (!curve) {
                    auto ac = std::make_unique<AnimCurve>();
                    integersOf(co->child("KeyTime"), ac->times);
                    std::vector<double> values, data;
                    std::vector<int64_t> flags, refs;
                    numbersOf(co->child("KeyValueFloat"), values);
                    integersOf(co->child("KeyAttrFlags"), flags);
                    numbersOf(co->child("KeyAttrDataFloat"), data);
                    integersOf(co->child("KeyAttrRefCount"), refs);
                    const size_t n = std::min(ac->times.size(), values.size());
                    ac->times.resize(n);
                    // Keys must be in time order to be searched.
                    if (!std::is_sorted(ac->times.begin(), ac->times.end())) continue;
                    ac->values.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
                    // Each flag and data group covers refs[g] consecutive keys.
                    ac->flags.assign(n, 4);
                    ac->rightSlope.assign(n, 0.0f);
                    ac->nextLeftSlope.assign(n, 0.0f);
                    size_t key = 0;
                    // With counts 2 and 3, keys 0 and 1 take group 0 and keys 2 to 4 take group 1.
                    // A group has four numbers in data, of which the first two are the slopes, so
                    // group 1 reads data[4] and data[5]. The key < n tests stop counts that
                    // promise more keys than exist.
                    for (size_t g = 0; g < refs.size() && key < n; ++g) {
                        const int64_t count = refs[g];
                        if (count <= 0) continue;
                        for (int64_t r = 0; r < count && key < n; ++r, ++key) {
                            if (g < flags.size()) ac->flags[key] = static_cast<int32_t>(flags[g]);
                            if (4 * g + 1 < data.size()) {
                                ac->rightSlope[key] = static_cast<float>(data[4 * g]);
                                ac->nextLeftSlope[key] = static_cast<float>(data[4 * g + 1]);
                            }
                        }
                    }
                    const Value* d = firstValue(co->child("Default"));
                    ac->defaultValue = d && d->isNumber() ? d->toDouble() : 0.0;
                    curve = ac.get();
                    curves_.push_back(std::move(ac));
                }
                // Nodes only borrow the curve, which curves_ owns. localTransform() reads it
                // through this table.
                node->curves[p][axis] = curve;
            }
        }
    }
}

void Scene::triangulate() {
    for (auto& mp : meshes_) {
        Mesh& m = *mp;
        // Already triangles: nothing to do.
        bool triangles = true;
        for (int p = 0; p < m.polygonCount() && triangles; ++p) triangles = m.polygonSize(p) == 3;
        if (triangles) continue;
        size_t corners = 0, polygons = 0;
        for (int p = 0; p < m.polygonCount(); ++p) {
            const int n = m.polygonSize(p);
            // A polygon of n corners becomes n - 2 triangles with 3 * (n - 2) corners: a quad
            // gives 2 triangles and 6 corners. Polygons with fewer than 3 corners are kept
            // unchanged.
            corners += n < 3 ? size_t(n) : 3 * size_t(n - 2);
            polygons += n < 3 ? 1 : size_t(n - 2);
        }
        // cornerSource and polygonSource record, for every new corner and polygon, the old one it
        // came from. The layer elements are remapped with them.
        std::vector<int32_t> start{0}, vertices, cornerSource, polygonSource;
        start.reserve(polygons + 1);
        vertices.reserve(corners);
        cornerSource.reserve(corners);
        polygonSource.reserve(polygons);
        for (int p = 0; p < m.polygonCount(); ++p) {
            const int n = m.polygonSize(p);
            const int32_t base = m.polygonStart[size_t(p)];
            if (n < 3) {
                for (int c = 0; c < n; ++c) {
                    vertices.push_back(m.polygonVertices[size_t(base + c)]);
                    cornerSource.push_back(base + c);
                }
                start.push_back(static_cast<int32_t>(vertices.size()));
                polygonSource.push_back(p);
                continue;
            }
            // Makes a fan around corner 0. A quad starting at 4 gives corners 0, 1, 2 and 0, 2, 3,
            // so cornerSource receives 4, 5, 6, 4, 6, 7.
            for (int k = 2; k < n; ++k) {
                for (int c : {0, k - 1, k}) {
                    vertices.push_back(m.polygonVertices[size_t(base + c)]);
                    cornerSource.push_back(base + c);
                }
                start.push_back(static_cast<int32_t>(vertices.size()));
                polygonSource.push_back(p);
            }
        }
        // Only the index is rebuilt, and the direct values stay as they are. The new index is
        // completed before it replaces the old one, because e.at() still reads the old one.
        // identity must be cleared, or the new index would not be used.
        auto remap = [&](LayerElement& e, const std::vector<int32_t>& source) {
            std::vector<int64_t> index(source.size());
            for (size_t k = 0; k < source.size(); ++k) index[k] = e.at(static_cast<size_t>(source[k]));
            e.index = std::move(index);
            e.identity = false;
        };
        // Per control point and "AllSame" data need no change, since triangulation neither
        // renumbers control points nor adds any.
        for (LayerElement* e : {&m.normals, &m.uvs}) {
            if (e->mapping == "ByPolygonVertex") remap(*e, cornerSource);
            else if (e->mapping == "ByPolygon") remap(*e, polygonSource);
        }
        if (m.materials.mapping == "ByPolygon") remap(m.materials, polygonSource);
        m.polygonStart = std::move(start);
        m.polygonVertices = std::move(vertices);
    }
}

Matrix Scene::localTransform(const Node& n, int64_t ticks) const {
    // The curves keep their key times in the file's unit, so the query time is converted first.
    const int64_t t = ticksToFileTime(ticks);
    Vec3 v[3] = {n.translation, n.rotation, n.scaling};
    // An animated component replaces the static one separately, so a node with only an X curve
    // keeps its static Y and Z. With useAnimation off, the static values are used throughout.
    for (int p = 0; p < 3 && useAnimation; ++p) {
        double* c[3] = {&v[p].x, &v[p].y, &v[p].z};
        for (int a = 0; a < 3; ++a)
            if (n.curves[p][a]) *c[a] = n.curves[p][a]->evaluate(t);
    }
    // Pre- and post-rotation apply only when the node activates them. They use XYZ order whatever
    // the node's own order is, and the post-rotation enters inverted.
    const Matrix pre = n.rotationActive ? Matrix::euler(n.preRotation, 0) : Matrix();
    const Matrix post = n.rotationActive ? Matrix::euler(n.postRotation, 0).inverse() : Matrix();
    // Read from right to left: scale about the scaling pivot, rotate about the rotation pivot,
    // then translate. With rotation pivot (1, 0, 0) and 90 degrees about Z, the point (1, 0, 0)
    // moves to the origin, is turned there and returns to where it was.
    return Matrix::translate(v[0]) * Matrix::translate(n.rotationOffset) * Matrix::translate(n.rotationPivot) * pre *
           Matrix::euler(v[1], n.rotationOrder) * post * Matrix::translate(negate(n.rotationPivot)) *
           Matrix::translate(n.scalingOffset) * Matrix::translate(n.scalingPivot) * Matrix::scale(v[2]) *
           Matrix::translate(negate(n.scalingPivot));
}

Matrix Scene::globalTransform(const Node& node, int64_t ticks) const {
    Matrix g;
    // Climbs toward the root and puts each parent in front, so the node's own transform acts
    // first. conversion_ follows once at the very end, and putting it into the loop would apply it
    // once per level.
    for (const Node* n = &node; n && n != root_; n = n->parent) g = localTransform(*n, ticks) * g;
    return conversion_ * g;
}

// Concerns only the geometry attached to the node. globalTransform() leaves it out, so children do
// not inherit it, and a caller placing a mesh has to multiply it in behind the global transform.
Matrix Scene::geometricTransform(const Node& n) const {
    return Matrix::translate(n.geometricTranslation) * Matrix::euler(n.geometricRotation, 0) *
           Matrix::scale(n.geometricScaling);
}

// Checks the node's ancestors and then the skins in its whole subtree, and gathers the problems by
// kind instead of stopping at the first. check may be null when only the verdict matters.
bool Scene::isValidBindPose(const Pose& pose, const Node& node, double tolerance, BindPoseCheck* check) const {
    BindPoseCheck local;
    BindPoseCheck& c = check ? *check : local;
    c = BindPoseCheck();
    auto inPose = [&](const Node* n) { return pose.indexOf(n) >= 0; };
    for (const Node* a = node.parent; a && a != root_; a = a->parent)
        if (!inPose(a)) c.missingAncestors.push_back(a);
    // Shared by links and missing ancestors, so a node is reported once even when many clusters
    // use it.
    std::unordered_set<const Node*> seen;
    std::function<void(const Node&)> visit = [&](const Node& n) {
        if (n.mesh)
            for (const Skin& s : n.mesh->skins)
                for (const Cluster& cl : s.clusters) {
                    if (!cl.link || !seen.insert(cl.link).second) continue;
                    const int k = pose.indexOf(cl.link);
                    if (k < 0) {
                        c.missingDeformers.push_back(cl.link);
                    } else if (!pose.entries[size_t(k)].local &&
                               !pose.entries[size_t(k)].matrix.nearlyEquals(cl.transformLink, tolerance)) {
                        c.wrongMatrices.push_back(cl.link);
                    }
                    for (const Node* a = cl.link->parent; a && a != root_; a = a->parent)
                        if (!inPose(a) && seen.insert(a).second) c.missingDeformerAncestors.push_back(a);
                }
        for (const Node* ch : n.children) visit(*ch);
    };
    visit(node);
    return c.missingAncestors.empty() && c.missingDeformers.empty() && c.missingDeformerAncestors.empty() &&
           c.wrongMatrices.empty();
}

void Scene::createMissingBindPoses() {
    for (const auto& np : nodes_) {
        Node* n = np.get();
        if (!n->mesh || n->mesh->skins.empty()) continue;
        bool valid = false;
        // isValidBindPose() does not test whether the pose contains the node itself, so that is
        // asked separately.
        for (const auto& p : poses_)
            if (p->bindPose && p->indexOf(n) >= 0 && isValidBindPose(*p, *n, 1e-4, nullptr)) valid = true;
        if (valid) continue;
        auto pose = std::make_unique<Pose>();
        pose->name = "FbxSDKBindPose";
        pose->bindPose = true;
        bool haveTransform = false;
        for (const Skin& s : n->mesh->skins)
            for (const Cluster& cl : s.clusters) {
                // The mesh's own entry comes from the first cluster, linked or not, and is added
                // once.
                if (!haveTransform) {
                    pose->add(n, cl.transform);
                    haveTransform = true;
                }
                if (!cl.link) continue;
                // Ancestors of a link have no bind matrix in this cluster, so their global
                // transform at tick 0 stands in. The indexOf() tests keep one entry per node,
                // since the clusters of a skin usually share ancestors.
                for (const Node* a = cl.link->parent; a && a != root_; a = a->parent)
                    if (pose->indexOf(a) < 0) pose->add(const_cast<Node*>(a), globalTransform(*a, 0));
                if (pose->indexOf(cl.link) < 0) pose->add(cl.link, cl.transformLink);
            }
        // Skins without any cluster give no bind matrix, so the node's global transform at tick 0
        // is used.
        if (!haveTransform) pose->add(n, globalTransform(*n, 0));
        poses_.push_back(std::move(pose));
    }
}

} // namespace fbx
