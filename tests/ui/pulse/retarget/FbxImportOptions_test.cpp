// The per-file import records of "importFbx/options": the reading rules, the
// writing order and names that carry the separators.
#include <gtest/gtest.h>

#include <QString>

#include "retarget/FbxImportOptions.h"

TEST(FbxImportOptions, RecordsAreReadByTheirFieldCount) {
    const struct {
        const char* text;
        size_t records;
        uint32_t id;
        int up, forward;
        float scale;
        bool mirror;
        int character;
        const char* name;
    } cases[] = {
        {"17,3,-1,2.5,1,2,hero", 1, 17, 3, -1, 2.5f, true, 2, "hero"},
        // The older five fields select character 0 and keep the name empty.
        {"17,3,-1,2.5,1", 1, 17, 3, -1, 2.5f, true, 0, ""},
        // Empty parts are dropped, wrong field counts and junk skipped.
        {";;17,2,1,1,0,0,a;9,1,2;x,y", 1, 17, 2, 1, 1.0f, false, 0, "a"},
        // A later record of the same id wins; unparsable integers give 0.
        {"17,1,1,1,0,0,old;17,q,2,3,7,1,new", 1, 17, 0, 2, 3.0f, true, 1, "new"},
        // An empty name field is kept as an empty name.
        {"5,2,3,1,0,0,", 1, 5, 2, 3, 1.0f, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FbxImportOptionsMap map;
        readFbxImportOptions(c.text, map);
        ASSERT_EQ(map.size(), c.records);
        const FbxImportOptions& o = map.at(c.id);
        EXPECT_EQ(o.upAxis, c.up);
        EXPECT_EQ(o.forwardAxis, c.forward);
        EXPECT_FLOAT_EQ(o.scale, c.scale);
        EXPECT_EQ(o.mirror, c.mirror);
        EXPECT_EQ(o.characterIndex, c.character);
        EXPECT_EQ(o.name, c.name);
    }
}

TEST(FbxImportOptions, NamesWithSeparatorsRoundTripWithoutForgingRecords) {
    FbxImportOptionsMap map;
    map[900].name = "plain";
    map[900].scale = 0.1f;
    map[7].name = "a,b;c 100%";
    map[7].upAxis = 3;
    map[7].scale = 2.54f;
    // A name made to look like another file's record.
    map[50].name = "x;900,1,1,9,1,0,forged";
    const QString text = formatFbxImportOptions(map);
    EXPECT_TRUE(text.startsWith("7,3,0,2.54,0,0,a%2Cb%3Bc 100%25;50,")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(";900,0,0,0.1,0,0,plain")) << text.toStdString();
    EXPECT_EQ(text.count(';'), 2) << "one separator between each two records";

    FbxImportOptionsMap back;
    readFbxImportOptions(text, back);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back.at(7).name, "a,b;c 100%");
    EXPECT_EQ(back.at(50).name, "x;900,1,1,9,1,0,forged");
    EXPECT_EQ(back.at(900).name, "plain");
    EXPECT_FLOAT_EQ(back.at(900).scale, 0.1f);

    // A '%' of a name stored before names were encoded stays as it was.
    EXPECT_EQ(decodeImportName("50% of 2C"), "50% of 2C");
    EXPECT_EQ(decodeImportName("%2c%3b%25"), ",;%");
}

TEST(FbxImportOptions, TwoSpellingsOfAPathShareOneId) {
    EXPECT_EQ(fbxImportFileId("/data/chars/robot.fbx"), fbxImportFileId("/data/./chars//robot.fbx"));
    EXPECT_EQ(fbxImportFileId("/data/chars/robot.fbx"), fbxImportFileId("/data/other/../chars/robot.fbx"));
    EXPECT_NE(fbxImportFileId("/data/chars/robot.fbx"), fbxImportFileId("/data/chars/robot2.fbx"));
}

TEST(FbxImportOptions, AxisIndicesMapBothWays) {
    const int axes[6] = {1, -1, 2, -2, 3, -3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(axisFromIndex(i), axes[i]);
        EXPECT_EQ(indexFromAxis(axes[i]), i);
    }
    for (int bad : {-1, 6, 100}) EXPECT_EQ(axisFromIndex(bad), 1);
    for (int bad : {0, 4, -4}) EXPECT_EQ(indexFromAxis(bad), 0);
}
