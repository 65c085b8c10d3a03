#include "OrvantiResources.h"

#include <QtCore/QFile>
#include <gtest/gtest.h>

TEST(Resources, IconsAndFontsAreCompiledIn) {
    initOrvantiResources();
    initOrvantiResources();
    for (const char* path : {":/Ravarid/icon16.png", ":/Ravarid/icon32.png", ":/Ravarid/icon48.png",
                             ":/Ravarid/icon64.png", ":/Ravarid/logo.png", ":/Ravarid/about.txt",
                             ":/Ravarid/fonts/RobotoCondensed-Regular.ttf", ":/Ravarid/fonts/RobotoCondensed-Bold.ttf",
                             ":/Ravarid/fonts/RobotoCondensed-Italic.ttf",
                             ":/Ravarid/fonts/RobotoCondensed-BoldItalic.ttf", ":/Ravarid/fonts/DroidSansMono.ttf"}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path;
        EXPECT_GT(f.size(), 50) << path;
    }
    QFile icon(":/Ravarid/icon16.png");
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    EXPECT_TRUE(icon.read(8).startsWith("\x89PNG"));
    QFile font(":/Ravarid/fonts/DroidSansMono.ttf");
    ASSERT_TRUE(font.open(QIODevice::ReadOnly));
    const QByteArray head = font.read(4);
    EXPECT_EQ(head, QByteArray("\x00\x01\x00\x00", 4)); // TrueType outline font
}
