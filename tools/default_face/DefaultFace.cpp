/*
 * Generates a head mesh in millimetres and saves it, with its blend shapes, as an FBX document.
 * One ellipsoid grid is built, pushed in or out on its front by a sum of Gaussian bumps, and
 * closed into polygons whose smoothed normals follow the relief. Each shape is then a Gaussian
 * falloff around a spot on that same surface, so the mesh and the shapes have to share the
 * ellipsoid and relief formulas. writeDefaultFace computes the mesh once, converts it to the
 * file's unit while filling the document, and repeats it under each parent node before saving.
 */
#include "DefaultFace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/fbx/FbxDocument.h"
#include "platform/fbx/FbxFormat.h"

namespace defaultface {

namespace {

using fbx::DocumentBuilder;
using fbx::Record;
using fbx::Value;

// Head radii in millimetres (x across, y up, z front to back).
constexpr double RADIUS_X = 75.0;
constexpr double RADIUS_Y = 110.0;
constexpr double RADIUS_Z = 95.0;
// Rings from pole to pole and vertices per ring: 59 x 84 + 2 poles = 4958.
constexpr int RINGS = 60;
// A multiple of four puts a column of vertices on the face's midline: segment 63 has phi = 2 pi *
// 63 / 84 = 1.5 pi, where x is 0 and z is at its most negative.
constexpr int SEGMENTS = 84;
// Offsets shorter than this are left out of a shape (millimetres).
constexpr double MIN_OFFSET = 0.05;

// One region of the face: a spot on the front of the head (x, y in mm; the
// subject's left at -x), its width and the displacement at its centre.
struct Region {
    // Set for every table entry but null for the extra shapes, so the shape's number has to be
    // tested before this becomes a string.
    const char* name;
    // The depth of the spot is not stored; frontPoint derives it from x and y. sigma is a
    // Gaussian's standard deviation, not a hard edge, so vertices well beyond it still move a
    // little.
    double x, y, sigma;
    // The front is at -z, so a negative dz moves forward: TongueOut comes out by 8 mm, while the
    // dimples sink in by 3 mm.
    double dx, dy, dz;
};

// In the face panel's shape order. Eyes at y = 25, brows at 48, nose tip at
// 0, mouth at -50, chin at -85.
const Region REGIONS[52] = {
    {"EyeBlinkLeft", -30, 30, 10, 0, -5, 0},
    {"EyeLookDownLeft", -30, 22, 7, 0, -3, 0},
    {"EyeLookInLeft", -30, 25, 7, 3, 0, 0},
    {"EyeLookOutLeft", -30, 25, 7, -3, 0, 0},
    {"EyeLookUpLeft", -30, 28, 7, 0, 3, 0},
    {"EyeSquintLeft", -30, 18, 8, 0, 3, 0},
    {"EyeWideLeft", -30, 34, 8, 0, 4, 0},
    {"EyeBlinkRight", 30, 30, 10, 0, -5, 0},
    {"EyeLookDownRight", 30, 22, 7, 0, -3, 0},
    {"EyeLookInRight", 30, 25, 7, -3, 0, 0},
    {"EyeLookOutRight", 30, 25, 7, 3, 0, 0},
    {"EyeLookUpRight", 30, 28, 7, 0, 3, 0},
    {"EyeSquintRight", 30, 18, 8, 0, 3, 0},
    {"EyeWideRight", 30, 34, 8, 0, 4, 0},
    {"JawForward", 0, -85, 22, 0, 0, -6},
    {"JawLeft", 0, -85, 22, -6, 0, 0},
    {"JawRight", 0, -85, 22, 6, 0, 0},
    {"JawOpen", 0, -85, 22, 0, -14, 3},
    {"MouthClose", 0, -50, 10, 0, 3, 0},
    {"MouthFunnel", 0, -50, 10, 0, 0, -4},
    {"MouthPucker", 0, -50, 9, 0, 0, -5},
    {"MouthRight", 0, -50, 12, 5, 0, 0},
    {"MouthLeft", 0, -50, 12, -5, 0, 0},
    {"MouthSmileLeft", -25, -48, 8, -3, 4, 0},
    {"MouthSmileRight", 25, -48, 8, 3, 4, 0},
    {"MouthFrownRight", 25, -52, 8, 0, -4, 0},
    {"MouthFrownLeft", -25, -52, 8, 0, -4, 0},
    {"MouthDimpleLeft", -30, -48, 7, 0, 0, 3},
    {"MouthDimpleRight", 30, -48, 7, 0, 0, 3},
    {"MouthStretchLeft", -25, -50, 8, -4, 0, 0},
    {"MouthStretchRight", 25, -50, 8, 4, 0, 0},
    {"MouthRollLower", 0, -56, 8, 0, 2, 3},
    {"MouthRollUpper", 0, -44, 8, 0, -2, 3},
    {"MouthShrugLower", 0, -58, 9, 0, 3, 0},
    {"MouthShrugUpper", 0, -42, 9, 0, 3, 0},
    {"MouthPressLeft", -15, -50, 7, 0, 0, 2},
    {"MouthPressRight", 15, -50, 7, 0, 0, 2},
    {"MouthLowerDownLeft", -12, -56, 7, 0, -4, 0},
    {"MouthLowerDownRight", 12, -56, 7, 0, -4, 0},
    {"MouthUpperUpLeft", -12, -44, 7, 0, 4, 0},
    {"MouthUpperUpRight", 12, -44, 7, 0, 4, 0},
    {"BrowDownLeft", -30, 48, 10, 0, -5, 0},
    {"BrowDownRight", 30, 48, 10, 0, -5, 0},
    {"BrowInnerUp", 0, 46, 12, 0, 5, 0},
    {"BrowOuterUpLeft", -45, 48, 9, 0, 5, 0},
    {"BrowOuterUpRight", 45, 48, 9, 0, 5, 0},
    {"CheekPuff", 0, -35, 30, 0, 0, -4},
    {"CheekSquintLeft", -40, -5, 10, 0, 4, 0},
    {"CheekSquintRight", 40, -5, 10, 0, 4, 0},
    {"NoseSneerLeft", -10, 5, 6, 0, 3, 0},
    {"NoseSneerRight", 10, 5, 6, 0, 3, 0},
    {"TongueOut", 0, -52, 6, 0, 0, -8},
};

struct Vec {
    double x, y, z;
};

// Gaussian with a separate width per axis: 1 at the centre (cx, cy), about 0.61 one width away
// along an axis, and never negative.
double bump(double x, double y, double cx, double cy, double sx, double sy) {
    const double u = (x - cx) / sx, v = (y - cy) / sy;
    return std::exp(-0.5 * (u * u + v * v));
}

// Outward relief of the front in millimetres at (x, y).
double relief(double x, double y) {
    // Features add up where they overlap, and a negative sum pushes the surface inward: at an eye
    // centre (30, 25) the socket term dominates and the result is about -7.
    return 14.0 * bump(x, y, 0, 2, 7, 16) + 6.0 * bump(x, y, 0, 22, 6, 8) // nose and its bridge
           - 7.0 * bump(x, y, -30, 25, 11, 8) - 7.0 * bump(x, y, 30, 25, 11, 8) // eye sockets
           + 4.0 * bump(x, y, -28, 40, 16, 4) + 4.0 * bump(x, y, 28, 40, 16, 4) // brow ridge
           + 3.5 * bump(x, y, 0, -46, 16, 3) + 3.5 * bump(x, y, 0, -55, 14, 3)  // lips
           + 5.0 * bump(x, y, 0, -92, 18, 9);                                   // chin
}

// The point of the head's front (z < 0) above (x, y), with its relief.
Vec frontPoint(double x, double y) {
    const double u = x / RADIUS_X, v = y / RADIUS_Y;
    // Outside the head's outline the ellipsoid has no depth, so the clamp gives z = 0 there
    // instead of the square root of a negative number.
    const double w = std::max(0.0, 1.0 - u * u - v * v);
    const Vec p{x, y, -RADIUS_Z * std::sqrt(w)};
    Vec n{p.x / (RADIUS_X * RADIUS_X), p.y / (RADIUS_Y * RADIUS_Y), p.z / (RADIUS_Z * RADIUS_Z)};
    const double l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // Dividing by the gradient's length here saves normalizing n, since out * n is then relief
    // millimetres long. At (0, 0) the relief is about 14, so z goes from -95 to about -109. Away
    // from the centre the result's x and y differ slightly from the arguments.
    const double out = relief(x, y) / l;
    return {p.x + out * n.x, p.y + out * n.y, p.z + out * n.z};
}

// Appends the vertices, their normals and the polygon index list. The vectors must arrive empty,
// because the indexes computed below count from 0. The normals first hold the plain ellipsoid's
// directions, which orient the polygons, and are replaced by those of the relief at the end.
void headMesh(std::vector<Vec>& points, std::vector<Vec>& normals, std::vector<int64_t>& polygons) {
    auto add = [&](double sx, double sy, double sz) {
        Vec p{RADIUS_X * sx, RADIUS_Y * sy, RADIUS_Z * sz};
        // The gradient of the ellipsoid's equation, which is perpendicular to the surface; the
        // direction from the centre would not be, as the three radii differ.
        Vec n{p.x / (RADIUS_X * RADIUS_X), p.y / (RADIUS_Y * RADIUS_Y), p.z / (RADIUS_Z * RADIUS_Z)};
        const double l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        n = {n.x / l, n.y / l, n.z / l};
        // Features along the surface normal: a nose, eye sockets, a brow ridge
        // and lips, so that the face reads as one.
        if (p.z < 0) {
            const double out = relief(p.x, p.y);
            p = {p.x + out * n.x, p.y + out * n.y, p.z + out * n.z};
        }
        points.push_back(p);
        normals.push_back(n);
    };
    add(0, 1, 0);
    for (int i = 1; i < RINGS; ++i) {
        const double theta = M_PI * i / RINGS;
        for (int j = 0; j < SEGMENTS; ++j) {
            const double phi = 2.0 * M_PI * j / SEGMENTS;
            // Segments 43 to 83 have phi between pi and 2 pi, so their z is negative and they take
            // the relief. The poles have z = 0 and stay on the ellipsoid.
            add(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
        }
    }
    add(0, -1, 0);
    const int bottom = static_cast<int>(points.size()) - 1;
    // Index of a ring vertex, with rings counted from 1 after the top pole at 0. The modulo closes
    // each ring: at(1, 84) is at(1, 0) = 1, and the last one, at(59, 83), is 4956, just before the
    // bottom pole.
    auto at = [](int ring, int seg) { return 1 + (ring - 1) * SEGMENTS + (seg % SEGMENTS); };

    // Corners in an order that faces outward (counter-clockwise seen from outside).
    auto polygon = [&](std::vector<int> c) {
        const Vec& a = points[size_t(c[0])];
        const Vec& b = points[size_t(c[1])];
        const Vec& d = points[size_t(c[2])];
        const Vec e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{d.x - a.x, d.y - a.y, d.z - a.z};
        const Vec n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        const Vec& out = normals[size_t(c[0])];
        // A first edge pair whose cross product points against the outward normal means clockwise
        // corners. The first cap triangle {0, 1, 2} is such a case and becomes {2, 1, 0}.
        if (n.x * out.x + n.y * out.y + n.z * out.z < 0) std::reverse(c.begin(), c.end());
        for (size_t k = 0; k + 1 < c.size(); ++k) polygons.push_back(c[k]);
        // FBX marks the last corner of a polygon by its bitwise complement, which is negative even
        // for vertex 0: {2, 1, 0} is stored as 2, 1, -1.
        polygons.push_back(~static_cast<int64_t>(c.back()));
    };
    for (int j = 0; j < SEGMENTS; ++j) polygon({0, at(1, j), at(1, j + 1)});
    // Quads join ring i to ring i + 1, so i stops at 58; the triangles before and after this loop
    // close the two poles.
    for (int i = 1; i + 1 < RINGS; ++i)
        for (int j = 0; j < SEGMENTS; ++j) polygon({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    for (int j = 0; j < SEGMENTS; ++j) polygon({bottom, at(RINGS - 1, j + 1), at(RINGS - 1, j)});

    // Normals of the relief: area-weighted over the polygons' fan triangles.
    std::vector<Vec> sum(points.size(), Vec{0, 0, 0});
    // Start of the current polygon in the index list. It moves on only after a negative entry has
    // closed that polygon.
    size_t first = 0;
    for (size_t k = 0; k < polygons.size(); ++k) {
        if (polygons[k] >= 0) continue;
        std::vector<size_t> c;
        for (size_t q = first; q <= k; ++q) c.push_back(size_t(polygons[q] < 0 ? ~polygons[q] : polygons[q]));
        for (size_t t = 1; t + 1 < c.size(); ++t) {
            const Vec& a = points[c[0]];
            const Vec& b = points[c[t]];
            const Vec& d = points[c[t + 1]];
            const Vec e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{d.x - a.x, d.y - a.y, d.z - a.z};
            const Vec n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
            // The cross product is left unnormalized: its length is twice the triangle's area,
            // which is what gives larger triangles more weight.
            for (size_t v : {c[0], c[t], c[t + 1]}) sum[v] = {sum[v].x + n.x, sum[v].y + n.y, sum[v].z + n.z};
        }
        first = k + 1;
    }
    for (size_t v = 0; v < points.size(); ++v) {
        const double l = std::sqrt(sum[v].x * sum[v].x + sum[v].y * sum[v].y + sum[v].z * sum[v].z);
        // A vertex whose sum is zero keeps its ellipsoid normal, which avoids a division by zero.
        if (l > 0) normals[v] = {sum[v].x / l, sum[v].y / l, sum[v].z / l};
    }
}

// Sparse offsets of one region: indexes and offsets of the vertices it moves.
void regionShape(const Region& r, const std::vector<Vec>& points, std::vector<int64_t>& indexes,
                 std::vector<double>& offsets) {
    // The centre gets the same relief as the vertices, so a vertex lying at the spot has distance
    // 0 and moves by the full displacement.
    const Vec c = frontPoint(r.x, r.y);
    for (size_t k = 0; k < points.size(); ++k) {
        const Vec& p = points[k];
        if (p.z > 0) continue; // the back of the head never moves
        const double d2 = (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) + (p.z - c.z) * (p.z - c.z);
        const double w = std::exp(-d2 / (2.0 * r.sigma * r.sigma));
        const double len = w * std::sqrt(r.dx * r.dx + r.dy * r.dy + r.dz * r.dz);
        // The falloff has no end of its own, so this keeps the shape sparse. EyeBlinkLeft moves 5
        // mm with a width of 10, so it stops where the weight falls below 0.01, about 30 mm from
        // its centre.
        if (len < MIN_OFFSET) continue;
        indexes.push_back(static_cast<int64_t>(k));
        offsets.push_back(w * r.dx);
        offsets.push_back(w * r.dy);
        offsets.push_back(w * r.dz);
    }
}

} // namespace

const std::vector<std::string>& shapeNames() {
    // Built from the region table on the first call and kept for the program's life, so the
    // returned reference stays valid and the names cannot drift from the shapes written.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const Region& r : REGIONS) n.push_back(r.name);
        return n;
    }();
    return names;
}

// Checks the options before any work, and otherwise returns what saving the finished document
// reports.
bool writeDefaultFace(const std::string& path, const Options& options, std::string& error) {
    // The negated comparison turns away NaN as well as zero and negative units; perMm divides by
    // this value.
    if (options.shapeCount < 0 || options.shapeCount > 1000 || options.characterWrappers < 0 ||
        options.characterWrappers > 16 || !(options.centimetresPerUnit > 0)) {
        error = "invalid face options";
        return false;
    }
    // Millimetres in the file's unit.
    const double perMm = 0.1 / options.centimetresPerUnit;
    std::vector<Vec> points, normals;
    std::vector<int64_t> polygons;
    headMesh(points, normals, polygons);

    DocumentBuilder b;
    b.setUnitScale(options.centimetresPerUnit);
    // Y up, -Z front as the file's own axes: the reader keeps them as they are.
    b.setAxes(1, 1, 2, 1, 0, 1);

    std::vector<int64_t> parents;
    // Id 0 is the scene root. There is one head per entry, so without wrappers this single entry
    // still yields one face.
    if (options.characterWrappers == 0) parents.push_back(0);
    for (int c = 0; c < options.characterWrappers; ++c) {
        int64_t id;
        Record& m = b.addObject("Model", c == 0 ? "Head" : "Head" + std::to_string(c), "Model", "Null", id);
        // Wrappers stand 300 mm apart along x. The same distance goes into the bind pose below,
        // and the two must agree.
        DocumentBuilder::addVector(m, "Lcl Translation", "Lcl Translation", 300.0 * c * perMm, 0, 0, "A");
        int64_t a;
        b.addObject("NodeAttribute", "Head", "NodeAttribute", "Null", a);
        b.connect(a, id);
        b.connect(id, 0);
        parents.push_back(id);
    }

    std::vector<double> vertexValues, normalValues, uvValues;
    for (size_t k = 0; k < points.size(); ++k) {
        // Longitude and latitude of the head as texture coordinates.
        uvValues.push_back(0.5 + std::atan2(points[k].x, -points[k].z) / (2.0 * M_PI));
        // The chin's relief pushes some vertices near the bottom pole past the ellipsoid, to about
        // y = -110.5, where asin without the clamp would return NaN.
        uvValues.push_back(0.5 + std::asin(std::max(-1.0, std::min(1.0, points[k].y / RADIUS_Y))) / M_PI);
        // Positions leave millimetres here: at 0.1 cm per unit the factor is 1, at 1 cm per unit
        // it is 0.1 and a 109 mm depth becomes 10.9. Normals are directions and are not scaled.
        vertexValues.insert(vertexValues.end(), {points[k].x * perMm, points[k].y * perMm, points[k].z * perMm});
        normalValues.insert(normalValues.end(), {normals[k].x, normals[k].y, normals[k].z});
    }

    // The bind pose: every model where it stands (the wrappers side by side).
    std::vector<std::pair<int64_t, double>> poseNodes;
    // Every head gets its own model, geometry, material and shapes: two wrappers give Face under
    // Head and Face1 under Head1.
    for (size_t c = 0; c < parents.size(); ++c) {
        int64_t model, geometry;
        const std::string name = c == 0 ? "Face" : "Face" + std::to_string(c);
        Record& m = b.addObject("Model", name, "Model", "Mesh", model);
        DocumentBuilder::addVector(m, "Lcl Translation", "Lcl Translation", 0, 0, 0, "A");
        Record& geo = b.addObject("Geometry", name + "Shape", "Geometry", "Mesh", geometry);
        geo.add("Vertices").values = {Value::makeReals(vertexValues)};
        geo.add("PolygonVertexIndex").values = {Value::makeInts(polygons)};
        geo.add("GeometryVersion").values = {Value::makeInt(124, 'I')};
        Record& n = geo.add("LayerElementNormal");
        n.values = {Value::makeInt(0, 'I')};
        n.add("Version").values = {Value::makeInt(101, 'I')};
        n.add("Name").values = {Value::makeString("")};
        n.add("MappingInformationType").values = {Value::makeString("ByVertice")};
        n.add("ReferenceInformationType").values = {Value::makeString("Direct")};
        n.add("Normals").values = {Value::makeReals(normalValues)};
        Record& mat = geo.add("LayerElementMaterial");
        mat.values = {Value::makeInt(0, 'I')};
        mat.add("Version").values = {Value::makeInt(101, 'I')};
        mat.add("Name").values = {Value::makeString("")};
        mat.add("MappingInformationType").values = {Value::makeString("AllSame")};
        mat.add("ReferenceInformationType").values = {Value::makeString("IndexToDirect")};
        mat.add("Materials").values = {Value::makeInts({0})};
        Record& uv = geo.add("LayerElementUV");
        uv.values = {Value::makeInt(0, 'I')};
        uv.add("Version").values = {Value::makeInt(101, 'I')};
        uv.add("Name").values = {Value::makeString("map1")};
        uv.add("MappingInformationType").values = {Value::makeString("ByPolygonVertex")};
        uv.add("ReferenceInformationType").values = {Value::makeString("IndexToDirect")};
        uv.add("UV").values = {Value::makeReals(uvValues)};
        std::vector<int64_t> uvIndex;
        // Texture coordinates are stored one per vertex, so each corner's UV index is its vertex
        // index with the end mark undone (-1 becomes 0).
        for (int64_t q : polygons) uvIndex.push_back(q < 0 ? ~q : q);
        uv.add("UVIndex").values = {Value::makeInts(uvIndex)};
        // Readers that go through the layer table find the elements there.
        Record& layer = geo.add("Layer");
        layer.values = {Value::makeInt(0, 'I')};
        layer.add("Version").values = {Value::makeInt(100, 'I')};
        for (const char* type : {"LayerElementNormal", "LayerElementMaterial", "LayerElementUV"}) {
            Record& e = layer.add("LayerElement");
            e.add("Type").values = {Value::makeString(type)};
            e.add("TypedIndex").values = {Value::makeInt(0, 'I')};
        }
        b.connect(geometry, model);
        b.connect(model, parents[c]);
        // The mesh has no translation of its own, so it stands where its wrapper does and both
        // share this position in the bind pose.
        const double shift = options.characterWrappers ? 300.0 * double(c) * perMm : 0.0;
        poseNodes.push_back({model, shift});
        // The scene root is not a model and gets no pose entry.
        if (parents[c]) poseNodes.push_back({parents[c], shift});

        int64_t material;
        Record& mr = b.addObject("Material", "skin", "Material", "", material);
        mr.add("ShadingModel").values = {Value::makeString("phong")};
        DocumentBuilder::addVector(mr, "DiffuseColor", "Color", 0.86, 0.68, 0.58, "A");
        DocumentBuilder::addVector(mr, "AmbientColor", "Color", 0.25, 0.2, 0.18, "A");
        DocumentBuilder::addVector(mr, "SpecularColor", "Color", 0.1, 0.1, 0.1, "A");
        DocumentBuilder::addNumber(mr, "Shininess", "double", 20.0, "A");
        b.connect(material, model);

        int64_t deformer;
        b.addObject("Deformer", name + "Shapes", "Deformer", "BlendShape", deformer);
        b.object(deformer)->add("Version").values = {Value::makeInt(100, 'I')};
        b.connect(deformer, geometry);
        for (int s = 0; s < options.shapeCount; ++s) {
            // Shapes past the table all use one region, the nose tip moved 3 mm forward, and
            // differ only in name: shape 52 is Extra0, shape 53 is Extra1.
            Region r = s < 52 ? REGIONS[s] : Region{nullptr, 0, 0, 8, 0, 0, -3};
            const std::string shapeName = s < 52 ? std::string(r.name) : "Extra" + std::to_string(s - 52);
            std::vector<int64_t> indexes;
            std::vector<double> offsets;
            regionShape(r, points, indexes, offsets);
            // Scaled only after regionShape has run, because its distances and its cutoff are in
            // millimetres. Which vertices a shape holds therefore does not depend on the file's
            // unit.
            for (double& v : offsets) v *= perMm;
            int64_t channel, shape;
            Record& ch = b.addObject("Deformer", shapeName, "SubDeformer", "BlendShapeChannel", channel);
            ch.add("Version").values = {Value::makeInt(100, 'I')};
            ch.add("DeformPercent").values = {Value::makeDouble(0.0)};
            // The offsets apply in full at a channel value of 100; the channel itself starts at 0,
            // so the face opens in its neutral form.
            ch.add("FullWeights").values = {Value::makeReals({100.0})};
            Record& sh = b.addObject("Geometry", shapeName, "Geometry", "Shape", shape);
            sh.add("Version").values = {Value::makeInt(100, 'I')};
            sh.add("Indexes").values = {Value::makeInts(indexes)};
            sh.add("Vertices").values = {Value::makeReals(offsets)};
            // One zero triple per moved vertex, matching the offsets in length: the shapes leave
            // the normals unchanged.
            sh.add("Normals").values = {Value::makeReals(std::vector<double>(offsets.size(), 0.0))};
            b.connect(channel, deformer);
            b.connect(shape, channel);
        }
    }
    int64_t pose;
    Record& p = b.addObject("Pose", "BindPose", "Pose", "BindPose", pose);
    p.add("Type").values = {Value::makeString("BindPose")};
    p.add("Version").values = {Value::makeInt(100, 'I')};
    p.add("NbPoseNodes").values = {Value::makeInt(static_cast<int64_t>(poseNodes.size()), 'I')};
    for (const auto& node : poseNodes) {
        Record& n = p.add("PoseNode");
        n.add("Node").values = {Value::makeInt(node.first)};
        // An identity matrix with the translation in its last four values; only x is ever shifted.
        n.add("Matrix").values = {Value::makeReals({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, node.second, 0, 0, 1})};
    }
    return fbx::saveFile(b.finish(options.binary), path, error);
}

} // namespace defaultface
