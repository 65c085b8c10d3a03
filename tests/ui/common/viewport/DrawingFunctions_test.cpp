// Colour conversions, icons, captions and the theme's text colour.
#include <gtest/gtest.h>

#include <QPainter>

#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/viewport/DrawingFunctions.h"

namespace {

// Counts only fully opaque pure black, so a transparent pixel or one blended at an antialiased
// edge does not pass.
bool isBlack(QRgb p) { return qAlpha(p) == 255 && qRed(p) == 0 && qGreen(p) == 0 && qBlue(p) == 0; }

} // namespace

TEST(ColourConversions, RoundTripsAndTruncation) {
    // Scaling by 255 gives 254.745 and 127.5. Cutting the fraction yields 254 and 127, where
    // rounding would yield 255 and 128.
    const QColor c = pointToColor(ColorTriple{0.999f, 0.5f, 0.f});
    EXPECT_EQ(c.red(), 254); // truncated, not rounded
    EXPECT_EQ(c.green(), 127);
    EXPECT_EQ(c.blue(), 0);
    EXPECT_EQ(c.alpha(), 255);

    // The triple has no alpha, so the 7 is lost here and the way back gives an opaque colour.
    const ColorTripleInt ints = fromQColor(QColor(12, 34, 56, 7));
    EXPECT_EQ(ints, (ColorTripleInt{12, 34, 56}));
    EXPECT_EQ(toQColor(ints), QColor(12, 34, 56, 255));
    const ColorTriple f = colorToPoint(QColor(255, 0, 51));
    EXPECT_FLOAT_EQ(f[0], 1.f);
    EXPECT_FLOAT_EQ(f[1], 0.f);
    EXPECT_FLOAT_EQ(f[2], 0.2f);
}

TEST(ColourDot, TransparentCornersAndFilledCentre) {
    const QImage dot = colorDotImage(ColorTripleInt{200, 10, 20});
    // Stops the test on a wrong size, since the pixel reads below need coordinates up to 31 to
    // exist.
    ASSERT_EQ(dot.size(), QSize(32, 32));
    EXPECT_EQ(dot.format(), QImage::Format_ARGB32);
    EXPECT_EQ(dot.pixel(0, 0), 0u);
    EXPECT_EQ(dot.pixel(31, 31), 0u);
    EXPECT_EQ(dot.pixel(16, 16), qRgba(200, 10, 20, 255));
    // The QColor overload keeps the colour's own alpha, while the triple above gives an opaque
    // dot.
    EXPECT_EQ(colorDotImage(QColor(1, 2, 3, 100)).pixelColor(16, 16).alpha(), 100);
}

TEST(NoSign, PenWidthFollowsTheImageWidth) {
    // The bar starts at (2p, 2p): its first pixels show the pen width.
    struct Case {
        // Widths 100 and 101 sit on either side of a step: the pen jumps from 4 to 16 there.
        int size, pen;
    } cases[] = {{16, 2}, {100, 4}, {101, 16}};
    for (const Case& c : cases) {
        QImage image(c.size, c.size, QImage::Format_ARGB32);
        image.fill(Qt::white);
        const QImage out = drawNoSign(image);
        const int p = c.pen;
        // On the diagonal well inside the circle the bar is black.
        EXPECT_TRUE(isBlack(out.pixel(c.size / 2, c.size / 2))) << c.size;
        // Perpendicular to the bar, the black band is about p * sqrt(2) pixels wide along a row.
        int run = 0;
        const int y = c.size / 2;
        // The limit on |x - y| keeps the count near the diagonal and leaves out the circle where
        // it crosses the same row. For size 16 and pen 2, y is 8 and only x from 5 to 11 counts.
        for (int x = 0; x < c.size; ++x)
            if (isBlack(out.pixel(x, y)) && std::abs(x - y) < p * 2) ++run;
        // The tolerance grows with the pen because blended edge pixels fail isBlack. Pen 2 expects
        // about 2.8 pixels, give or take 2.5.
        EXPECT_NEAR(run, p * 1.4142, p * 0.5 + 1.5) << c.size;
    }
    // The bar of a 16 x 16 icon runs from (4, 4) to (12, 12): (13, 13) stays clear.
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::white);
    const QImage out = drawNoSign(small);
    EXPECT_TRUE(isBlack(out.pixel(4, 4)));
    EXPECT_FALSE(isBlack(out.pixel(13, 13)));
}

TEST(TextOnImage, CaptionIsCentred) {
    QImage image(200, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    const QImage out = drawTextOnImage(image, "MMMM");
    // Each minimum starts past the image and each maximum at -1, so the first dark pixel sets all
    // four.
    int minX = 200, maxX = -1, minY = 60, maxY = -1;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
            if (qGray(out.pixel(x, y)) < 128) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    // Needed before the centre checks: with no ink the start values average to 99.5 and 29.5,
    // which would pass both of them.
    ASSERT_GE(maxX, 0) << "nothing drawn";
    EXPECT_NEAR((minX + maxX) / 2.0, 100, 3);
    EXPECT_NEAR((minY + maxY) / 2.0, 30, 4);
}

TEST(TextPath, AlignmentMovesTheStart) {
    // Returns the whole ink box as minX, maxX, minY, maxY, not just the left edge. The rotated
    // case passes 0, 0 as the text position and moves the origin to (150, 150) through the last
    // two arguments.
    auto leftmostInk = [](int alignment, bool rotate) {
        QImage image(300, 300, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        drawTextPath(&painter, "IIII", rotate ? 0 : 150, rotate ? 0 : 150, 20, Qt::black, alignment, true, rotate ? 1 : 0,
                     rotate ? 150 : 0, rotate ? 150 : 0);
        // Finishes the drawing before the pixels are read.
        painter.end();
        int minX = 300, maxX = -1, minY = 300, maxY = -1;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 300; ++x)
                if (qGray(image.pixel(x, y)) < 128) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        return std::array<int, 4>{minX, maxX, minY, maxY};
    };
    const auto left = leftmostInk(1, false);
    // As the checks below show, 132 centres the text on x and 2 makes it end at x.
    const auto centred = leftmostInk(132, false);
    const auto right = leftmostInk(2, false);
    // Left alignment starts at x; the baseline is y (ink ends at or above it).
    EXPECT_NEAR(left[0], 150, 3);
    EXPECT_LE(left[3], 150);
    EXPECT_NEAR((centred[0] + centred[1]) / 2.0, 150, 3);
    EXPECT_NEAR(right[1], 150, 3);
    // Rotated text runs upwards: taller than wide, above the translated origin.
    const auto up = leftmostInk(1, true);
    // The strict comparison also fails on an empty image, where both differences are -301.
    EXPECT_GT(up[3] - up[2], up[1] - up[0]);
    EXPECT_LE(up[3], 152);
}

TEST(VariantMaps, ConvertBothWays) {
    // The last key is one character in two UTF-8 bytes. Reading it as Latin-1 would give two
    // characters, and the lookup below would find nothing and return 0, a value no entry has.
    const std::map<std::string, int> m = {{"a", 1}, {"b c", -7}, {"\xc3\xa4", 3}};
    const QVariantMap v = toVariantMap(m);
    EXPECT_EQ(v.value("b c").toInt(), -7);
    EXPECT_EQ(v.value(QString::fromUtf8("\xc3\xa4")).toInt(), 3);
    EXPECT_EQ(fromVariantMap(v), m);
}

TEST(ThemeTextColour, OnlyExactlyDarkIsLight) {
    struct Case {
        // The match is case-sensitive, and an empty name gets black like any other theme.
        const char* theme;
        const char* colour;
    } cases[] = {{"dark", "#c8c8c8"}, {"Dark", "#000000"}, {"light", "#000000"}, {"", "#000000"}};
    for (const Case& c : cases) {
        setThemeTextColor(c.theme);
        EXPECT_STREQ(themeTextColor, c.colour) << c.theme;
    }
    // Through the settings registry's hook, with the viewport's text colour.
    installThemeHandler();
    UiSettings::instance().setText("theme", "dark");
    registerDefaultSettings(UiSettings::instance());
    // The loop above ended on black, so the light grey shows that the theme was applied anew.
    EXPECT_STREQ(themeTextColor, "#c8c8c8");
    // Hex c8 is 200, so this is the same grey as a fraction of 255, about 0.784.
    EXPECT_FLOAT_EQ(viewportTextColor[0], 200.f / 255.f);
    UiSettings::instance().setText("theme", "other");
    registerDefaultSettings(UiSettings::instance());
    EXPECT_STREQ(themeTextColor, "#000000");
    EXPECT_FLOAT_EQ(viewportTextColor[1], 0.f);
    // The handler outlives this test unless removed, and would run when a later test in the
    // process registers settings.
    setApplyThemeHandler(nullptr);
}
