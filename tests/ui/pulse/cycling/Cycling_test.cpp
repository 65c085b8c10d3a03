// The cycling panel: the crank typed into the panel becomes the feet's
// half-plane and distance constraints of every actor, stored under the
// panel's key in the tracker's constraint table.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <memory>
#include <vector>

#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/buffer/Constraint.h"
#include "cycling/CWPluginCycling.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

using preview_test::Activation;
using preview_test::PreviewWindow;

namespace {

// Returns the table's entry by value, so a caller's vector keeps the state of that moment; each
// further call fetches the entry again and sees the latest edits.
std::vector<Constraint> storedSet() {
    return RealTimeNodeGraph::instance().getConstraint(CWPluginCycling::CONSTRAINT_KEY);
}

// Selecting all first makes the typed keys replace the old text instead of extending it, and
// Return commits the value as a user would. The ASSERT leaves this helper alone: the calling test
// carries on after a missing line edit.
void typeInto(QAbstractSpinBox* box, const QString& text) {
    QLineEdit* edit = box->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

struct CyclingPanel : PreviewWindow {
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    std::shared_ptr<CWPluginCycling> panel;
    int first = 0, second = 0;
    CyclingPanel() {
        second = shot->nextActorId();
        first = second - 1000; // ids out of creation order: the set follows ascending ids
        shot->getActor(second);
        shot->getActor(first);
        panel = std::make_shared<CWPluginCycling>(cw.get());
        cw->addPlugin(panel);
        panel->scrollPanel->resize(360, 420);
        panel->scrollPanel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel->scrollPanel));
        // The constraint table is a process-wide singleton, so a set left under this key by an
        // earlier test would break the check that nothing is stored while the panel is off.
        RealTimeNodeGraph::instance().setConstraint(CWPluginCycling::CONSTRAINT_KEY, {});
    }
};

TEST(CyclingPanel, TheCrankBecomesFourConstraintsPerActorInIdOrder) {
    CyclingPanel p;
    Activation active(*p.cw, p.shot);
    typeInto(p.panel->centreX, "0");
    typeInto(p.panel->centreY, "300");
    typeInto(p.panel->centreZ, "0");
    typeInto(p.panel->crankLength, "170");
    typeInto(p.panel->crankAngle, "90");
    typeInto(p.panel->halfPlaneWeight, "2");
    typeInto(p.panel->distanceWeight, "0.5");
    p.panel->distance->setEditText("50");
    EXPECT_TRUE(storedSet().empty()) << "nothing is set while the panel is off";

    // All values were entered while the panel was off, so this one click has to build the whole
    // set from them.
    QTest::mouseClick(p.panel->enabledBox, Qt::LeftButton);
    const std::vector<Constraint> set = storedSet();
    ASSERT_EQ(set.size(), 8u);
    // With a crank of 170 at 90 degrees about (0, 300, 0), the first pedal lies at z = 170 and the
    // opposite one at z = -170. Each pedal takes a half-plane constraint (type 1) and then a
    // distance constraint (type 8).
    const struct {
        int type, joint;
        float pedalZ;
    } expected[] = {{1, 55, 170}, {8, 55, 170}, {1, 65, -170}, {8, 65, -170}};
    // Two actors with four constraints each give eight entries. For example, i = 5 belongs to the
    // second actor and is compared with expected[1], the distance constraint of joint 55.
    for (size_t i = 0; i < set.size(); ++i) {
        SCOPED_TRACE(i);
        const Constraint& c = set[i];
        const auto& e = expected[i % 4];
        EXPECT_EQ(c.originActor, i < 4 ? p.first : p.second);
        EXPECT_EQ(c.type, e.type);
        EXPECT_EQ(c.originJoint, e.joint);
        EXPECT_EQ(c.targetActor, -1);
        EXPECT_EQ(c.targetJoint, -1);
        EXPECT_EQ(c.originOffset, (std::array<float, 3>{0, 0, 0}));
        EXPECT_EQ(c.label, "");
        if (e.type == 1) {
            // The cosine of 90 degrees does not come out as exactly 0 in floating point, hence a
            // tolerance here. The target offset below needs a wider one, because there the error
            // is multiplied by the crank length of 170.
            EXPECT_NEAR(c.vector[0], 0, 1e-6);
            EXPECT_EQ(c.vector[1], 0);
            EXPECT_FLOAT_EQ(c.vector[2], 1);
            EXPECT_FLOAT_EQ(c.value, e.pedalZ) << "the pedal's distance along the crank";
            EXPECT_EQ(c.weight, 2.0f);
            EXPECT_EQ(c.targetOffset, (std::array<float, 3>{0, 0, 0}));
        } else {
            EXPECT_NEAR(c.targetOffset[0], 0, 1e-3);
            EXPECT_FLOAT_EQ(c.targetOffset[1], 300);
            EXPECT_FLOAT_EQ(c.targetOffset[2], e.pedalZ);
            EXPECT_EQ(c.vector, (std::array<float, 3>{0, 0, 0}));
            EXPECT_EQ(c.value, 50.0f);
            EXPECT_EQ(c.weight, 0.5f);
        }
    }
    mw_test::saveScreenshot(p.panel->scrollPanel, "cycling_panel");

    // A crank at 0 degrees with an offset centre: p1 = (170 + 20, 300, 5).
    typeInto(p.panel->centreX, "20");
    typeInto(p.panel->centreZ, "5");
    typeInto(p.panel->crankAngle, "0");
    ASSERT_EQ(storedSet().size(), 8u);
    // At 0 degrees the crank points along x, so the half-plane value is the pedal's x: 20 + 170 =
    // 190, and 20 - 170 = -150 for the opposite pedal. The centre's z of 5 does not enter into it.
    EXPECT_FLOAT_EQ(storedSet()[0].value, 190.0f);
    EXPECT_FLOAT_EQ(storedSet()[1].targetOffset[0], 190.0f);
    EXPECT_FLOAT_EQ(storedSet()[2].value, -150.0f);
    EXPECT_FLOAT_EQ(storedSet()[3].targetOffset[0], -150.0f);

    // A weight of 0 leaves that kind of constraint out instead of storing it with no effect: two
    // actors with two half-plane constraints each remain.
    typeInto(p.panel->distanceWeight, "0");
    EXPECT_EQ(storedSet().size(), 4u) << "half-plane constraints only";
    for (const Constraint& c : storedSet()) EXPECT_EQ(c.type, 1);
    typeInto(p.panel->halfPlaneWeight, "0");
    EXPECT_TRUE(storedSet().empty()) << "both weights 0 empty the set";
}

TEST(CyclingPanel, WithoutActorsTheSetIsEmptied) {
    CyclingPanel p;
    {
        Activation active(*p.cw, p.shot);
        QTest::mouseClick(p.panel->enabledBox, Qt::LeftButton);
        EXPECT_EQ(storedSet().size(), 8u);
    }
    // The activation has ended with the block, but the panel is still switched on. This edit
    // therefore recomputes the set without actors, and the eight stored entries must not survive
    // it.
    typeInto(p.panel->crankAngle, "45");
    EXPECT_TRUE(storedSet().empty());
}

} // namespace
