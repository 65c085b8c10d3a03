// The face view's per-frame deformation: FaceWidget::updateBlendShapes on the
// built-in face model (about 5,000 vertices, 52 blend shapes, all active)
// beside a bare loop over flat arrays that sums the same offsets of the
// vertices each shape moves, in interleaved pairs of processor time. The goal is a ratio
// of at most 1.5 (speed_vs_bare at least 0.67). The widget is never shown, so
// the repaint it schedules costs nothing here.
#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchPairs.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "face/FaceWidget.h"
#include "io/fbx/FBXReader.h"

namespace {

double g_ratio = 0;

std::shared_ptr<MeshBuffer> builtInFace() {
    std::shared_ptr<FBXReader> r =
        loadFbxFile(std::string(ORVANTI_SOURCE_DIR) + "/resources/Ravarid/data/defaultLiveFace.fbx", true);
    std::shared_ptr<Character> c = r->getCharacterMesh(-1, true);
    return c ? c->baseMesh : nullptr;
}

// The peer: rest positions plus each shape's weighted offsets, over flat
// arrays of the vertices each shape moves.
struct BareSums {
    std::vector<float> rest, out;
    std::vector<std::vector<int>> index;
    std::vector<std::vector<float>> offsets;
    explicit BareSums(const MeshBuffer& m) : index(m.blendShapes.size()), offsets(m.blendShapes.size()) {
        for (const Float3& v : m.vertices) rest.insert(rest.end(), {v[0], v[1], v[2]});
        for (size_t k = 0; k < m.blendShapes.size(); ++k)
            for (size_t v = 0; v < m.vertices.size(); ++v) {
                const Float3& o = m.blendShapes[k][v];
                if (o[0] == 0 && o[1] == 0 && o[2] == 0) continue;
                index[k].push_back(int(v));
                offsets[k].insert(offsets[k].end(), {o[0], o[1], o[2]});
            }
        out.resize(rest.size());
    }
    void run(const std::vector<float>& w) {
        out = rest;
        for (size_t k = 0; k < index.size(); ++k) {
            const float a = w[k];
            const int* idx = index[k].data();
            const float* o = offsets[k].data();
            for (size_t i = 0; i < index[k].size(); ++i) {
                float* v = &out[3 * size_t(idx[i])];
                v[0] += a * o[3 * i];
                v[1] += a * o[3 * i + 1];
                v[2] += a * o[3 * i + 2];
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
};

void BM_FaceUpdateBesideBareSums(benchmark::State& st) {
    std::shared_ptr<MeshBuffer> face = builtInFace();
    if (!face || face->blendShapes.size() != 52) {
        st.SkipWithError("cannot read the built-in face model");
        return;
    }
    FaceWidget view(nullptr, face);
    BareSums bare(*face);
    std::vector<float> w(52);
    for (size_t k = 0; k < w.size(); ++k) w[k] = 0.3f + 0.01f * float(k);
    constexpr int passes = 50;
    for (auto _ : st) {
        const benchpairs::PairStats r = benchpairs::timePairs(
            31,
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (int i = 0; i < passes; ++i) {
                        view.updateBlendShapes(w);
                        benchmark::DoNotOptimize(view.getMesh()->vertices.data());
                        benchmark::ClobberMemory();
                    }
                });
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (int i = 0; i < passes; ++i) bare.run(w);
                });
            });
        benchpairs::report(st, r, "bare");
        if (r.speedMedian > 0) g_ratio = 1.0 / r.speedMedian;
    }
    // Both must give the same face, or the comparison means nothing.
    const MeshBuffer& m = *view.getMesh();
    for (size_t v = 0; v < m.vertices.size(); ++v)
        for (size_t a = 0; a < 3; ++a)
            if (std::fabs(m.vertices[v][a] - bare.out[3 * v + a]) > 1e-3f) {
                st.SkipWithError("the bare loop disagrees with the face view");
                return;
            }
}
BENCHMARK(BM_FaceUpdateBesideBareSums)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ratio > 0) std::printf("updateBlendShapes / bare sums: %.2f (goal <= 1.5)\n", g_ratio);
    return 0;
}
