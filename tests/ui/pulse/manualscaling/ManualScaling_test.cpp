// The manual scaling panel in the main window: the actor read from the box's
// text, the spin boxes filled from the zero pose, an edit displacing the left
// joints and mirroring them to the right, the lower-arm dof, and finishing an
// edit: the skeleton files saved beside a recorded shot, nothing written on
// the live shot, where the tracking parameters are updated instead.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTest>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "common/shot/Shot.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "manualscaling/CWPluginManualScaling.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/ToolPanelSupport_testutil.h"

using tool_test::LogCapture;
using tool_test::ToolWindow;

namespace {

// Stands in for the tracking panel: counts the parameter updates asked of it.
class TrackStandIn : public CWPlugin {
    Q_OBJECT
public:
    // The update method is a slot with plain argument types, so Qt can invoke it by name without
    // the caller knowing this class. That relies on Q_OBJECT and on the moc file included at the
    // end.
    explicit TrackStandIn(CWInterface* cw) : CWPlugin(cw, "track", "") {}
    // One entry per call, in order, so an empty list shows that no update was asked for.
    std::vector<std::pair<bool, int>> updates;
public slots:
    void updateParameters(bool updateSkeletons, int skelId) { updates.emplace_back(updateSkeletons, skelId); }
};

// Appends the text and selects it by position, which works even if the same text is already in the
// box. In an empty box addItem already selects the new entry, and the second call changes nothing.
void chooseText(CWPluginManualScaling& panel, const QString& text) {
    panel.actorBox->addItem(text);
    panel.actorBox->setCurrentIndex(panel.actorBox->count() - 1);
}

// Joint positions with every dof at 0, indexed by joint. Differences between two results show a
// change in the skeleton's own offsets, with no pose mixed in.
std::vector<Float3> zeroPositions(const Skeleton& s) {
    return SkeletonState(&s, std::vector<float>(s.dofs.size(), 0.0f)).jointPositions().jointPositions;
}

// Goes through the inner line edit with key events, since setValue would not finish an edit the
// way Return does. Selecting everything first makes the typed text replace the old value instead
// of joining it.
void typeValue(VellimDoubleSpinBox* box, const QString& text) {
    QLineEdit* edit = box->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

TEST(ManualScalingPanel, TheActorIsTheNumberInTheLastParentheses) {
    ToolWindow w;
    auto panel = w.panel<CWPluginManualScaling>("manualScaling");
    ASSERT_TRUE(panel);
    auto shot = std::make_shared<Shot>();
    const int id = tool_test::addActor(*shot, skeltest::makeHumanoid(), ACTOR_MODE_TRACKING, "Walker", 1);
    w.show(shot);
    // Three outcomes are told apart: the number in the last parentheses, so "Walker (2) (30001)"
    // gives 30001; -1 for an empty text; and INT_MAX for a text without such a number. The shot's
    // real actor has to come last, because its rebuild ends the comparison with the skeleton held
    // in before.
    const struct {
        QString text;
        int id;
    } cases[] = {
        {"Actor (7)", 7},
        {"", -1},
        {"Actor", INT_MAX},
        {"Actor (x)", INT_MAX},
        {"(42)", 42},
        {"Walker (2) (30001)", 30001},
        {QString("Walker (%1)").arg(id), id},
    };
    // A rebuild puts a new Skeleton object into the shot, so comparing pointers is enough to tell
    // whether one took place.
    const std::shared_ptr<Skeleton> before = shot->getSkeletonShared(id);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        {
            // Keeps the box from signalling while it is emptied and refilled. The block ends with
            // this scope, and the explicit slot call below is then what triggers the scaling.
            const QSignalBlocker block(panel->actorBox);
            panel->actorBox->clear();
            chooseText(*panel, c.text);
        }
        EXPECT_EQ(panel->currentActorId(), c.id);
        panel->manualScalingSlot();
        if (c.id != id) {
            EXPECT_EQ(shot->getSkeletonShared(id), before) << "no actor found, nothing happens";
        }
    }
    EXPECT_NE(shot->getSkeletonShared(id), before) << "the actor's own entry rebuilds its skeleton";
}

TEST(ManualScalingPanel, FillsFromTheZeroPoseAndMirrorsTheHipToTheRight) {
    ToolWindow w;
    auto panel = w.panel<CWPluginManualScaling>("manualScaling");
    auto shot = std::make_shared<Shot>();
    auto skeleton = skeltest::makeHumanoid();
    const int id = tool_test::addActor(*shot, skeleton, ACTOR_MODE_TRACKING, "Walker", 1);
    // Without a shot there is no actor to edit, so the area starts disabled; showing the shot
    // selects its actor and enables it.
    EXPECT_FALSE(panel->editingArea->isEnabled());
    w.show(shot);
    ASSERT_EQ(panel->actorBox->currentText(), QString("Walker (%1)").arg(id));
    EXPECT_TRUE(panel->editingArea->isEnabled());
    // The humanoid: hips at 1000 mm, the legs 90 mm aside with knee and ankle
    // 420 and 400 mm below, the shoulders at 1470 mm, 30 mm aside.
    const struct {
        VellimDoubleSpinBox* box;
        double value;
    } filled[] = {{panel->hipX, 0},    {panel->hipY, 1000},     {panel->hipZ, 0},      {panel->kneeY, 940},
                  {panel->kneeZ, 0},   {panel->footY, 520},     {panel->footZ, 0},     {panel->shoulderX, -30},
                  {panel->shoulderY, 1470}, {panel->shoulderZ, 0}};
    for (const auto& f : filled) EXPECT_NEAR(f.box->value(), f.value, 1e-3) << f.box->objectName().toStdString();
    EXPECT_EQ(shot->getSkeletonShared(id), skeleton) << "filling the boxes rebuilds nothing";
    panel->scrollPanel->resize(420, 520);
    mw_test::saveScreenshot(panel->scrollPanel, "manualscaling_panel");

    // Measured on the original skeleton, which the local pointer keeps alive after the shot has
    // switched to the rebuilt one.
    const std::vector<Float3> before = zeroPositions(*skeleton);
    // Changing the value rebuilds at once, without Return or an event loop pass, as the next line
    // already reads the new skeleton.
    panel->hipX->setValue(90);
    std::shared_ptr<Skeleton> rebuilt = shot->getSkeletonShared(id);
    ASSERT_NE(rebuilt, skeleton);
    const std::vector<Float3> after = zeroPositions(*rebuilt);
    // Each joint moves by the full value in its boxes, not by how far a box was changed: the knee
    // boxes are untouched, yet LeftLeg moves by their 940. The right side gets the same values
    // with x negated, so hip 90 becomes -90 and shoulder -30 becomes 30. LeftHand stays in place
    // although LeftArm moves, so a displacement is not handed on to joints without boxes.
    const struct {
        const char* joint;
        Float3 displacement;
    } moved[] = {
        {"LeftUpLeg_rx", {90, 1000, 0}}, {"LeftUpLeg_ry", {90, 1000, 0}}, {"LeftUpLeg_rz", {90, 1000, 0}},
        {"RightUpLeg_rx", {-90, 1000, 0}}, {"RightUpLeg_rz", {-90, 1000, 0}}, {"LeftLeg_rx", {0, 940, 0}},
        {"RightLeg_ry", {0, 940, 0}}, {"LeftFoot_rz", {0, 520, 0}}, {"RightFoot_rx", {0, 520, 0}},
        {"LeftArm_rx", {-30, 1470, 0}}, {"RightArm_rx", {30, 1470, 0}}, {"Head_rx", {0, 0, 0}},
        {"LeftHand_rx", {0, 0, 0}},
    };
    for (const auto& m : moved) {
        SCOPED_TRACE(m.joint);
        // The index comes from the original skeleton and is used for both position lists, which
        // relies on the rebuild keeping the joint order.
        const size_t j = size_t(skeleton->getJointIndex(m.joint));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(after[j][k] - before[j][k], m.displacement[k], 1e-2) << "axis " << k;
    }
    EXPECT_EQ(shot->getActor(id).fixedPose, std::vector<float>(skeleton->dofs.size(), 0.0f))
        << "no lowarm_scale dof: the dofs stay";
}

TEST(ManualScalingPanel, TheLowerArmSliderSetsItsDofWhenTheSkeletonHasOne) {
    ToolWindow w;
    auto panel = w.panel<CWPluginManualScaling>("manualScaling");
    auto shot = std::make_shared<Shot>();
    auto skeleton = skeltest::makeHumanoid();
    // The plain humanoid has no lowarm_scale dof, so an existing one is renamed to play that part.
    // Its index stays the same and serves for the check at the end.
    const int lowArm = skeleton->getDofIndex("LeftHand_rx");
    skeleton->dofs[size_t(lowArm)].name = "lowarm_scale";
    skeleton->dofs[size_t(lowArm)].flags |= Dof::SHARED;
    const int id = tool_test::addActor(*shot, skeleton, ACTOR_MODE_TRACKING, "Walker", 1);
    w.show(shot);
    // The slider holds whole thousandths: 1250 becomes a dof value of 1.25.
    panel->lowerArmSlider->setValue(1250);
    EXPECT_FLOAT_EQ(shot->getActor(id).fixedPose[size_t(lowArm)], 1.25f);
}

TEST(ManualScalingPanel, FinishingAnEditSavesTheRecordedActorButNotTheLiveOne) {
    ToolWindow w;
    auto panel = w.panel<CWPluginManualScaling>("manualScaling");
    auto track = std::make_shared<TrackStandIn>(w.cw());
    w.cw()->addPlugin(track);

    // Declared before the shot, so the folder is removed only after the local shot pointer is
    // gone.
    QTemporaryDir dir;
    auto shot = std::make_shared<Shot>();
    shot->directory = dir.path().toStdString();
    tool_test::addActor(*shot, skeltest::makeHumanoid(), ACTOR_MODE_TRACKING, "Walker", 1);
    w.show(shot);
    {
        LogCapture log;
        // The Return at the end of the typing finishes the edit, and that is what starts the save.
        typeValue(panel->kneeZ, "12");
        EXPECT_FALSE(log.contains("saving skeleton failed"));
    }
    const QStringList saved = QDir(dir.path()).entryList({"*.skel"}, QDir::Files);
    EXPECT_EQ(saved.size(), 1) << "the actor's skeleton file beside the shot";
    EXPECT_TRUE(track->updates.empty()) << "a recorded shot leaves the tracking alone";

    // Without a directory the save fails with the panel's warning and the
    // panel goes on working.
    shot->directory.clear();
    {
        LogCapture log;
        // Differs from the 12 typed before, so this is a real change and not a repeat of the same
        // value.
        typeValue(panel->kneeZ, "14");
        EXPECT_TRUE(log.contains("CWPluginManualScaling::editingFinished(): saving skeleton failed"));
    }

    // The live shot: nothing is written and nothing is warned; the tracking
    // takes the new skeleton.
    Shot* live = Shot::getLiveShot();
    // The live shot is shared by the whole process, so the actor added here has to be taken out
    // again before other tests use it.
    const int liveId = tool_test::addActor(*live, skeltest::makeHumanoid(), ACTOR_MODE_TRACKING, "Live", 1);
    w.show(nullptr);
    panel->fillActors();
    ASSERT_EQ(panel->currentActorId(), liveId);
    const std::shared_ptr<Skeleton> liveBefore = live->getSkeletonShared(liveId);
    // Starts after the setup, so the list of warnings covers the edit and the actor's removal but
    // nothing earlier.
    LogCapture log;
    typeValue(panel->footY, "600");
    // Kept in a variable so that the actor can be removed before the checks; afterwards its
    // skeleton could no longer be looked up.
    const bool rebuilt = live->getSkeletonShared(liveId) != liveBefore;
    live->removeActor(liveId);
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(log.warnings(), std::vector<std::string>()) << "no warning";
    // Exactly one update for one finished edit, with the skeletons included and -1 passed in place
    // of the actor's own id.
    EXPECT_EQ(track->updates, (std::vector<std::pair<bool, int>>{{true, -1}}));
}

} // namespace

#include "ManualScaling_test.moc"
