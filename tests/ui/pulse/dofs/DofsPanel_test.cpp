// The dof table panel in the main window: which actors it lists, the dof and
// limit texts and colours for simple, coupled and disabled limits, a limit
// cell edited by the keyboard (a text that is no number refused and put back),
// and the dof value edited in the current frame's pose (not on the live shot).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTableWidget>
#include <QScrollArea>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "common/shot/Shot.h"
#include "common/widgets/VellimSlider.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/skeleton/JointLimits.h"
#include "core/skeleton/Skeleton.h"
#include "dofs/CWPluginDofs.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/ToolPanelSupport_testutil.h"

using tool_test::LogCapture;
using tool_test::ToolWindow;

namespace {

// The panel's two text colours, compared exactly: green for a value or bound that is kept, red for
// one that is violated.
const QColor GREEN("#49be48");
const QColor RED("#be4948");

// Fills in the plain range and leaves the coupling and grid members at their defaults; tests that
// need those set them on the returned record.
JointLimit simpleLimit(int joint, float lower, float upper, float weight, bool enabled = true) {
    JointLimit l;
    l.enabled = enabled;
    l.jointIndex = joint;
    l.lower = lower;
    l.upper = upper;
    l.weight = weight;
    return l;
}

// A humanoid with six limits and a pose that keeps some and violates others.
struct LimitedActor {
    std::shared_ptr<Skeleton> skeleton = skeltest::makeHumanoid();
    std::vector<float> pose;
    // Dofs and joints are numbered separately: the pose is indexed by dof, while limits and their
    // couplings refer to joints. Mixing the two up would address the wrong entry without any
    // error.
    int dof(const char* name) const { return skeleton->getDofIndex(name); }
    int joint(const char* name) const { return skeleton->getJointIndex(name); }
    LimitedActor() {
        // The position in this vector is the row in the limits table, so the row numbers in the
        // tests depend on the order of the pushes.
        std::vector<JointLimit>& limits = skeleton->limits;
        limits.push_back(simpleLimit(joint("LeftLeg_rx"), -0.1f, 0.1f, 1));    // 0: above upper
        limits.push_back(simpleLimit(joint("RightLeg_rx"), -0.2f, 0.3f, 1));   // 1: exactly lower
        limits.push_back(simpleLimit(joint("LeftArm_rx"), 0.0f, 0.1f, 0));     // 2: below lower, weight 0
        // The upper bound follows Spine_ry. With the pose below it is 2 * 0.2 + 0.1 = 0.5, so
        // Spine_rx at 0.3 is within, whatever the plain -5 to 5 says.
        JointLimit upperOnly = simpleLimit(joint("Spine_rx"), -5, 5, 1);       // 3: only an upper coupling
        upperOnly.polyUpperJoint = joint("Spine_ry");
        upperOnly.polyUpperMin = -1;
        upperOnly.polyUpperMax = 1;
        upperOnly.polyUpperSlope = 2;
        upperOnly.polyUpperOffset = 0.1f;
        limits.push_back(upperOnly);
        // The lower bound follows Neck_rz. That is 0.5 in the pose, past the maximum of 0.1, so
        // the bound stays at 0.1 and Neck_rx at 0.05 lies below it.
        JointLimit lowerOnly = simpleLimit(joint("Neck_rx"), -5, 5, 1);        // 4: below its coupled lower bound
        lowerOnly.polyLowerJoint = joint("Neck_rz");
        lowerOnly.polyLowerMin = -0.1f;
        lowerOnly.polyLowerMax = 0.1f;
        lowerOnly.polyLowerSlope = 1;
        limits.push_back(lowerOnly);
        // The pose puts Head_rx at 1.0 against an upper bound of 0.01, so just the disabled flag
        // keeps this row from turning red.
        limits.push_back(simpleLimit(joint("Head_rx"), 0, 0.01f, 1, false));  // 5: disabled, far outside
        // Starts from zero for every dof, so a joint not set below rests at 0.
        pose.assign(size_t(skeleton->getNumDofs()), 0.0f);
        pose[size_t(dof("LeftLeg_rx"))] = 0.5f;
        // The same literal as the lower bound, so the two floats are equal and the test hits the
        // edge itself.
        pose[size_t(dof("RightLeg_rx"))] = -0.2f;
        pose[size_t(dof("LeftArm_rx"))] = -0.4f;
        pose[size_t(dof("Spine_rx"))] = 0.3f;
        pose[size_t(dof("Spine_ry"))] = 0.2f;
        pose[size_t(dof("Neck_rx"))] = 0.05f;
        pose[size_t(dof("Neck_rz"))] = 0.5f;
        pose[size_t(dof("Head_rx"))] = 1.0f;
    }
    // Stores the pose in every frame as well as making it the current one, so a test can edit one
    // frame and compare it with its neighbours.
    int addTo(Shot& shot, int frames = 5) {
        const int id = tool_test::addActor(shot, skeleton, ACTOR_MODE_TRACKING, "Walker", frames);
        for (int f = 0; f < frames; ++f) tool_test::storePose(shot, id, f, pose);
        shot.setPose(id, pose, 1);
        return id;
    }
};

// Keeps the box's order and its repeats, so one comparison covers content, order and duplicates.
QStringList boxTexts(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

QColor colour(QTableWidget* table, int row, int col) {
    QTableWidgetItem* item = table->item(row, col);
    // A missing cell gives an invalid colour, which equals neither green nor red: the comparison
    // fails instead of dereferencing null.
    return item ? item->foreground().color() : QColor();
}

// Edits a cell as a user would, with mouse and keyboard, so the panel's own handling of the
// committed text runs. A failed assertion in here leaves this helper only; the calling test goes
// on.
void typeIntoCell(QTableWidget* table, int row, int col, const QString& text) {
    QTableWidgetItem* item = table->item(row, col);
    ASSERT_TRUE(item);
    // The rectangle used for the clicks is in viewport coordinates, so the cell has to be scrolled
    // into view first.
    table->scrollToItem(item);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualItemRect(item).center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualItemRect(item).center());
    QLineEdit* editor = nullptr;
    // An item view creates its editor as a child of the viewport, which is where the search looks,
    // repeating it until the editor exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (editor = table->viewport()->findChild<QLineEdit*>()) != nullptr; }, 30000))
        << "the cell opens an editor";
    // Selects the old text so that the typed keys replace it instead of adding to it.
    editor->selectAll();
    QTest::keyClicks(editor, text);
    // A guarded pointer turns null once the editor is deleted; the plain pointer could not tell.
    QPointer<QLineEdit> open(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits the text and closes the editor from the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 30000)) << "the editor closes";
}

// Goes through the actor list over time: a first shot, changed modes in the same shot, another
// shot, and at last the live one.
TEST(DofsPanel, ListsScaledAndTrackedActorsOnceAndPrefersTheUnoriginal) {
    ToolWindow w;
    auto panel = w.panel<CWPluginDofs>("dofs");
    ASSERT_TRUE(panel);
    auto shot = std::make_shared<Shot>();
    auto skel = skeltest::makeHumanoid();
    tool_test::addActor(*shot, skel, ACTOR_MODE_TRACKING, "Walker", 2);
    tool_test::addActor(*shot, skel, ACTOR_MODE_TRACKING, "Walker_original", 2);
    // Inactive at the first listing, so it must be missing there and turn up later, once its mode
    // has changed.
    const int reserve = tool_test::addActor(*shot, skel, ACTOR_MODE_INACTIVE, "Reserve", 2);
    const int scaler = tool_test::addActor(*shot, skel, ACTOR_MODE_SCALING, "Scaler", 2);
    w.show(shot);
    EXPECT_EQ(boxTexts(panel->actorBox), QStringList({"Walker", "Walker_original", "Scaler"}));
    EXPECT_EQ(panel->actorBox->currentText(), "Scaler");
    EXPECT_EQ(panel->selectedActorId, scaler);
    EXPECT_EQ(panel->dofTable->rowCount(), skel->getNumDofs());
    // Row numbers equal dof indices, which the other tests use to find their rows.
    EXPECT_EQ(panel->dofTable->item(0, 0)->text().toStdString(), skel->dofs[0].name);

    // Scaler drops out of the active modes yet stays in the list, while the two newly tracked
    // actors are appended behind it.
    shot->setSkeletonEnabled(scaler, ACTOR_MODE_INACTIVE);
    shot->setSkeletonEnabled(reserve, ACTOR_MODE_TRACKING);
    tool_test::addActor(*shot, skel, ACTOR_MODE_TRACKING, "Late_original", 2);
    panel->update();
    EXPECT_EQ(boxTexts(panel->actorBox), QStringList({"Walker", "Walker_original", "Scaler", "Reserve",
                                                      "Late_original"}))
        << "listed actors stay, each once";
    EXPECT_EQ(panel->actorBox->currentText(), "Reserve") << "an _original actor is not chosen by itself";

    auto other = std::make_shared<Shot>();
    tool_test::addActor(*other, skel, ACTOR_MODE_SCALING, "Other", 2);
    w.show(other);
    EXPECT_EQ(boxTexts(panel->actorBox), QStringList({"Other"})) << "another shot lists afresh";

    w.show(nullptr);
    // The live shot is shared by the whole process and may still hold actors, so the empty table
    // is expected just when it has none.
    if (Shot::getLiveShot()->actorIds().empty()) {
        EXPECT_EQ(panel->actorBox->count(), 0);
        EXPECT_EQ(panel->dofTable->rowCount(), 0);
    }
}

TEST(DofsPanel, ShowsValuesBoundsAndViolationsInTheirColours) {
    ToolWindow w;
    auto panel = w.panel<CWPluginDofs>("dofs");
    auto shot = std::make_shared<Shot>();
    LimitedActor a;
    a.addTo(*shot);
    w.show(shot);
    QTableWidget* limits = panel->limitsTable;
    QTableWidget* dofs = panel->dofTable;
    ASSERT_EQ(limits->rowCount(), 6);

    // Columns 1 to 3 hold value, lower and upper. A plain limit reddens the value and the one
    // bound that is broken: 0.5 against -0.1 to 0.1 leaves the lower bound green. A coupled limit
    // reddens both bounds together and locks them against editing.
    const struct {
        const char* what;
        int row;
        const char* joint;
        const char* value;
        const char* lower;
        const char* upper;
        QColor valueColour, lowerColour, upperColour;
        bool boundsEditable;
    } rows[] = {
        {"above upper", 0, "LeftLeg_rx", " 0.5000", "-0.1", "0.1", RED, GREEN, RED, true},
        {"exactly lower is within", 1, "RightLeg_rx", "-0.2000", "-0.2", "0.3", GREEN, GREEN, GREEN, true},
        {"below lower, weight 0", 2, "LeftArm_rx", "-0.4000", "0", "0.1", RED, RED, GREEN, true},
        {"within its upper coupling", 3, "Spine_rx", " 0.3000", "-5", "5", GREEN, GREEN, GREEN, false},
        {"below its lower coupling", 4, "Neck_rx", " 0.0500", "-5", "5", RED, RED, RED, false},
        {"disabled keeps its colours", 5, "Head_rx", " 1.0000", "0", "0.01", GREEN, GREEN, GREEN, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(limits->item(r.row, 0)->text(), r.joint);
        EXPECT_EQ(limits->item(r.row, 1)->text(), r.value);
        EXPECT_EQ(limits->item(r.row, 2)->text(), r.lower);
        EXPECT_EQ(limits->item(r.row, 3)->text(), r.upper);
        // The item type records which member of the limit a cell stands for.
        EXPECT_EQ(limits->item(r.row, 2)->type(), CWPluginDofs::LOWER_CELL);
        EXPECT_EQ(limits->item(r.row, 3)->type(), CWPluginDofs::UPPER_CELL);
        EXPECT_EQ(limits->item(r.row, 4)->type(), CWPluginDofs::WEIGHT_CELL);
        EXPECT_EQ(colour(limits, r.row, 1), r.valueColour);
        EXPECT_EQ(colour(limits, r.row, 2), r.lowerColour);
        EXPECT_EQ(colour(limits, r.row, 3), r.upperColour);
        EXPECT_EQ(bool(limits->item(r.row, 2)->flags() & Qt::ItemIsEditable), r.boundsEditable);
        // The value column is read-only in every row; a dof is changed through the spin box
        // instead.
        EXPECT_FALSE(limits->item(r.row, 1)->flags() & Qt::ItemIsEditable);
        // The weight cell's check box mirrors the enabled flag, so the disabled row 5 alone is
        // unchecked. Row 2 has weight 0 and is still checked.
        EXPECT_EQ(limits->item(r.row, 4)->checkState(), r.row == 5 ? Qt::Unchecked : Qt::Checked);
    }

    // A coupled dof also shows its computed range and the joint that drives it: 2 * 0.2 + 0.1
    // gives the 0.50 for Spine_rx, and the side without a coupling reads -1000000.00. LeftArm_rx
    // is green here although its row in the limits table is red.
    const struct {
        const char* dof;
        const char* text;
        QColor colour;
    } dofRows[] = {
        {"LeftLeg_rx", " 0.5000", RED},
        {"RightLeg_rx", "-0.2000", GREEN},
        {"LeftArm_rx", "-0.4000", GREEN}, // weight 0 flags no dof
        {"Spine_rx", " 0.3000 (-1000000.00 - 0.50) Spine_ry", GREEN},
        {"Neck_rx", " 0.0500 (0.10 - -1000000.00) Neck_rz", RED},
        {"Head_rx", " 1.0000", GREEN},
        {"Hips_tx", " 0.0000", GREEN},
    };
    for (const auto& d : dofRows) {
        SCOPED_TRACE(d.dof);
        const int row = a.dof(d.dof);
        ASSERT_GE(row, 0);
        EXPECT_EQ(dofs->item(row, 0)->text(), d.dof);
        EXPECT_EQ(dofs->item(row, 1)->text(), d.text);
        EXPECT_EQ(colour(dofs, row, 1), d.colour);
    }

    panel->scrollPanel->resize(460, 900);
    mw_test::saveScreenshot(panel->scrollPanel, "dofs_panel");

    // The pose moves back inside: the same cells turn green.
    std::vector<float> pose = a.pose;
    // 0.05 lies within -0.1 to 0.1, and no other dof changes, so the new colours come from this
    // value alone.
    pose[size_t(a.dof("LeftLeg_rx"))] = 0.05f;
    shot->setPose(shot->actorIds()[0], pose, 2);
    panel->update();
    EXPECT_EQ(limits->item(0, 1)->text(), " 0.0500");
    EXPECT_EQ(colour(limits, 0, 1), GREEN);
    EXPECT_EQ(colour(limits, 0, 3), GREEN);
    EXPECT_EQ(colour(dofs, a.dof("LeftLeg_rx"), 1), GREEN);
}

// A grid judges the three angles of a joint together, so one bad angle marks the whole triple.
TEST(DofsPanel, ARotationGridJudgesTheJointsTriple) {
    ToolWindow w;
    auto panel = w.panel<CWPluginDofs>("dofs");
    auto skeleton = skeltest::makeHumanoid();
    const int head = skeleton->getJointIndex("Head_rx");
    // The loop below numbers the three axes head, head + 1 and head + 2, so it relies on the
    // joints lying next to each other.
    ASSERT_EQ(skeleton->getJointIndex("Head_rz"), head + 2);
    // Three records over [-2, 2] per axis; the first holds a 4 x 4 x 4 grid
    // whose eight middle cells (angles -1 .. 1) are admissible.
    std::vector<JointLimit> grid(3);
    for (int a = 0; a < 3; ++a) grid[size_t(a)] = simpleLimit(head + a, -2, 2, 1);
    grid[0].gridSize = Int3{4, 4, 4};
    grid[0].gridCells.assign(64, GridCell{GRID_OUTSIDE, 64});
    // Each cell is 4 / 4 = 1 wide, so indices 1 and 2 cover -1 to 0 and 0 to 1. The first axis
    // varies slowest: cell (1, 1, 1) is entry (1 * 4 + 1) * 4 + 1 = 21 and cell (2, 2, 2) is entry
    // 42.
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j)
            for (int k = 1; k <= 2; ++k) grid[0].gridCells[size_t((i * 4 + j) * 4 + k)] = GridCell{GRID_INSIDE, 0};
    JointLimitGrid::validate(grid, 0);
    // Assigned by value, so the records have to be complete by now; later changes to grid would
    // not reach the skeleton.
    skeleton->limits = grid;
    auto shot = std::make_shared<Shot>();
    const int id = tool_test::addActor(*shot, skeleton, ACTOR_MODE_TRACKING, "Walker", 1);
    w.show(shot);

    // An angle's cell is its distance from -2, rounded down. The first pose gives 2.2, 1.7 and
    // 2.5, hence cell (2, 1, 2), which is admissible. In the second, 1.5 gives index 3, outside
    // the middle block. The last has no cell at all, as 2.5 is beyond 2.
    const struct {
        const char* what;
        float rx, ry, rz;
        bool violated;
    } poses[] = {
        {"an admissible cell", 0.2f, -0.3f, 0.5f, false},
        {"a cell beside the admissible ones", 1.5f, 0.2f, 0.2f, true},
        {"a corner cell far from them", 1.7f, 1.7f, -1.7f, true},
        {"outside the grid's range", 2.5f, 0.0f, 0.0f, true},
    };
    for (const auto& p : poses) {
        SCOPED_TRACE(p.what);
        std::vector<float> pose(size_t(skeleton->getNumDofs()), 0.0f);
        pose[size_t(skeleton->getDofIndex("Head_rx"))] = p.rx;
        pose[size_t(skeleton->getDofIndex("Head_ry"))] = p.ry;
        pose[size_t(skeleton->getDofIndex("Head_rz"))] = p.rz;
        shot->setPose(id, pose, 1);
        panel->update();
        const QColor expected = p.violated ? RED : GREEN;
        // Value and both bounds share one colour, since a grid has no single bound that could be
        // blamed.
        for (int col = 1; col <= 3; ++col) EXPECT_EQ(colour(panel->limitsTable, 0, col), expected) << "column " << col;
        EXPECT_FALSE(panel->limitsTable->item(0, 2)->flags() & Qt::ItemIsEditable) << "a grid fixes the bounds";
        for (const char* dof : {"Head_rx", "Head_ry", "Head_rz"})
            EXPECT_EQ(colour(panel->dofTable, skeleton->getDofIndex(dof), 1), expected) << dof;
        // The neck has no limit here, so the head's violation must not spread to its row.
        EXPECT_EQ(colour(panel->dofTable, skeleton->getDofIndex("Neck_rx"), 1), GREEN);
    }
}

TEST(DofsPanel, APoseThatDoesNotFitTheSkeletonIsReportedAndChangesNoCell) {
    ToolWindow w;
    auto panel = w.panel<CWPluginDofs>("dofs");
    auto shot = std::make_shared<Shot>();
    LimitedActor a;
    const int id = a.addTo(*shot);
    w.show(shot);
    const QString before = panel->limitsTable->item(0, 1)->text();
    // Shortens the stored vector directly, past setPose, to get a pose that the panel cannot match
    // to the dofs.
    shot->getActor(id).currentPose.resize(3); // too short for the skeleton
    // Starts after the first display, so a warning found below comes from this update.
    LogCapture log;
    panel->update();
    EXPECT_FALSE(log.warnings().empty()) << "the invalid posed state is reported";
    EXPECT_EQ(panel->limitsTable->item(0, 1)->text(), before);
    EXPECT_EQ(panel->dofTable->rowCount(), a.skeleton->getNumDofs());
}

TEST(DofsPanel, ALimitCellTakesNumbersAndRefusesOtherText) {
    ToolWindow w;
    auto panel = w.panel<CWPluginDofs>("dofs");
    auto shot = std::make_shared<Shot>();
    LimitedActor a;
    const int id = a.addTo(*shot);
    w.show(shot);
    QTableWidget* limits = panel->limitsTable;
    // Mouse clicks need a laid-out, visible table.
    ASSERT_TRUE(QTest::qWaitFor([&] { return limits->isVisible(); }, 30000));
    // A reference into the shot's own skeleton, so each edit in the table can be read here without
    // fetching the limit again.
    const JointLimit& first = shot->getSkeleton(id)->limits[0];

    {
        LogCapture log;
        // The refusal has three parts: the limit keeps its value, the cell's text is put back, and
        // the log names the rejected text.
        typeIntoCell(limits, 0, 2, "abc");
        EXPECT_FLOAT_EQ(first.lower, -0.1f) << "not set to 0";
        EXPECT_EQ(limits->item(0, 2)->text(), "-0.1") << "the cell shows the limit again";
        EXPECT_TRUE(log.contains("\"abc\" is not a number"));
    }
    typeIntoCell(limits, 0, 3, "0.75");
    EXPECT_FLOAT_EQ(first.upper, 0.75f);
    // The weight cell carries two things, a number and a check box; typing the number leaves the
    // limit enabled.
    typeIntoCell(limits, 0, 4, "2.5");
    EXPECT_FLOAT_EQ(first.weight, 2.5f);
    EXPECT_TRUE(first.enabled);
    // The other way round, clearing the check box disables the limit and keeps the weight at 2.5,
    // so it can be enabled again unchanged.
    limits->item(0, 4)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(first.enabled);
    EXPECT_FLOAT_EQ(first.weight, 2.5f);
    EXPECT_EQ(limits->item(0, 3)->text(), "0.75");
}

TEST(DofsPanel, TheSpinBoxEditsTheDofInTheCurrentFrameButNotOnTheLiveShot) {
    ToolWindow w;
    auto panel = w.panel<CWPluginDofs>("dofs");
    auto shot = std::make_shared<Shot>();
    LimitedActor a;
    const int id = a.addTo(*shot);
    // Set before the shot is shown; the actor has frames 0 to 4, so frame 3 can be edited.
    shot->currentFrame = 3;
    w.show(shot);
    QTableWidget* dofs = panel->dofTable;
    ASSERT_TRUE(QTest::qWaitFor([&] { return dofs->isVisible(); }, 30000));
    // Without a selected row there is no dof to edit, so the spin box starts disabled.
    EXPECT_FALSE(panel->dofSpinBox->isEnabled());
    const int row = a.dof("LeftLeg_rx");
    dofs->scrollToItem(dofs->item(row, 0));
    QTest::mouseClick(dofs->viewport(), Qt::LeftButton, Qt::NoModifier, dofs->visualItemRect(dofs->item(row, 0)).center());
    ASSERT_EQ(panel->selectedDofRow, row);
    EXPECT_TRUE(panel->dofSpinBox->isEnabled());
    EXPECT_DOUBLE_EQ(panel->dofSpinBox->value(), 0.5);
    EXPECT_DOUBLE_EQ(panel->dofSpinBox->defaultValue(), 0.5);
    // The slider counts in hundredths: 0.5 stands at 50 and, after the edit below, 0.05 at 5.
    EXPECT_EQ(panel->dofSlider->value(), 50);
    // Selecting a row fills the spin box from the pose, and that must not be taken for an edit and
    // written back.
    EXPECT_EQ(tool_test::storedPose(*shot, id, 3), a.pose) << "selecting edits nothing";

    // Cleared here so that the flag checked below can be put down to the edit.
    shot->needsSaving = false;
    // setValue emits the same change signal as typing, so this takes the path of a user's edit.
    panel->dofSpinBox->setValue(0.05);
    std::vector<float> expected = a.pose;
    expected[size_t(row)] = 0.05f;
    EXPECT_EQ(tool_test::storedPose(*shot, id, 3), expected);
    EXPECT_EQ(tool_test::storedPose(*shot, id, 2), a.pose) << "other frames keep theirs";
    // The edit has to reach both the frame's stored pose and the current pose, or the display and
    // the track would disagree.
    EXPECT_EQ(*shot->getCurrentPose(id), expected);
    EXPECT_TRUE(shot->needsSaving);
    EXPECT_EQ(dofs->item(row, 1)->text(), " 0.0500");
    EXPECT_EQ(colour(dofs, row, 1), GREEN) << "the table follows the edit";
    EXPECT_EQ(panel->dofSlider->value(), 5);

    // A frame outside the track changes nothing.
    shot->currentFrame = 40;
    // The track ends at frame 4, so at frame 40 there is no pose to write to, and frame 3 must
    // keep the earlier edit.
    panel->dofSpinBox->setValue(0.2);
    EXPECT_EQ(tool_test::storedPose(*shot, id, 3), expected);

    // On the live shot the spin box edits nothing.
    Shot* live = Shot::getLiveShot();
    // The actor goes into the process-wide live shot, so it has to be taken out again before the
    // test ends.
    const int liveId = a.addTo(*live);
    live->currentFrame = 1;
    w.show(nullptr);
    // Showing a null shot makes the panel fall back to the live one; the rest of the test rests on
    // that.
    ASSERT_EQ(panel->panelShot.get(), live);
    panel->selectionChanged(row, 0);
    panel->dofSpinBox->setValue(0.01);
    // The pose is copied before the actor is removed, because it could not be looked up by its id
    // afterwards.
    const std::vector<float> livePose = tool_test::storedPose(*live, liveId, 1);
    live->removeActor(liveId);
    EXPECT_EQ(livePose, a.pose);
}

} // namespace
