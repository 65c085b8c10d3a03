// Export naming schemes, renaming for export and renaming to our own names.
#include <gtest/gtest.h>

#include "core/bakeskeleton/BakeTestUtil.h"
#include "core/bakeskeleton/ExportNaming.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"

using baketest::LogCapture;

namespace {

// Builds a single chain in which every joint hangs from the one before it and has one dof of the
// same name. The equal names let the tests see whether a rename reaches the dofs as well.
std::shared_ptr<Skeleton> named(const std::vector<std::string>& jointNames) {
    auto s = std::make_shared<Skeleton>();
    int parent = -1;
    for (const std::string& n : jointNames) {
        Joint j;
        j.setName(n);
        // The increment comes after the value is stored, so the joints get parents -1, 0, 1 and so
        // on, and the first one is the root.
        j.parent = parent++;
        j.offset = {0, 10, 0};
        // Taken before resizing, so it is the index of the new dof; joint i is therefore driven by
        // dof i.
        const int dof = s->getNumDofs();
        s->resizeDofs(static_cast<size_t>(dof) + 1);
        s->setDofName(dof, n);
        j.influences.push_back(Influence{dof, 1.0f});
        s->addJoint(j);
    }
    s->finalize();
    return s;
}

// With only one joint in the skeleton, the result depends on nothing but the scheme and the name.
std::string renamedIn(int scheme, const std::string& name) {
    auto s = named({name});
    renameJoint(*s, scheme);
    return s->joints[0].name;
}

} // namespace

TEST(ExportNaming, SchemeTables) {
    // Expected row counts, indexed by scheme number. A new scheme needs an entry here too, because
    // the loop below runs to NUM_EXPORT_NAMING_SCHEMES and would read past the array.
    const size_t rows[] = {1, 22, 22, 22, 24, 52, 19};
    for (int scheme = 0; scheme < NUM_EXPORT_NAMING_SCHEMES; ++scheme)
        EXPECT_EQ(exportNamingScheme(scheme).size(), rows[scheme]) << scheme;
    // Numbers just outside the range, above and below, give an empty table.
    EXPECT_TRUE(exportNamingScheme(7).empty());
    EXPECT_TRUE(exportNamingScheme(-1).empty());
    EXPECT_EQ(exportNamingScheme(0), (std::vector<NamingSchemeRow>{{"Root_", "Hips_"}}));
    EXPECT_EQ(exportNamingSchemeLabels(),
              (std::vector<std::string>{"MotionBuilder/Maya", "3ds Max", "Unreal", "HAnim Humanoid", "XSens", "SMPL", "Theia"}));

    // Rows the schemes are known by.
    struct Row {
        int scheme;
        const char* prefix;
        const char* replacement;
    };
    const Row known[] = {
        {1, "Root_", "Root_"},         {1, "LeftArm", "LeftShoulder"},   {1, "LeftShoulder", "LeftCollar"},
        {4, "LeftArm", "LeftShoulder"}, {1, "Spine1", "Chest1"},         {4, "Spine1", "Chest2"},
        {5, "LeftArm", "fSMPLH_L_LeftShoulder"}, {5, "RightArm", "fSMPLH_R_Shoulder"},
        {5, "LeftHandThumb1", "fSMPLH_lthumb0"}, {5, "RightHandPinky3", "fSMPLH_rpinky2"},
        {6, "Spine2", "torso"},         {3, "Head", "skullbase"},        {2, "LeftToeBase", "ball_l"},
    };
    for (const Row& r : known) {
        // Tells a missing row from a wrong one: without the flag, a prefix absent from the table
        // would be compared with nothing and pass.
        bool found = false;
        for (const NamingSchemeRow& row : exportNamingScheme(r.scheme))
            if (row.first == r.prefix) {
                EXPECT_EQ(row.second, r.replacement) << r.scheme << " " << r.prefix;
                found = true;
            }
        EXPECT_TRUE(found) << r.scheme << " " << r.prefix;
    }
    // Rows a scheme does not have.
    const std::pair<int, const char*> missing[] = {{5, "Spine1"}, {5, "Spine2"}, {3, "Spine3"}, {3, "Spine4"},
                                                   {2, "Spine"},  {2, "Spine4"}, {6, "Neck"},   {1, "LeftToeBase"}};
    // An empty table would pass this loop unnoticed, but the row counts checked above rule that
    // out.
    for (const auto& m : missing)
        for (const NamingSchemeRow& row : exportNamingScheme(m.first)) EXPECT_NE(row.first, m.second) << m.first;
}

TEST(ExportNaming, RenameJointKeepsTheDofSuffix) {
    struct Case {
        int scheme;
        const char* name;
        const char* expected;
    };
    // Besides plain replacements, the cases cover names that must stay as they are. "Root" lacks
    // the underscore of the "Root_" prefix, so scheme 0 does not match it, and schemes 7 and -1
    // have no rows at all. Under scheme 4, "Spine1_rx" must become "Chest2_rx" although "Spine_ry"
    // becomes "Chest_ry", so the shorter name must not catch the longer one.
    const Case cases[] = {
        {0, "Root_tx", "Hips_tx"},
        {0, "Spine3_rx", "Spine3_rx"},
        {1, "Root_tx", "Root_tx"},
        {4, "Spine1_rx", "Chest2_rx"},
        {4, "Spine_ry", "Chest_ry"},
        {5, "LeftHandThumb1_rz", "fSMPLH_lthumb0_rz"},
        {5, "LeftHand_rx", "fSMPLH_L_Wrist_rx"},
        {3, "Spine3_rx", "vl53_rx"},
        // The root rows of the body models lack the separator of the dof suffix:
        // the joint keeps it, so the writers name it "fSMPLH_Pelvis", "pelvis".
        {5, "Root_tx", "fSMPLH_Pelvis_tx"},
        {6, "Root_rz", "pelvis_rz"},
        {6, "Root_", "pelvis_"},
        {2, "Spine_rx", "Spine_rx"},
        {0, "Root", "Root"},
        {7, "Root_tx", "Root_tx"},
        {-1, "Root_tx", "Root_tx"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(renamedIn(c.scheme, c.name), c.expected) << c.scheme << " " << c.name;
        // Marker and column names of the export take the same names.
        EXPECT_EQ(exportNameOf(c.name, exportNamingScheme(c.scheme)), c.expected) << c.scheme << " " << c.name;
    }

    auto s = named({"Root_tx", "Spine_rx"});
    // Opened after the skeleton is built, because the check below compares the whole list of notes
    // and one from the building would break it.
    LogCapture log;
    renameJoint(*s, 0);
    // Exactly one note for two joints: Spine_rx has no row in scheme 0, so it is neither renamed
    // nor logged.
    EXPECT_EQ(log.at(LOG_NOTE), (std::vector<std::string>{"joint renamed: Root_tx -> Hips_tx"}));
    // This renaming touches the joint only; its dof keeps the old name.
    EXPECT_EQ(s->dofs[0].name, "Root_tx");
}

TEST(ExportNaming, RenameJointsToOurOwnNames) {
    auto s = named({"mixamorig:Hips_tx", "mixamorig:LeftUpLeg_rx", "mixamorig:LeftLeg_rx", "mixamorig:RightUpLeg_rx",
                    "mixamorig:Spine_rx", "mixamorig:LeftArm_rx", "mixamorig:LeftForeArm_rx",
                    "mixamorig:LeftHandIndex1_rx"});
    // Hips carries both legs and the spine; the left arm hangs from the spine.
    const int parents[] = {-1, 0, 1, 0, 0, 4, 5, 6};
    // Turns the chain into a branching body. Joint 3 (RightUpLeg) and joint 4 (Spine), for
    // example, now both hang from joint 0, so the skeleton has to be finalized again.
    for (size_t j = 0; j < 8; ++j) s->joints[j].parent = parents[j];
    s->finalize();
    // Dof 2 drives LeftLeg and had its name until now. With a different name it must be left alone
    // when that joint is renamed.
    s->setDofName(2, "unrelated");
    LogCapture log;
    renameJointsForExport(*s);
    // The prefix goes and the dof suffix stays. The only spine joint comes out as Spine1, so the
    // result is more than the old name with its prefix cut off.
    const std::vector<std::string> expected = {"mixamorig:Hips_tx", "LeftUpLeg_rx", "LeftLeg_rx", "RightUpLeg_rx",
                                               "Spine1_rx", "LeftArm_rx", "LeftForeArm_rx", "LeftHandIndex1_rx"};
    for (size_t j = 0; j < expected.size(); ++j) EXPECT_EQ(s->joints[j].name, expected[j]) << j;
    // Dofs named like a joint record follow it; others keep their names.
    EXPECT_EQ(s->dofs[5].name, "LeftArm_rx");
    EXPECT_EQ(s->dofs[2].name, "unrelated");
    EXPECT_TRUE(log.has(LOG_NOTE, "mapping joint mixamorig:LeftArm_rx to LeftArm_rx"));
    // The classification calls the legs' joint "hips", which our table does not
    // list: it keeps its name, with a note.
    EXPECT_TRUE(log.has(LOG_NOTE, "cannot map joint mixamorig:Hips_tx (hips) to our naming convention"));
}

TEST(ExportNaming, EmptyCanonicalNameKeepsTheJoint) {
    auto s = named({"Root_tx", "Head_rx", "Head_End"});
    LogCapture log;
    renameJointsForExport(*s);
    EXPECT_EQ(s->joints[2].name, "Head_End");
    // The empty parentheses are where the classified name would stand. With nothing to map to, the
    // joint must keep its name instead of ending up with a blank one.
    EXPECT_TRUE(log.has(LOG_NOTE, "cannot map joint Head_End () to our naming convention"));
    EXPECT_EQ(s->joints[1].name, "Head_rx");
}
