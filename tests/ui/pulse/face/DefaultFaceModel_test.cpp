// The built-in face model as readers we did not write see it: the FBX reader
// written from the format finds the 52 blend shapes under the face panel's
// names in its order, assimp imports 52 targets on a head of about 5,000
// vertices, each moving its region (brows above the eyes above the mouth
// above the chin; a "Left" shape on the subject's left, -x). Our own reader
// must agree on the names and the order.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DefaultFace.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/testutil/LogCapture.h"
#include "face/CWPluginFace.h"
#include "io/fbx/FBXReader.h"
#include "testpaths.h"

namespace {

struct Target {
    int moved = 0;
    double cx = 0, cy = 0, cz = 0, dx = 0, dy = 0, dz = 0;
};

struct Listing {
    bool ran = false;
    std::vector<std::string> names;
    int vertices = -1, targetCount = -1;
    std::map<int, Target> targets;
};

Listing listShapes(const std::string& fbx) {
    Listing l;
    const std::string cmd = "/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) + "/face_shapes_check.py '" + fbx +
                            "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return l;
    char buf[512];
    std::string out;
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    l.ran = pclose(p) == 0;
    std::istringstream in(out);
    std::string kind;
    while (in >> kind) {
        if (kind == "N") {
            int i;
            std::string name;
            in >> i >> name;
            l.names.push_back(name);
        } else if (kind == "A") {
            in >> l.vertices >> l.targetCount;
        } else if (kind == "T") {
            int i;
            Target t;
            in >> i >> t.moved >> t.cx >> t.cy >> t.cz >> t.dx >> t.dy >> t.dz;
            l.targets[i] = t;
        } else {
            std::string rest;
            std::getline(in, rest);
        }
    }
    if (!l.ran) ADD_FAILURE() << out;
    return l;
}

bool havePython() { return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0; }

const std::string kModel = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLiveFace.fbx";

TEST(DefaultFaceModel, IndependentReadersFindThe52ShapesInPanelOrder) {
    if (!havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no python3 with numpy";
    const Listing l = listShapes(kModel);
    ASSERT_TRUE(l.ran);
    ASSERT_EQ(l.names.size(), 52u);
    for (size_t i = 0; i < 52; ++i) {
        // The panel's first accepted dof name without "_bs".
        std::string dof = faceShapes()[i].dofNames[0];
        dof.resize(dof.size() - 3);
        EXPECT_EQ(l.names[i], dof) << i;
    }
    if (l.targetCount < 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no assimp";
    EXPECT_EQ(l.targetCount, 52);
    EXPECT_GT(l.vertices, 4500);
    EXPECT_LT(l.vertices, 5500);
    auto t = [&](int i) { return l.targets.at(i); };
    for (int i = 0; i < 52; ++i) {
        EXPECT_GT(t(i).moved, 0) << i;
        EXPECT_LT(t(i).cz, 0) << i << " moves the front of the head (-z)";
    }
    // Regions from top to bottom: brows, eyes, nose, mouth, chin.
    const double browY = t(43).cy, eyeY = t(0).cy, noseY = t(49).cy, mouthY = t(18).cy, jawY = t(17).cy;
    EXPECT_GT(browY, eyeY);
    EXPECT_GT(eyeY, noseY);
    EXPECT_GT(noseY, mouthY);
    EXPECT_GT(mouthY, jawY);
    EXPECT_LT(t(17).dy, 0) << "jaw open moves down";
    for (int k : {41, 42, 43, 44, 45}) EXPECT_GT(t(k).cy, eyeY) << k;
    for (int k : {14, 15, 16, 17}) EXPECT_LT(t(k).cy, mouthY) << k;
    // Sides: every "Left" shape at -x, every "Right" shape at +x, as labelled.
    for (int i = 0; i < 52; ++i) {
        const std::string label = faceShapes()[size_t(i)].label;
        const bool centred = i >= 14 && i <= 16; // the jaw moves sideways from the middle
        if (centred || (i >= 21 && i <= 22)) continue;
        if (label.find("Left") != std::string::npos) { EXPECT_LT(t(i).cx, -5) << label; }
        if (label.find("Right") != std::string::npos) { EXPECT_GT(t(i).cx, 5) << label; }
    }
    EXPECT_LT(t(15).dx, 0) << "jaw left moves to the subject's left";
    EXPECT_GT(t(16).dx, 0);
}

TEST(DefaultFaceModel, OurReaderAgreesOnNamesAndOrder) {
    // A face actor's view reads it on every shot change: quietly.
    LogCapture warnings(LOG_WARNING);
    std::shared_ptr<FBXReader> r = loadFbxFile(kModel, true);
    EXPECT_EQ(r->getNumCharacters(), 0);
    std::shared_ptr<Character> c = r->getCharacterMesh(-1, true);
    ASSERT_TRUE(c && c->baseMesh);
    const MeshBuffer& m = *c->baseMesh;
    ASSERT_EQ(m.blendShapeNames.size(), 52u);
    EXPECT_EQ(m.blendShapeNames, defaultface::shapeNames());
    EXPECT_EQ(m.blendShapes[17].size(), m.vertices.size());
    EXPECT_EQ(warnings.size(), 0u) << warnings.text();
}

TEST(DefaultFaceModel, GeneratorVariantsForTests) {
    const struct {
        int shapes, wrappers;
        int characters;
    } cases[] = {{60, 0, 0}, {51, 1, 1}, {52, 3, 3}};
    for (const auto& c : cases) {
        defaultface::Options o;
        o.shapeCount = c.shapes;
        o.characterWrappers = c.wrappers;
        const std::string path = ::testing::TempDir() + "/face_variant_" + std::to_string(c.shapes) + ".fbx";
        std::string error;
        ASSERT_TRUE(defaultface::writeDefaultFace(path, o, error)) << error;
        std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
        EXPECT_EQ(r->getNumCharacters(), c.characters) << c.shapes;
        std::shared_ptr<Character> ch = r->getCharacterMesh(-1, true);
        ASSERT_TRUE(ch && ch->baseMesh) << c.shapes;
        EXPECT_EQ(int(ch->baseMesh->blendShapes.size()), c.shapes);
        std::remove(path.c_str());
    }
    std::string error;
    defaultface::Options bad;
    bad.shapeCount = -1;
    EXPECT_FALSE(defaultface::writeDefaultFace(::testing::TempDir() + "/x.fbx", bad, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
