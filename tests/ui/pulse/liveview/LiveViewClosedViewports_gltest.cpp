// The live view's camera textures when viewports go: a closed preview window
// and the tiles a larger shot's grid made. Each texture goes in its own
// viewport's context while that context still exists, and the textures of the
// viewports after it move with them to their new numbers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLTexture>
#include <QPointer>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "liveview/CWPluginLiveView.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

using namespace liveview_test;

namespace {

// Paints every shown viewport until each has its camera texture.
::testing::AssertionResult texturesMade(LiveViewWindow& w) {
    const std::vector<CentralWindow*> all = w.cw().getViewports();
    for (CentralWindow* v : all) {
        if (v->isHidden() || !v->getActive()) continue;
        const size_t i = size_t(v->windowIndex);
        v->update();
        const bool made = QTest::qWaitFor(
            [&] { return v->context() && i < w.panel->viewTextures.size() && w.panel->viewTextures[i]; }, 60000);
        if (!made) return ::testing::AssertionFailure() << "viewport " << i << " made no texture";
    }
    return ::testing::AssertionSuccess();
}

std::weak_ptr<QOpenGLTexture> textureOf(LiveViewWindow& w, size_t i) {
    return i < w.panel->viewTextures.size() ? w.panel->viewTextures[i] : std::shared_ptr<QOpenGLTexture>();
}

} // namespace

TEST(LiveViewClosedViewports, EachTextureGoesWithItsViewportAndTheOthersMoveWithTheirs) {
    LiveViewWindow w;
    CWInterface& cw = w.cw();
    TextureWarnings warnings;
    const std::shared_ptr<Shot> six = standInShot(6), two = standInShot(2);
    openShot(cw, six);
    w.cw().updateFrameDisplay(3);
    // The preview takes index 4; the grid's tiles five and six come after it.
    cw.addPreview(0);
    ASSERT_EQ(cw.getViewports().size(), 5u);
    CentralWindow* preview = w.viewport(4);
    ASSERT_TRUE(preview && preview->isPreview);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->context() && preview->context()->isValid(); }, 60000));
    cw.setWindowMode(WINDOW_MODE_TILED);
    std::vector<CentralWindow*> all = cw.getViewports();
    ASSERT_EQ(all.size(), 7u);
    ASSERT_TRUE(texturesMade(w));
    std::vector<std::weak_ptr<QOpenGLTexture>> textures;
    for (size_t i = 0; i < all.size(); ++i) {
        textures.push_back(textureOf(w, i));
        ASSERT_FALSE(textures.back().expired()) << "viewport " << i;
    }

    // The preview closes: its texture goes, the two tiles after it take
    // their textures to indices 4 and 5.
    delete preview->window();
    ASSERT_EQ(cw.getViewports().size(), 6u);
    EXPECT_TRUE(textures[4].expired()) << "the closed preview's texture is still held";
    for (size_t i = 4; i < 6; ++i) {
        SCOPED_TRACE("tile now at " + std::to_string(i));
        EXPECT_EQ(w.viewport(i), all[i + 1]);
        EXPECT_EQ(w.panel->viewTextures.at(i), textures[i + 1].lock());
    }
    EXPECT_EQ(warnings.count(), 0);

    // Two cameras: the tiles after the fourth go, and their textures with them.
    QPointer<CentralWindow> fifth(all[5]), sixth(all[6]);
    openShot(cw, two);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fifth.isNull() && sixth.isNull(); }, 60000));
    ASSERT_EQ(cw.getViewports().size(), 4u);
    EXPECT_TRUE(textures[5].expired());
    EXPECT_TRUE(textures[6].expired());
    // The hidden tiles that stay keep theirs (the two shown ones show the
    // other shot's images).
    for (size_t i = 2; i < 4; ++i) EXPECT_EQ(w.panel->viewTextures.at(i), textures[i].lock()) << "viewport " << i;
    EXPECT_EQ(warnings.count(), 0);

    // The six cameras again: the new tiles draw their images.
    openShot(cw, six);
    ASSERT_EQ(cw.getViewports().size(), 6u);
    ASSERT_TRUE(texturesMade(w));
    EXPECT_EQ(warnings.count(), 0);
    saveShot(w.window.grab().toImage(), "liveview_tiles_made_again");
    Shot::makeActive(nullptr);
    cw.notifyShotChanged();
}
