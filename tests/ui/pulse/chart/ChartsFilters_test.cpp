// Curve filters chosen in the panel's form and the floor tools drawn with the
// mouse in a viewport that looks down on the floor: each kind's parameter
// boxes, a Butterworth band-pass checked against scipy, a polygon filter from
// three clicks, and the chart region dragged by a corner.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chart/CWPluginCurves.h"
#include "common/chart/Chart.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/ViewportMath.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/common/chart/ChartTestUtil.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

using charts_test::PanelWindow;

namespace charts_filters_test {

// The panel, active, over a walk; viewport 0 looks down on the floor and its
// chart charts the right knee's flexion.
struct FloorPanel {
    PanelWindow w;
    std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    std::shared_ptr<Shot> shot;
    CentralWindow* v = nullptr;
    int actor = -1;

    // The order matters: the shot is made active and the window shown before the plugin is
    // activated, the camera is set before anything is aimed at, and the curve is added last, to an
    // emptied chart. Checks here are EXPECT, since a fatal assertion cannot be used in a
    // constructor.
    FloorPanel() {
        charttest::WalkParams walkParams;
        walkParams.cycles = 3;
        shot = charttest::makeShot(skeleton, charttest::makeWalk(*skeleton, walkParams).poses, Rational{100, 1}, 0x5f00,
                                   actor);
        Shot::makeActive(shot);
        w.window.resize(1000, 800);
        w.window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w.window));
        w.panel->setAdvancedMode(true);
        w.cw->activatePlugin("chart");
        w.panel->active = true;
        v = w.cw->getViewports()[0];
        Camera eye;
        // The eye stands 3500 above the floor and 2500 back from the origin, about 4300 away, and
        // looks down at some 54 degrees. The floor points the tests click, within about a metre of
        // the origin, then lie in front of it.
        eye.lookAt(CamVec3{0, 3500, 2500}, CamVec3{0, 0, 0}, CamVec3{0, 1, 0}, 1.0f, 0.75f, 0.75f);
        v->switchCamera(eye, -1, true);
        w.cw->focusedViewport = v;
        w.paintAll();
        w.panel->shotChanged();
        Chart& c = chart();
        // Curves and post filters that the chart already had are dropped, so the tests can count
        // on exactly one curve and on their own filter being at index 0.
        c.curves.clear();
        c.curvePostFilters.clear();
        CurvesPanelForm& f = w.panel->form;
        f.curveType->setCurrentIndex(2);
        f.curveId->setCurrentIndex(0);
        QTest::mouseClick(f.addCurve, Qt::LeftButton);
        // The viewport settles its zoom at its first mouse event; a right
        // click (which only drops polygon points) lets it do so before the
        // test aims at floor points.
        rightClick();
        // Each right click works out its pixel anew, so this second one is already aimed with the
        // settled zoom.
        rightClick();
    }
    // Runs before the members are destroyed, so the active shot is cleared while the window and
    // the shot both still exist.
    ~FloorPanel() { Shot::makeActive(nullptr); }
    Chart& chart() { return *w.panel->currentChart; }
    CurvesPanelForm& form() { return w.panel->form; }

    // Projects a floor point, with y at 0, through the viewport's present camera. The result holds
    // only as long as the camera does, so take it right before the event is sent.
    QPointF pixelOf(float x, float z) {
        float px = 0, py = 0;
        EXPECT_TRUE(liveview_test::projectToWidget(*v, CamVec3{x, 0, z}, px, py));
        return QPointF(px, py);
    }
    // The button is the one that causes the event, and held lists those down once it has happened:
    // a left press has both, a release has nothing held, and a move has no button but may have one
    // held.
    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held,
              Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent e(type, at, v->mapToGlobal(at.toPoint()), button, held, mods);
        // Delivered synchronously: the handlers have run when this returns, so the panel's state
        // can be checked on the next line.
        QApplication::sendEvent(v, &e);
    }
    // A left click on the floor point, with the modifiers.
    void click(float x, float z, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Press and release share one pixel, so the pair cannot be taken for a drag.
        const QPointF at = pixelOf(x, z);
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, mods);
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, mods);
    }
    void rightClick() {
        const QPointF at = pixelOf(0, 0);
        send(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
        send(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    }
};

// Millimetres a point picked at a whole pixel may lie from the point aimed at.
constexpr float PIXEL_MM = 8.0f;

// The tolerances differ on purpose. Along x and z a point can only be as exact as the pixel it was
// picked with, but its height has to be the floor's, whatever the pixel.
void expectPoint(const ChartPoint3& got, float x, float z) {
    EXPECT_NEAR(got[0], x, PIXEL_MM);
    EXPECT_NEAR(got[1], 0.0f, 0.01f);
    EXPECT_NEAR(got[2], z, PIXEL_MM);
}

} // namespace charts_filters_test
using namespace charts_filters_test;

TEST(ChartsFilters, EachKindShowsItsParameterBoxesWithTheirDefaults) {
    PanelWindow w;
    CurvesPanelForm& f = w.panel->form;
    VellimDoubleSpinBox* boxes[] = {f.filterP1, f.filterP2, f.filterP3};
    // The boxes sit in the "Filters, References, Extremas" section, folded at start.
    f.valuesGroup_3->open(true);
    // The prefixes always have three entries, while the number lists cover just the boxes that are
    // shown. A hidden box must therefore come after the shown ones.
    struct Case {
        int kind;
        std::vector<std::string> prefixes; // empty: hidden
        std::vector<double> values, minima, maxima, steps;
    };
    // The ranges keep out values a kind cannot use: the median filter starts at 5 with limits 3
    // and 5 and a step of 2, so stepping reaches 3 and 5 and never 4.
    const Case cases[] = {
        {FilterMedianBlur, {"k: ", "", ""}, {5}, {3}, {5}, {2}},
        {FilterButterworth, {"o: ", "l: ", "h: "}, {4, 2, 10}, {1, 0, 0}, {10, 100, 200}, {1, 1, 1}},
        {FilterBilateral, {"d: ", "sv: ", "ss: "}, {5, 1, 1}, {-1000, 0, 0}, {1000, 1000, 1000}, {1, 1, 1}},
        {FilterMultiplyAddSingle, {"m: ", "a: ", ""}, {1, 1}, {-1000, -1000}, {1000, 1000}, {1, 1}},
        {FilterRootMeanSquare, {"w: ", "", ""}, {1}, {1}, {1000}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        f.filterType->setCurrentIndex(c.kind);
        for (size_t i = 0; i < 3; ++i) {
            const bool shown = !c.prefixes[i].empty();
            // Asks whether the box would show if its parent did, so the test does not depend on
            // the window being on screen.
            EXPECT_EQ(boxes[i]->isVisibleTo(boxes[i]->parentWidget()), shown) << i;
            // Also guards the lookups below, since the number lists have no entry for a hidden
            // box.
            if (!shown) continue;
            EXPECT_EQ(boxes[i]->prefix().toStdString(), c.prefixes[i]);
            EXPECT_EQ(boxes[i]->value(), c.values[i]);
            EXPECT_EQ(boxes[i]->defaultValue(), c.values[i]);
            EXPECT_EQ(boxes[i]->minimum(), c.minima[i]);
            EXPECT_EQ(boxes[i]->maximum(), c.maxima[i]);
            EXPECT_EQ(boxes[i]->singleStep(), c.steps[i]);
        }
    }
    f.filterType->setCurrentIndex(FilterMedianBlur);
    EXPECT_EQ(f.filterP1->toolTip(), "Aperture linear size, which must be 3 or 5.");
    // The second box is hidden for this kind, yet its tool tip must be the general one and not a
    // leftover from a kind shown before.
    EXPECT_EQ(f.filterP2->toolTip(), "Parameter a");
}

TEST(ChartsFilters, ButterworthFromTheFormMatchesScipy) {
    if (!charttest::havePython("numpy, scipy, cv2")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy, scipy and cv2 is missing";
    FloorPanel p;
    CurvesPanelForm& f = p.form();
    ASSERT_EQ(p.chart().curves.size(), 1u);
    const Curve_p c = p.chart().curves[0];
    f.filterType->setCurrentIndex(FilterButterworth);
    QTest::mouseClick(f.filterAdd, Qt::LeftButton);
    ASSERT_EQ(p.chart().curvePostFilters.size(), 1u);
    const CurveFilter& applied = p.chart().curvePostFilters[0];
    EXPECT_EQ(applied.filterType, FilterButterworth);
    ASSERT_GE(applied.params.size(), 3u);
    // The form's defaults arrive in the order of its boxes: o 4, l 2, h 10. The same three numbers
    // are handed to the reference script below.
    EXPECT_EQ(applied.params[0], 4.0f);
    EXPECT_EQ(applied.params[1], 2.0f);
    EXPECT_EQ(applied.params[2], 10.0f);
    EXPECT_EQ(f.filtersApplied->count(), 1);

    std::vector<float> input, ours;
    {
        // Both series are copied under one hold of the curve's lock, so that input and output
        // belong to the same state of the curve.
        std::lock_guard<VellimMutex> guard(c->lock);
        // The values before and after the post filter: the script filters the first series, and
        // its result has to match the second.
        input = c->filteredValues();
        ours = c->displayValues();
    }
    ASSERT_FALSE(input.empty());
    ASSERT_EQ(ours.size(), input.size());
    charttest::TempDir dir;
    std::ostringstream text;
    // Nine significant digits are enough to carry a float through text and back unchanged, so the
    // script filters exactly the values the curve holds.
    text.precision(9);
    text << "bw 4 2 10 " << c->frameRate << " 0\n";
    for (float x : input) text << x << ' ';
    text << "\n";
    charttest::writeFile(dir.file("in.txt"), text.str());
    bool ok = false;
    charttest::runPython("curve_filters_reference.py", "'" + dir.file("in.txt") + "' '" + dir.file("out.txt") + "'", ok);
    ASSERT_TRUE(ok);
    std::istringstream row(charttest::readFile(dir.file("out.txt")));
    std::vector<double> scipy;
    double x;
    while (row >> x) scipy.push_back(x);
    // Must hold before the loop below, which walks both series with one index.
    ASSERT_EQ(scipy.size(), ours.size());
    double peak = 0, worst = 0;
    for (size_t k = 0; k < ours.size(); ++k) {
        peak = std::max(peak, std::fabs(scipy[k]));
        worst = std::max(worst, std::fabs(double(ours[k]) - scipy[k]));
    }
    // An all-zero reference would make the allowed error zero as well, and comparing two flat
    // curves would show nothing about the filter.
    EXPECT_GT(peak, 0.0);
    // The error is measured against the highest absolute value of the reference: with a peak of 60
    // the worst sample may be off by 0.0006.
    EXPECT_LE(worst, 1e-5 * peak);

    // The remove button takes it off again.
    QTest::mouseClick(f.filterRemove, Qt::LeftButton);
    EXPECT_TRUE(p.chart().curvePostFilters.empty());
}

TEST(ChartsFilters, ThreeViewportClicksAndTheAddButtonMakeAPolygonFilter) {
    FloorPanel p;
    CurvesPanelForm& f = p.form();
    CWPluginCurves& panel = *p.w.panel;
    f.filterType->setCurrentIndex(FilterPolygon);
    QTest::mouseClick(f.filterAdd, Qt::LeftButton);
    // The add button does different things depending on the state: for a polygon with no points
    // yet it starts the gathering, and with enough points it makes the filter.
    ASSERT_TRUE(panel.polygonGathering);
    p.click(0, 0);
    p.click(1000, 0);
    ASSERT_EQ(panel.polygonPoints.size(), 2u);
    {
        LogCapture log;
        QTest::mouseClick(f.filterAdd, Qt::LeftButton);
        // The number in the message is what is still missing, 3 - 2 = 1. The refused press leaves
        // the two points and the gathering as they were, as the clicks that follow need both.
        EXPECT_EQ(log.count("Chart: Can't add polygon filter with less than 3 postFilterPoints, please select 1 more."), 1)
            << log.text();
    }
    // Ctrl moves the last point.
    p.click(1000, 600, Qt::ControlModifier);
    // The count stays at two, since a Ctrl click replaces the last point, here (1000, 0) by (1000,
    // 600), instead of adding one.
    ASSERT_EQ(panel.polygonPoints.size(), 2u);
    expectPoint(panel.polygonPoints[1], 1000, 600);
    // A second Ctrl click moves the same point once more, so the polygon ends up with (1000, 1000)
    // as its second corner.
    p.click(1000, 1000, Qt::ControlModifier);
    p.click(0, 1000);
    ASSERT_EQ(panel.polygonPoints.size(), 3u);
    // A click beside the first point closes the polygon without a point.
    p.click(10, 10);
    EXPECT_FALSE(panel.polygonGathering);
    // Closing only ends the gathering. The three points wait in the panel until the add button
    // turns them into a filter.
    EXPECT_EQ(panel.polygonPoints.size(), 3u);
    QTest::mouseClick(f.filterAdd, Qt::LeftButton);
    ASSERT_EQ(p.chart().curvePostFilters.size(), 1u);
    const CurveFilter& polygon = p.chart().curvePostFilters[0];
    EXPECT_EQ(polygon.filterType, FilterPolygon);
    ASSERT_EQ(polygon.points3Db.size(), 3u);
    // The filter keeps the points in the order they were clicked, with the second one where the
    // last Ctrl click put it.
    expectPoint(polygon.points3Db[0], 0, 0);
    expectPoint(polygon.points3Db[1], 1000, 1000);
    expectPoint(polygon.points3Db[2], 0, 1000);
    // Once the filter is made, the panel's own points are cleared, so the next press of the add
    // button starts a new polygon.
    EXPECT_TRUE(panel.polygonPoints.empty());
    EXPECT_FALSE(panel.polygonGathering);

    // Right click while gathering stops it, a second one drops the points.
    QTest::mouseClick(f.filterAdd, Qt::LeftButton);
    p.click(0, 0);
    p.rightClick();
    EXPECT_FALSE(panel.polygonGathering);
    // The first right click keeps the point already set; it takes the second one to drop it.
    EXPECT_EQ(panel.polygonPoints.size(), 1u);
    p.rightClick();
    EXPECT_TRUE(panel.polygonPoints.empty());
    // Another kind leaves gathering.
    QTest::mouseClick(f.filterAdd, Qt::LeftButton);
    f.filterType->setCurrentIndex(FilterBlur);
    EXPECT_FALSE(panel.polygonGathering);
}

TEST(ChartsFilters, DraggingARegionCornerKeepsARectangleAndAppliesItFirst) {
    FloorPanel p;
    CWPluginCurves& panel = *p.w.panel;
    // The corners run around the square, so index 2 lies opposite index 0 and must stay put when
    // corner 0 is dragged.
    panel.regionCorners = {{0, 0, 0}, {1000, 0, 0}, {1000, 0, 1000}, {0, 0, 1000}};
    // Pressed slightly beside the corner, at (5, 5), to show that a near hit is enough to grab it.
    p.send(QEvent::MouseButtonPress, p.pixelOf(5, 5), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(panel.regionDragging);
    EXPECT_EQ(panel.draggedCorner, 0);
    // A move has no causing button, and the left one is reported as held. Two moves are sent, so
    // the final corners must follow the last position and not add up the steps.
    p.send(QEvent::MouseMove, p.pixelOf(-100, 50), Qt::NoButton, Qt::LeftButton);
    p.send(QEvent::MouseMove, p.pixelOf(-200, 100), Qt::NoButton, Qt::LeftButton);
    p.send(QEvent::MouseButtonRelease, p.pixelOf(-200, 100), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(panel.regionDragging);
    ASSERT_EQ(panel.regionCorners.size(), 4u);
    expectPoint(panel.regionCorners[0], -200, 100);
    // The two neighbours are rebuilt from the dragged and the opposite corner: index 1 takes x
    // from the dragged one and z from the opposite one, (-200, 1000), and index 3 the reverse,
    // (1000, 100). Index 1 began at (1000, 0), so the two do not simply slide along their old
    // sides.
    expectPoint(panel.regionCorners[1], -200, 1000);
    EXPECT_EQ(panel.regionCorners[2], (ChartPoint3{1000, 0, 1000})) << "the opposite corner stays";
    expectPoint(panel.regionCorners[3], 1000, 100);
    // Sides along x and z.
    EXPECT_EQ(panel.regionCorners[1][0], panel.regionCorners[0][0]);
    // Exact equality, unlike the checks with a pixel's tolerance above: the corners share the same
    // number, so the sides are exactly straight.
    EXPECT_EQ(panel.regionCorners[3][2], panel.regionCorners[0][2]);
    ASSERT_FALSE(p.chart().curveFilters.empty());
    // The region goes to the front of the curve filters, a different list from the post filters
    // that the form's add button fills.
    const CurveFilter& region = p.chart().curveFilters[0];
    EXPECT_EQ(region.filterType, FilterPolygon);
    EXPECT_EQ(region.points3Db, panel.regionCorners);
    ASSERT_GE(region.params.size(), 3u);
    EXPECT_EQ(region.params[1], 1.0f) << "the height is left out";
}

TEST(ChartsFilters, AFloorPointOnARayAlongTheFloorLiesFarAway) {
    PanelWindow w;
    CentralWindow* v = w.cw->getViewports()[0];
    Camera level;
    // The eye is 1000 above the floor and looks straight along z, so the ray through the middle of
    // the view, (0.5, 0.375) in a view of 1 by 0.75, runs parallel to the floor and never meets
    // it.
    level.lookAt(CamVec3{0, 1000, 0}, CamVec3{0, 1000, 1000}, CamVec3{0, 1, 0}, 1.0f, 0.75f, 0.75f);
    v->camera = level;
    CamVec3 o, d;
    const ChartPoint3 p = CWPluginCurves::floorPointUnderMouse(v, 0.5f, 0.375f);
    getViewRay(level, CamVec2{0.5f, 0.375f}, o, d);
    // Makes sure the ray really is level; otherwise the point would come from an ordinary crossing
    // with the floor and the test would miss its case.
    ASSERT_LE(std::fabs(d.y), 0.001f);
    // In place of a crossing, the point is taken 1000000 along the ray, a finite value instead of
    // a division by a height change near zero.
    EXPECT_NEAR(p[2], o.z + 1000000.0f * d.z, 1.0f);
    EXPECT_GT(p[2], 900000.0f);
}

// The filter kind chosen when the form is built asks for its parameter boxes,
// but they belong to the folded "Filters, References, Extremas" section: at the
// first start they stay hidden with it and draw over nothing, and unfolding
// shows the boxes of the kind chosen last.
TEST(ChartsFilters, TheFoldedSectionHidesTheFilterBoxesUntilUnfolded) {
    PanelWindow w;
    CurvesPanelForm& f = w.panel->form;
    VellimDoubleSpinBox* boxes[] = {f.filterP1, f.filterP2, f.filterP3};
    // Butterworth uses all three boxes, so once the section is unfolded each of them must appear.
    ASSERT_EQ(f.filterType->currentIndex(), int(FilterButterworth));
    ASSERT_FALSE(f.valuesGroup_3->isOpen());
    // Visibility is asked relative to the section, so the answer counts what is hidden inside it
    // and does not depend on the window being shown.
    auto shown = [&]() {
        std::vector<bool> out;
        for (VellimDoubleSpinBox* b : boxes) out.push_back(b->isVisibleTo(f.valuesGroup_3));
        return out;
    };
    EXPECT_EQ(shown(), std::vector<bool>({false, false, false}));
    f.valuesGroup_3->open(true);
    EXPECT_EQ(shown(), std::vector<bool>({true, true, true}));
    // Folded by the user, another kind chosen while folded, unfolded again.
    QTest::mouseClick(f.valuesGroup_3->arrowButton(), Qt::LeftButton);
    EXPECT_EQ(shown(), std::vector<bool>({false, false, false}));
    f.filterType->setCurrentIndex(FilterMedianBlur);
    // Choosing a kind while folded must not bring its box out; the choice takes effect on screen
    // at the next unfolding, where the median filter shows just the first box.
    EXPECT_EQ(shown(), std::vector<bool>({false, false, false}));
    QTest::mouseClick(f.valuesGroup_3->arrowButton(), Qt::LeftButton);
    EXPECT_EQ(shown(), std::vector<bool>({true, false, false}));
}
