// The face view painted with the built-in face model: the framed face fills
// the view, "Jaw Open" changes pixels at the chin and none at the brows, and
// a model is dropped for an empty view.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "face/FaceWidget.h"
#include "io/fbx/FBXReader.h"
#include "testpaths.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

namespace {

std::shared_ptr<MeshBuffer> builtInFace() {
    const std::string path = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLiveFace.fbx";
    std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
    std::shared_ptr<Character> c = r->getCharacterMesh(-1, true);
    return c ? c->baseMesh : nullptr;
}

// Pixels that differ by more than a few levels, with their rows.
struct Diff {
    int count = 0;
    int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
    long rowSum = 0;
    double meanRow() const { return count ? double(rowSum) / count : -1; }
};
Diff difference(const QImage& a, const QImage& b) {
    Diff d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) <= 6)
                continue;
            ++d.count;
            d.rowSum += y;
            d.top = std::min(d.top, y);
            d.bottom = std::max(d.bottom, y);
            d.left = std::min(d.left, x);
            d.right = std::max(d.right, x);
        }
    return d;
}

int nonBackground(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (std::abs(qRed(p) - 30) + std::abs(qGreen(p) - 30) + std::abs(qBlue(p) - 30) > 9) ++n;
        }
    return n;
}

void saveShot(const QImage& img, const char* name) {
    if (const char* folder = std::getenv("ORVANTI_SCREENSHOT_DIR")) img.save(QString(folder) + "/" + name);
}

struct FaceWidgetGl : ::testing::Test, liveview_test::ApplicationFirst {};

TEST_F(FaceWidgetGl, JawOpenMovesTheChinAndLeavesTheBrows) {
    std::shared_ptr<MeshBuffer> face = builtInFace();
    ASSERT_TRUE(face);
    ASSERT_EQ(face->blendShapes.size(), 52u);
    FaceWidget w(nullptr, face);
    w.resize(300, 300);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto render = [&](const std::vector<float>& a) {
        w.updateBlendShapes(a);
        return w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    };
    std::vector<float> a(52, 0.0f);
    const QImage rest = render(a);
    saveShot(rest, "face_rest.png");
    // The framed head covers a good part of the view and stays inside it.
    const int covered = nonBackground(rest);
    EXPECT_GT(covered, 300 * 300 / 6);
    EXPECT_LT(covered, 300 * 300 * 9 / 10);

    a[17] = 1.0f;
    const QImage open = render(a);
    saveShot(open, "face_jaw_open.png");
    a[17] = 0.0f;
    for (int brow : {41, 42, 43, 44, 45}) a[size_t(brow)] = 1.0f;
    const QImage brows = render(a);

    const Diff jaw = difference(rest, open);
    const Diff brow = difference(rest, brows);
    EXPECT_GT(jaw.count, 200);
    EXPECT_GT(brow.count, 50);
    // Image down is the face's down: the chin's changes lie below the brows'.
    EXPECT_GT(jaw.top, brow.bottom) << "jaw rows " << jaw.top << "-" << jaw.bottom << ", brow rows " << brow.top << "-"
                                    << brow.bottom;
    // No pixel of the brow area changes with the jaw.
    int inBrows = 0;
    for (int y = brow.top; y <= brow.bottom; ++y)
        for (int x = brow.left; x <= brow.right; ++x)
            if (rest.pixel(x, y) != open.pixel(x, y)) ++inBrows;
    EXPECT_EQ(inBrows, 0);

    // A model with too few shapes empties the view.
    auto few = std::make_shared<MeshBuffer>(*face);
    few->blendShapes.resize(51);
    few->blendShapeNames.resize(51);
    w.setFaceMesh(few);
    EXPECT_EQ(nonBackground(w.grabFramebuffer().convertToFormat(QImage::Format_RGB32)), 0);
}

} // namespace
