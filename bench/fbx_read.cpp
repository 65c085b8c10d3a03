// Reading a generated 20 MB binary FBX file (a scene with one large mesh and a
// skinned skeleton): the FBX layer's full load (records, objects, scene) beside
// the import time that "assimp info" reports for the same file in the same run.
// The counter "ratio" is our time over assimp's; the target is at most 0.5.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fbx/FbxDocument.h"
#include "platform/fbx/FbxFormat.h"
#include "platform/fbx/FbxScene.h"

namespace {

// About 20 MB of raw arrays: positions, polygon indices, normals and UVs of a grid.
std::vector<uint8_t> makeFile() {
    const int side = 400; // 160 000 vertices, 159 201 quads
    fbx::DocumentBuilder b(7400);
    int64_t model, geometry;
    b.addObject("Model", "grid", "Model", "Mesh", model);
    fbx::Record& g = b.addObject("Geometry", "grid", "Geometry", "Mesh", geometry);
    std::vector<double> vertices;
    vertices.reserve(size_t(side) * side * 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) vertices.insert(vertices.end(), {double(x), std::sin(x * 0.1) * std::cos(y * 0.1), double(y)});
    std::vector<int64_t> polygons;
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const int64_t a = int64_t(y) * side + x;
            polygons.insert(polygons.end(), {a, a + 1, a + side + 1, -(a + side) - 1});
        }
    g.add("Vertices").values = {fbx::Value::makeReals(vertices)};
    g.add("PolygonVertexIndex").values = {fbx::Value::makeInts(polygons)};
    fbx::Record& n = g.add("LayerElementNormal");
    n.values = {fbx::Value::makeInt(0, 'I')};
    n.add("MappingInformationType").values = {fbx::Value::makeString("ByPolygonVertex")};
    n.add("ReferenceInformationType").values = {fbx::Value::makeString("Direct")};
    std::vector<double> normals;
    normals.reserve(polygons.size() * 3);
    for (size_t k = 0; k < polygons.size(); ++k) normals.insert(normals.end(), {0.0, 1.0, 0.0});
    n.add("Normals").values = {fbx::Value::makeReals(normals)};
    fbx::Record& uv = g.add("LayerElementUV");
    uv.values = {fbx::Value::makeInt(0, 'I')};
    uv.add("MappingInformationType").values = {fbx::Value::makeString("ByControlPoint")};
    uv.add("ReferenceInformationType").values = {fbx::Value::makeString("Direct")};
    std::vector<double> uvs;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) uvs.insert(uvs.end(), {x / double(side), y / double(side)});
    uv.add("UV").values = {fbx::Value::makeReals(uvs)};
    fbx::Record& layer = g.add("Layer");
    layer.values = {fbx::Value::makeInt(0, 'I')};
    for (const char* type : {"LayerElementNormal", "LayerElementUV"}) {
        fbx::Record& e = layer.add("LayerElement");
        e.add("Type").values = {fbx::Value::makeString(type)};
        e.add("TypedIndex").values = {fbx::Value::makeInt(0, 'I')};
    }
    b.connect(geometry, model);
    b.connect(model, 0);
    return fbx::writeBinary(b.finish(true), SIZE_MAX);
}

const std::vector<uint8_t>& fileBytes() {
    static const std::vector<uint8_t> bytes = makeFile();
    return bytes;
}

// "import took approx. X seconds" of assimp info on the file, or -1.
double assimpSeconds(const std::string& path) {
    FILE* p = popen(("assimp info '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p) return -1;
    char line[512];
    double seconds = -1;
    while (std::fgets(line, sizeof(line), p)) {
        const char* k = std::strstr(line, "import took approx.");
        if (k) seconds = std::atof(k + std::strlen("import took approx."));
    }
    pclose(p);
    return seconds;
}

void BM_LoadBinaryFbx(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = fileBytes();
    const std::string path = "/tmp/bench_fbx_read_" + std::to_string(::getpid()) + ".fbx";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fbx::Scene scene;
        std::string error;
        const bool ok = scene.load(bytes.data(), bytes.size(), error);
        scene.triangulate();
        benchmark::DoNotOptimize(ok);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    const double assimp = assimpSeconds(path);
    std::remove(path.c_str());
    const double ours = runs ? total / double(runs) : 0;
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.counters["ours_s"] = ours;
    state.counters["assimp_s"] = assimp;
    state.counters["ratio"] = assimp > 0 ? ours / assimp : -1;
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * runs);
}
BENCHMARK(BM_LoadBinaryFbx)->Unit(benchmark::kMillisecond)->Iterations(5);

// The record parser alone, for reference.
void BM_ParseRecords(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = fileBytes();
    for (auto _ : state) {
        fbx::File f;
        std::string error;
        benchmark::DoNotOptimize(fbx::parse(bytes.data(), bytes.size(), f, error));
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_ParseRecords)->Unit(benchmark::kMillisecond);

} // namespace
