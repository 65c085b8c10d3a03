/*
 * Checks that the Qt resources linked into the program can be opened by their ":/" paths and hold
 * plausible content. Both tests first call initOrvantiResources, then read through QFile and QDir,
 * so no file on disk is involved. Sizes catch empty or stub entries, and leading bytes or tags
 * catch an entry holding the wrong kind of file.
 */
#include "OrvantiResources.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <gtest/gtest.h>

TEST(Resources, IconsAndFontsAreCompiledIn) {
    initOrvantiResources();
    // The second call shows that initialising twice still leaves the files readable.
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
    // A PNG starts with the byte 0x89 and the letters PNG; four of the eight bytes read are
    // compared.
    EXPECT_TRUE(icon.read(8).startsWith("\x89PNG"));
    QFile font(":/Ravarid/fonts/DroidSansMono.ttf");
    ASSERT_TRUE(font.open(QIODevice::ReadOnly));
    const QByteArray head = font.read(4);
    // The length 4 is given because the literal holds zero bytes, at the first of which a plain C
    // string would end.
    EXPECT_EQ(head, QByteArray("\x00\x01\x00\x00", 4)); // TrueType outline font
}

// Every file the program's own texts name is compiled in: the light style's
// icon for each dark one, the report template the "reporting/filename"
// default points at, the default character's global-optimisation poses and
// the shader sources by name.
TEST(Resources, EveryNamedFileIsCompiledIn) {
    initOrvantiResources();
    const QStringList dark = QDir(":/dark").entryList(QDir::Files, QDir::Name);
    // Without this floor an empty folder would pass: the lists would match and the loop would
    // check nothing.
    ASSERT_GE(dark.size(), 30);
    EXPECT_EQ(QDir(":/light").entryList(QDir::Files, QDir::Name).join(" ").toStdString(),
              dark.join(" ").toStdString())
        << "one light icon per dark one";
    for (const QString& name : dark) {
        QFile f(":/light/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_TRUE(f.read(8).startsWith("\x89PNG")) << name.toStdString();
    }
    // The setting names the template as a URL of the compiled-in files.
    const QUrl report("qrc:///Ravarid/report.html");
    // report.path() drops the scheme, so the entry becomes :/Ravarid/report.html, the form QFile
    // opens.
    QStringList named = {":" + report.path(), ":/Ravarid/data/globalOptPoses.txt", ":/Ravarid/reset.png"};
    for (const char* shader : {"default", "background", "blinnPhong", "directionalLight", "imageBasedLighting",
                               "depthMapRendering", "badColor"}) {
        const QString base = QString(":/Ravarid/shaders/") + shader;
        const bool vertex = QFile::exists(base + ".vs"), fragment = QFile::exists(base + ".fs");
        // One stage is enough here; the two pairs below need both.
        EXPECT_TRUE(vertex || fragment) << shader;
    }
    for (const char* pair : {"imageBasedLighting", "depthMapRendering"})
        named << QString(":/Ravarid/shaders/%1.vs").arg(pair) << QString(":/Ravarid/shaders/%1.fs").arg(pair);
    for (const QString& path : named) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_GT(f.size(), 20) << path.toStdString();
    }
    QFile html(":" + report.path());
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QByteArray text = html.readAll();
    EXPECT_TRUE(text.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(text.contains("</html>"));
}
