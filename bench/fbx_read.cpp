// Reading binary FBX files with the FBX layer's full load (records, objects,
// scene):
// - the file our export writes of the default character with its skinned mesh
//   and 2000 frames of motion, beside the import time that "assimp info"
//   reports for the same file in the same run (assimp imports its mesh, which
//   the run checks). The counter "ratio" is our time over assimp's; the target
//   is at most 0.5;
// - a generated 20 MB file of one large grid, ours alone (assimp builds no mesh
//   of it, so its time there measures nothing comparable).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchScratch.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/fbx/WriteFBX.h"
#include "io/mesh/CharacterFiles.h"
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

// "import took approx. X seconds" of assimp info on the file, or -1; meshes
// receives the count of meshes assimp imported.
double assimpSeconds(const std::string& path, int* meshes = nullptr) {
    FILE* p = popen(("assimp info '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p) return -1;
    char line[512];
    double seconds = -1;
    while (std::fgets(line, sizeof(line), p)) {
        if (std::getenv("ORVANTI_BENCH_VERBOSE")) std::fputs(line, stderr);
        const char* k = std::strstr(line, "import took approx.");
        if (k) seconds = std::atof(k + std::strlen("import took approx."));
        const char* m = std::strstr(line, "Meshes:");
        // "Meshes: N" in the summary; the list further down starts "Meshes:  (name)".
        if (m && meshes) *meshes = std::max(*meshes, std::atoi(m + std::strlen("Meshes:")));
    }
    pclose(p);
    return seconds;
}

// Our export of the default character, mesh and skin included, walking its
// dofs through 2000 frames.
std::string exportedCharacter() {
    static const std::string path = [] {
        char folder[] = "/tmp/orvanti_bench_fbx_readXXXXXX";
        if (!::mkdtemp(folder)) return std::string();
        benchscratch::removeAtExit(folder);
        std::vector<float> dofs;
        std::shared_ptr<Character> character =
            loadCharacter(ORVANTI_SOURCE_DIR "/resources/Ravarid/data/defaultLive.skel", dofs, 1.0f);
        if (!character || !character->skeleton) return std::string();
        std::vector<std::shared_ptr<const PoseBuffer>> poses;
        for (int f = 0; f < 2000; ++f) {
            std::vector<float> v = dofs;
            for (size_t k = 0; k < v.size(); ++k) v[k] += 0.05f * std::sin(0.01f * float(f) * float(k + 1));
            poses.push_back(std::make_shared<PoseBuffer>(v, int64_t(f) * 8333, 0));
        }
        SkeletonState state(character->skeleton);
        FbxSceneWriter w;
        w.createScene(120, 1, 1, 0, 2, -3, 1);
        bool cancel = false;
        const std::string file = std::string(folder) + "/character.fbx";
        if (!w.addActor(*character, state, {}, "default", poses, "", true, false, true, &cancel) || !w.save(file))
            return std::string();
        return file;
    }();
    return path;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[1 << 16];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

void BM_LoadExportedCharacterBesideAssimp(benchmark::State& state) {
    const std::string path = exportedCharacter();
    const std::vector<uint8_t> bytes = path.empty() ? std::vector<uint8_t>() : readFile(path);
    if (bytes.empty()) {
        state.SkipWithError("the default character could not be exported");
        return;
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
    int meshes = 0;
    const double assimp = assimpSeconds(path, &meshes);
    if (assimp > 0 && meshes < 1) state.SkipWithError("assimp imported no mesh of our export");
    const double ours = runs ? total / double(runs) : 0;
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.counters["ours_s"] = ours;
    state.counters["assimp_s"] = assimp;
    state.counters["assimp_meshes"] = meshes;
    state.counters["ratio"] = assimp > 0 ? ours / assimp : -1;
}
BENCHMARK(BM_LoadExportedCharacterBesideAssimp)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadBinaryFbx(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = fileBytes();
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
    const double ours = runs ? total / double(runs) : 0;
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.counters["ours_s"] = ours;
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
