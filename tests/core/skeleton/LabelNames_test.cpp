/*
 * Checks the table from label numbers to names and the searches back from a name, then the label a
 * Joint takes when it is named. Numbers in the gaps give an empty name, and a failed search gives
 * -1.
 */
#include <gtest/gtest.h>

#include "core/skeleton/Joint.h"
#include "core/skeleton/LabelNames.h"

TEST(LabelNames, Table) {
    const std::pair<unsigned, const char*> cases[] = {
        {0, "Foreground Mask"}, {11, "Face"},          {12, ""},
        {99, ""},               {100, "NeckBase_"},    {128, "XXSpine5"},
        {150, "Skeleton1"},     {158, "Skeleton9"},    {159, ""},
        {200, "NeckBaseDepth_"}, {213, "NoseDepth"},   {228, "XXSpine5Depth"},
        {300, "EyeBlinkLeft"},  {308, "EyeDownRight"}, {351, "TongueOut"},
        {352, ""},              {402, "YOLO_Dog"},     {500, "RightHandThumbEE"},
        {520, "RightHandBase"}, {540, "LeftHandThumbEE"}, {560, "LeftHandBase"},
        {600, "GuitarBodyNeckLeftIntersect"}, {615, "GuitarTuningPostUpperLeg"}, {619, "GuitarWaistRight"},
        {700, "ViolinBodyNeckLeftIntersect"}, {715, "ViolinTuningPostUpperLeg"}, {719, "ViolinWaistRight"},
        {720, ""},              {4000000000u, ""}};
    for (const auto& c : cases) EXPECT_EQ(labelName(c.first), c.second) << c.first;
}

TEST(LabelNames, ReverseLookups) {
    EXPECT_EQ(labelIndex("Foreground Mask"), 0);
    EXPECT_EQ(labelIndex("LeftArm_"), 104);
    EXPECT_EQ(labelIndex("GuitarWaistRight"), 619);
    // Violin names lie beyond the searched range.
    EXPECT_EQ(labelIndex("ViolinBottom"), -1);
    EXPECT_EQ(labelIndex("leftarm_"), -1);
    // Identifiers without a name are not found by the empty text.
    EXPECT_EQ(labelIndex(""), -1);
    EXPECT_EQ(jointLabelCode(""), -1);

    // A joint suffix does not hinder the search, so LeftArm_rx and LeftArmScale both reach 104,
    // the entry named LeftArm_. LeftHandBase has no suffix and matches entry 560 directly. Names
    // without an entry, such as Q, give -1.
    const std::pair<const char*, int> codes[] = {
        {"LeftArm_", 104},     {"LeftArm_rx", 104},  {"LeftArmScale", 104}, {"LeftLegScale", 111},
        {"Nose", 113},         {"NoseXY", 113},      {"RightToeBase_rz", 122}, {"LeftHandBase", 560},
        {"Q", -1},             {"Qx", -1},           {"Scale", -1},        {"XXScale", -1}};
    for (const auto& c : codes) EXPECT_EQ(jointLabelCode(c.first), c.second) << c.first;
    EXPECT_EQ(jointLabelIndex("LeftArm_ry"), 104);

    Joint j;
    // -2 marks a joint that has not been named yet, while -1 means a name was set but has no
    // label.
    EXPECT_EQ(j.label, -2);
    EXPECT_EQ(j.setName("RightForeArm_rx"), 102);
    EXPECT_EQ(j.label, 102);
    EXPECT_EQ(j.name, "RightForeArm_rx");
    j.setName("Unknown");
    EXPECT_EQ(j.label, -1);
}
