// The core's energy and similarity lists recomputed by a numpy reference from
// the dumped Gaussians, lists, cameras, images and colour table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "core/buffer/GaussImageBuffer.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/image/ImageBufferCv.h"
#include "core/tracking/ColorEstimation.h"
#include "core/tracking/GaussTestRig.h"

using namespace gausstest;

namespace {

// Writes the elements as raw bytes in host order, with no header, so the reader must know type and
// count from the file name and meta.json. Two Gaussians passed as 8 floats give 32 bytes. With a
// count of 0 the data may be null, and an empty file is still created.
template <class T> void dump(const std::string& path, const T* data, size_t count) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (count) { ASSERT_EQ(std::fwrite(data, sizeof(T), count, f), count); }
    std::fclose(f);
}

// Builds a JSON array. Nine significant digits bring a float back to the same bits when read, so
// the reference starts from the core's own values. {1, 0.5} gives "[1, 0.5]", and n = 0 gives
// "[]".
std::string list(const float* v, size_t n) {
    std::string s = "[";
    char buf[64];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%s%.9g", i ? ", " : "", double(v[i]));
        s += buf;
    }
    return s + "]";
}

} // namespace

TEST(GaussCoreReference, NumpyRecomputesEnergyAndSimilarities) {
    if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy is not available";
    std::vector<float> truth;
    // Fills truth with the character's pose, so it has to run before the scene is rendered from
    // that pose.
    auto skel = defaultCharacter(truth, false);
    trackingscene::SceneOptions options;
    options.noiseSigma = 4;
    const trackingscene::Scene scene = trackingscene::renderDiscScene(skel, truth, options);
    std::vector<ColorEstimationView> views;
    for (size_t i = 0; i < scene.views.size(); ++i)
        views.push_back({trackingscene::imageBuffer(scene, i, 0), trackingscene::maskBuffer(scene, i, 0), cv::Mat(),
                         scene.cameras[i].record, truth});
    skel->setClassifiers(estimateColors(*skel, views, ColoringOptions(), nullptr, nullptr, nullptr));

    CoreRig rig;
    rig.build(scene, false);
    // build() sets other parameters but not this one. It has to be on before prepare(), and the
    // "negativeBlobs" value written to meta.json repeats it as a literal, so change both together.
    rig.core.parameters.useNegativeBlobs = true;
    // The core is prepared at the true pose, but the energy is taken at a shifted one, so the
    // reference also has to cope with proxies that lie off their Gaussians.
    rig.prepare(truth);
    std::vector<float> at = truth;
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-0.05f, 0.05f);
    // The fixed seed repeats the same offsets on every run. Dofs 0 to 2 get no random part, and
    // dof 0 is then moved by a known length: with a weight of 10 it grows by 2.
    for (size_t i = 3; i < at.size(); ++i) at[i] += u(rng);
    // 20 mm on the root, whatever the unit of its dof.
    at[0] += 20.0f / skel->joints[0].influences.at(0).weight;
    TimedStates poses = single(rig.state(at));
    const float energy = rig.core.computeEnergy(0, false, poses);

    const std::string dir = orvanti_test::binaryDir() + "/gauss_reference";
    std::system(("mkdir -p '" + dir + "'").c_str());
    const SkeletonState& st = *poses.begin()->second.state;
    const auto& ps = st.getProxyState();
    dump(dir + "/positions.f32", &ps.position[0][0], ps.position.size() * 3);
    dump(dir + "/variances.f32", ps.variance.data(), ps.variance.size());
    const cv::Mat& table = rig.core.colorLookup;
    // The table goes out in one write of rows * cols bytes, which is right only if no padding lies
    // between the rows.
    ASSERT_TRUE(table.isContinuous());
    dump(dir + "/lookup.u8", table.data, size_t(table.rows) * size_t(table.cols));

    std::ofstream meta(dir + "/meta.json");
    char energyText[64];
    std::snprintf(energyText, sizeof energyText, "%.9g", double(energy));
    meta << "{\"energy\": " << energyText << ", \"negativeBlobs\": true, \"bins\": ["
         << rig.core.lookupBins[0] << ", " << rig.core.lookupBins[1] << ", " << rig.core.lookupBins[2]
         << "], \"lookupRows\": " << table.rows << ", \"lookupCols\": " << table.cols << ", \"views\": [";
    size_t positives = 0;
    // Index i ties together a view's data, its similarity buffer, its file names (gaussians0.f32,
    // radii0.f32) and its entry in "views".
    for (size_t i = 0; i < rig.core.viewData.size(); ++i) {
        const ViewData& vd = rig.core.viewData[i];
        const SimilarityBuffer& sim = *rig.core.simBuffers[i];
        const GaussImageBuffer& g = *sim.gaussImage;
        positives += sim.positiveSimilarities.size();
        const std::string n = std::to_string(i);
        // Taking the address of element 0 in an empty vector is undefined, so an empty list passes
        // null, which dump() accepts with a count of 0.
        dump(dir + "/gaussians" + n + ".f32", g.gaussians.empty() ? nullptr : &g.gaussians[0][0], g.gaussians.size() * 4);
        dump(dir + "/weights" + n + ".f32", g.weights.data(), g.weights.size());
        // These entries are structs copied byte for byte. A change to their fields or padding must
        // be matched in the Python reader.
        dump(dir + "/positive" + n + ".bin", sim.positiveSimilarities.data(), sim.positiveSimilarities.size());
        dump(dir + "/group" + n + ".bin", sim.groupSimilarities.data(), sim.groupSimilarities.size());
        dump(dir + "/proxies2d" + n + ".f32", &vd.proxies2d[0][0], vd.proxies2d.size() * 4);
        dump(dir + "/radii" + n + ".f32", vd.pruningRadii.data(), vd.pruningRadii.size());
        const cv::Mat img = vd.image->convertToOpenCV();
        ASSERT_TRUE(img.isContinuous());
        dump(dir + "/image" + n + ".u8", img.data, size_t(img.total()) * 3);
        const Camera& cam = *vd.camera;
        meta << (i ? ", " : "") << "{\"M\": " << list(cam.getProjection().m, 16) << ", \"focal\": "
             << std::to_string(cam.getFocalLength()) << ", \"aspect\": " << std::to_string(cam.getImageAspect())
             << ", \"width\": " << img.cols << ", \"height\": " << img.rows << "}";
    }
    meta << "], \"cells\": [";
    for (size_t c = 0; c < rig.core.imageCells.size(); ++c) {
        const ImageCell& cell = rig.core.imageCells[c];
        meta << (c ? ", " : "") << "{\"view\": " << cell.viewIndex << ", \"step\": " << cell.pixelStep
             << ", \"rect\": [" << cell.rect.x << ", " << cell.rect.y << ", " << cell.rect.width << ", "
             << cell.rect.height << "], \"steps\": [" << cell.rectSteps.width << ", " << cell.rectSteps.height
             << "], \"gains\": " << list(cell.colorGains.data(), 3) << ", \"proxies\": [";
        // A cell holds just the index of its group. The proxy indices are written out here so that
        // the reader needs no table of groups.
        const auto& members = rig.core.bodyPartGroups[cell.groupIndex].proxies;
        for (size_t k = 0; k < members.size(); ++k) meta << (k ? ", " : "") << members[k];
        meta << "]}";
    }
    meta << "]}\n";
    // Closing flushes the stream; otherwise the script started below could read a cut-off JSON
    // file.
    meta.close();
    ASSERT_GT(positives, 100u); // a model that matches nothing would prove nothing

    const std::string cmd =
        "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/gauss_energy_reference.py' '" + dir + "'";
    // The comparison itself happens in the script, and its exit status is the verdict: any value
    // other than 0 fails the test.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}
