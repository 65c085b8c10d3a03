// The chart panel's two dialogs driven as a user drives them: clicks on the
// row buttons at the places the delegate draws them, colours answered through
// the toolkit's colour dialog, cells edited and spin boxes moved. Every
// change must be seen on the shared chart (and on the charts sharing its
// curves), and the lists must always name the curve they show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chart/CWPluginCurves.h"
#include "chart/ChartReferenceDialog.h"
#include "chart/CurveSettingsPanel.h"
#include "common/chart/Chart.h"
#include "common/framework/CWInterface.h"
#include "common/widgets/ShotsWidget.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/testutil/LogCapture.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"

using charts_test::PanelWindow;

namespace {

// Builds a named curve at 100 frames per second; tests change the rest afterwards. The name is set
// after construction because the constructor takes none. The file and actor defaults matter only
// to the reference dialog tests, which group by measurement and show both texts.
Curve_p curve(int kind, int id, int skelId, uint64_t shotId, int axis, bool live, ChartColor colour,
              const std::string& name, const std::string& file = "walk.shot", const std::string& actor = "Walker",
              int side = SideNone) {
    auto c = std::make_shared<Curve>(kind, id, -1, skelId, shotId, axis, 0, side, 100.0f, file, actor, live, colour);
    c->name = name;
    return c;
}

// Shows the dialog and waits until it is on screen, so rows have places.
void showAndWait(QDialog& dialog) {
    dialog.show();
    // A fatal assertion in a helper leaves only the helper. The test itself goes on, so later
    // checks can fail as a consequence of this one.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
}

// Waits for the rebuild that a click or an edit asks for.
void settle() { QCoreApplication::sendPostedEvents(); }

// Clicks button i of the row, where the delegate draws it.
void clickButton(QTreeWidget* list, VellimItemDelegate& delegate, QTreeWidgetItem* row, int button) {
    // Rows are looked up by the caller and may be null when the lookup fails; stopping here keeps
    // the null pointer away from the list.
    ASSERT_NE(row, nullptr);
    // Scrolling comes first because the rectangle read below depends on the scroll position, and a
    // row outside the viewport could not receive the click.
    list->scrollToItem(row);
    // The cell of column 0, where the delegate draws the buttons.
    list->setCurrentItem(row, 0);
    // Making column 0 current lets currentIndex() stand for the row's model index, which
    // visualRect needs.
    const QRect cell = list->visualRect(list->currentIndex());
    const QRect r = delegate.buttonRect(cell, button, 1);
    ASSERT_TRUE(r.isValid());
    // The click goes to the viewport, not the list, because visualRect gives viewport coordinates.
    // If the button opens a modal dialog, this call does not return until that dialog closes, so
    // its answer must be armed beforehand.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

// The next colour dialog is answered with the colour, or cancelled when it is invalid.
void answerNextColourDialog(QColor colour) {
    // Call this before the click that opens the dialog. The timer belongs to the application
    // object, so it survives this function and is deleted with the application if no dialog ever
    // comes.
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    // The colour and the timer are captured by value because this function has returned by the
    // time the timer fires.
    QObject::connect(timer, &QTimer::timeout, [timer, colour] {
        // Until a colour dialog is the active modal widget the cast gives null, and the
        // zero-interval timer simply tries again on the next turn of the event loop.
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped before the dialog is answered, so one call answers one dialog. Deletion is
        // deferred because the timer is still emitting its signal here.
        timer->stop();
        timer->deleteLater();
        if (colour.isValid()) {
            // The colour must be current before accept(), which takes the current colour as the
            // selected one.
            dialog->setCurrentColor(colour);
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
    timer->start();
}

// Runs f on the next modal dialog of type T once it is up: the dialog's own
// modal loop runs the timer.
template <class T> void whenModal(std::function<void(T*)> f) {
    // Works like the colour dialog helper, but leaves the closing to f: unless f accepts or
    // rejects the dialog, its modal loop goes on and the test hangs.
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    // f is copied into the handler, yet what f itself captured by reference must still exist when
    // the dialog runs. The callers ensure this by opening the dialog in the same scope.
    QObject::connect(timer, &QTimer::timeout, [timer, f] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        f(dialog);
    });
    timer->start();
}

QColor buttonPixel(QTreeWidgetItem* row, int button) {
    // Each button's picture is stored under its own role, counted up from the base role: button 3
    // is at BUTTON_PIXMAP_ROLE + 3. A row with no picture there would give a null image and an
    // invalid colour, whose alpha is not 0, so the alpha checks need a real transparent picture.
    const QPixmap p = row->data(0, VellimItemDelegate::BUTTON_PIXMAP_ROLE + button).value<QPixmap>();
    // Left of the centre, inside the disc and clear of its letter.
    return p.toImage().pixelColor(5, 16);
}

// Takes a snapshot of the top-level rows only; children are not included. The pointers are good
// until the list is rebuilt.
std::vector<QTreeWidgetItem*> rows(QTreeWidget* list) {
    std::vector<QTreeWidgetItem*> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i));
    return out;
}

// Finds a row by the index it stores, which is the curve's place in the chart and not the row's
// place in the list. With curves 0, 1 and 2 and curve 1 hidden, the second row answers to index 2.
// Look rows up again after a rebuild, since old pointers may be gone.
QTreeWidgetItem* rowOfCurve(QTreeWidget* list, unsigned index) {
    for (QTreeWidgetItem* r : rows(list))
        if (r->data(0, Qt::UserRole).toUInt() == index) return r;
    return nullptr;
}

void saveScreenshot(QWidget& w, const char* name) {
    // Without the environment variable, or with an empty one, nothing is saved. The directory must
    // already exist, and a failed save does not fail the test.
    const QByteArray dir = qgetenv("ORVANTI_SCREENSHOT_DIR");
    if (!dir.isEmpty()) w.grab().save(QDir(QString::fromUtf8(dir)).filePath(name));
}

TEST(CurveSettingsDialog, ListsVisibleCurvesWithTheirValuesAndButtons) {
    // Declared before the dialog so that it is destroyed after it: widgets need a living
    // application object.
    charts_test::ApplicationBeforeWidgets app;
    auto chart = std::make_shared<Chart>(0);
    Curve_p knee = curve(CurveJoint, 3, 1, 10, AXIS_ALL, false, {200, 10, 10}, "Knee");
    knee->metric = "Nm";
    knee->scale = 2.5f;
    knee->offset = -1.25f;
    // The hidden curve sits between the two shown ones, so the chart index and the row position
    // differ for the hip.
    Curve_p hidden = curve(CurveJointVelocity, 4, 1, 10, AXIS_ALL, false, {0, 0, 200}, "Hidden");
    hidden->hidden = true;
    // The axis value is a bit mask: 1 and 4 are set and 2 is missing, so the middle component
    // button should be the only red one.
    Curve_p hip = curve(CurveJointVelocity, 5, 1, 10, 1 | 4, true, {10, 200, 10}, "Hip");
    hip->frameRate = 59.94f;
    hip->locked = true;
    chart->curves = {knee, hidden, hip};

    CurveSettingsPanel dialog(chart, nullptr);
    showAndWait(dialog);
    saveScreenshot(dialog, "curve_settings.png");
    EXPECT_EQ(dialog.windowTitle(), "Curve Settings");
    ASSERT_EQ(dialog.curvesList->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.curves3DList->topLevelItemCount(), 0);

    QTreeWidgetItem* k = rowOfCurve(dialog.curvesList, 0);
    QTreeWidgetItem* h = rowOfCurve(dialog.curvesList, 2);
    ASSERT_TRUE(k && h);
    EXPECT_EQ(k->text(0), "Knee");
    EXPECT_EQ(h->text(0), "Hip live");
    EXPECT_EQ(k->text(3), "Nm");
    EXPECT_EQ(k->text(4), "100");
    EXPECT_EQ(h->text(4), "59.94");
    auto* scale = qobject_cast<VellimDoubleSpinBox*>(dialog.curvesList->itemWidget(k, 1));
    auto* offset = qobject_cast<VellimDoubleSpinBox*>(dialog.curvesList->itemWidget(k, 2));
    ASSERT_TRUE(scale && offset);
    // 2.5 and -1.25 are exact both as float and as double and fit three decimals, so the round
    // trip through the spin box loses nothing.
    EXPECT_DOUBLE_EQ(scale->value(), 2.5);
    EXPECT_DOUBLE_EQ(offset->value(), -1.25);
    EXPECT_DOUBLE_EQ(scale->defaultValue(), 1.0);
    EXPECT_DOUBLE_EQ(offset->defaultValue(), 0.0);
    EXPECT_EQ(scale->decimals(), 3);
    // The spin box carries the curve's index itself, and it must match the index stored in its
    // row.
    EXPECT_EQ(scale->property("curveIndex").toUInt(), 0u);

    // Component buttons: green for a shown component, red for a hidden one;
    // none for a kind without components.
    EXPECT_EQ(buttonPixel(h, 0), QColor("#49be48"));
    EXPECT_EQ(buttonPixel(h, 1), QColor("#be4948"));
    EXPECT_EQ(buttonPixel(h, 2), QColor("#49be48"));
    // The knee has every component bit set, but its kind has no components, so the first three
    // pictures must be fully transparent whatever the mask says.
    for (int b = 0; b < 3; ++b) EXPECT_EQ(buttonPixel(k, b).alpha(), 0) << b;
    // Button 3 is the lock. Its whole picture is compared with the resource, because one pixel
    // might not tell open from closed.
    const QImage lockClosed = QPixmap(":/Ravarid/lock_closed.png").toImage();
    const QImage lockOpen = QPixmap(":/Ravarid/lock_open.png").toImage();
    EXPECT_EQ(h->data(0, VellimItemDelegate::BUTTON_PIXMAP_ROLE + 3).value<QPixmap>().toImage(), lockClosed);
    EXPECT_EQ(k->data(0, VellimItemDelegate::BUTTON_PIXMAP_ROLE + 3).value<QPixmap>().toImage(), lockOpen);
    EXPECT_EQ(buttonPixel(k, 5), QColor(200, 10, 10));
}

// One fixture per case: a live curve with its 3-D track and recorded curves of
// the same measurement from other shots.
struct ButtonFixture {
    std::shared_ptr<Chart> chart = std::make_shared<Chart>(0);
    Curve_p live = curve(CurveJointVelocity, 4, 1, 10, 1 | 4, true, {10, 200, 10}, "Hip");
    Curve_p lockedRecorded = curve(CurveJointVelocity, 4, 2, 11, 1 | 4, false, {10, 20, 30}, "Hip A");
    Curve_p openRecorded = curve(CurveJointVelocity, 4, 3, 12, 1 | 4, false, {10, 20, 30}, "Hip B");
    Curve_p knee = curve(CurveJoint, 7, 1, 10, AXIS_ALL, false, {50, 50, 50}, "Knee");
    // The track has the live curve's id, skeleton and shot, so locking and trashing the live curve
    // should reach it too.
    Curve3D_p track = std::make_shared<Curve3D>(4, 1, 10, 100.0f, true, ChartColor{1, 2, 3}, "Hip track");
    ButtonFixture() {
        // One recorded curve starts locked and the other open, so flipping each can be told from
        // copying the live curve's state to both.
        lockedRecorded->locked = true;
        // This order fixes the curve indices the cases use: live 0, locked recorded 1, open
        // recorded 2, knee 3.
        chart->curves = {live, lockedRecorded, openRecorded, knee};
        chart->curves3D = {track};
    }
};

TEST(CurveSettingsDialog, RowButtonsChangeTheSharedChart) {
    charts_test::ApplicationBeforeWidgets app;
    struct Case {
        const char* what;
        int curveIndex;
        int button;
        QColor answer; // for the colour button
        bool liveLocked; // the live curve and its track locked before the click
        // Runs after the click has been handled and the list rebuilt, so it must look rows up in
        // the dialog afresh.
        std::function<void(ButtonFixture&, CurveSettingsPanel&)> check;
    };
    const Case cases[] = {
        {"component Y switched on for the recorded curves of the measurement", 2, 1, QColor(), false,
         [](ButtonFixture& f, CurveSettingsPanel& d) {
             // The mask starts at 1 | 4 = 5 and button 1 adds bit 2, giving 7. The click was on
             // the open curve, yet the locked one follows.
             EXPECT_EQ(f.lockedRecorded->curveId.axis, 7);
             EXPECT_EQ(f.openRecorded->curveId.axis, 7);
             EXPECT_EQ(buttonPixel(rowOfCurve(d.curvesList, 2), 1), QColor("#49be48"));
         }},
        {"a kind without components still switches", 3, 0, QColor(), false,
         [](ButtonFixture& f, CurveSettingsPanel&) {
             // The knee is searched for by kind among the shown curves, so the check does not
             // depend on the fixture's pointer being the one in the chart. The flag makes the case
             // fail if the loop finds none.
             bool found = false;
             for (const Curve_p& c : f.chart->curves)
                 if (!c->hidden && c->curveId.curveType == CurveJoint) {
                     // Button 0 clears bit 1 of the full mask: 7 becomes 6.
                     EXPECT_EQ(c->curveId.axis, 6);
                     found = true;
                 }
             EXPECT_TRUE(found);
         }},
        {"lock a live curve: the recorded ones flip each from its own state", 0, 3, QColor(), false,
         [](ButtonFixture& f, CurveSettingsPanel& d) {
             EXPECT_TRUE(f.live->locked);
             EXPECT_TRUE(f.track->locked);
             // It was locked, so the flip opens it, while the open one below becomes locked.
             // Copying the live state would have locked both.
             EXPECT_FALSE(f.lockedRecorded->locked);
             EXPECT_TRUE(f.openRecorded->locked);
             EXPECT_FALSE(f.knee->locked);
             const QImage closed = QPixmap(":/Ravarid/lock_closed.png").toImage();
             EXPECT_EQ(rowOfCurve(d.curvesList, 0)->data(0, VellimItemDelegate::BUTTON_PIXMAP_ROLE + 3).value<QPixmap>().toImage(),
                       closed);
         }},
        {"trash hides and unlocks the measurement, keeping it in the chart", 0, 4, QColor(), true,
         [](ButtonFixture& f, CurveSettingsPanel& d) {
             for (const Curve_p& c : {f.live, f.lockedRecorded, f.openRecorded}) {
                 EXPECT_TRUE(c->hidden);
                 EXPECT_FALSE(c->locked);
             }
             EXPECT_FALSE(f.track->locked);
             EXPECT_FALSE(f.knee->hidden);
             // Trashing only marks curves as hidden; because none is erased, the indices of the
             // others stay valid and the knee is still number 3.
             EXPECT_EQ(f.chart->curves.size(), 4u);
             ASSERT_EQ(d.curvesList->topLevelItemCount(), 1);
             EXPECT_EQ(d.curvesList->topLevelItem(0)->text(0), "Knee");
         }},
        {"colour chosen", 3, 5, QColor(0x12, 0x34, 0x56), false,
         [](ButtonFixture& f, CurveSettingsPanel& d) {
             EXPECT_EQ(f.knee->color, (ChartColor{0x12, 0x34, 0x56}));
             EXPECT_EQ(buttonPixel(rowOfCurve(d.curvesList, 3), 5), QColor(0x12, 0x34, 0x56));
         }},
        {"colour dialog cancelled", 3, 5, QColor(QColor::Invalid), false,
         [](ButtonFixture& f, CurveSettingsPanel&) { EXPECT_EQ(f.knee->color, (ChartColor{50, 50, 50})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ButtonFixture f;
        f.track->locked = c.liveLocked;
        f.live->locked = c.liveLocked;
        CurveSettingsPanel dialog(f.chart, nullptr);
        showAndWait(dialog);
        // Armed only for the colour button. For another button no dialog would come, and the
        // waiting timer would stay behind.
        if (c.button == 5) answerNextColourDialog(c.answer);
        clickButton(dialog.curvesList, dialog.delegate, rowOfCurve(dialog.curvesList, unsigned(c.curveIndex)), c.button);
        settle();
        c.check(f, dialog);
        // After the rebuild every row still names the curve it shows.
        for (QTreeWidgetItem* r : rows(dialog.curvesList)) {
            const unsigned i = r->data(0, Qt::UserRole).toUInt();
            // Checked fatally because the next line uses the number to index the curves.
            ASSERT_LT(i, f.chart->curves.size());
            EXPECT_EQ(r->text(0).toStdString(), f.chart->getCurveName(*f.chart->curves[i]));
        }
    }
}

TEST(CurveSettingsDialog, CellsAndSpinBoxesEditTheirCurve) {
    charts_test::ApplicationBeforeWidgets app;
    auto chart = std::make_shared<Chart>(0);
    Curve_p knee = curve(CurveJoint, 3, 1, 10, AXIS_ALL, false, {200, 10, 10}, "Knee");
    Curve_p hip = curve(CurveJointVelocity, 5, 1, 10, AXIS_ALL, true, {10, 200, 10}, "Hip");
    hip->metric = "Nm";
    chart->curves = {knee, hip};
    CurveSettingsPanel dialog(chart, nullptr);
    showAndWait(dialog);

    // Fetches the spin box anew on each call, since a rebuild may replace the widgets. Column 1
    // holds the scale and column 2 the offset.
    auto spinOf = [&](unsigned i, int column) {
        return qobject_cast<VellimDoubleSpinBox*>(dialog.curvesList->itemWidget(rowOfCurve(dialog.curvesList, i), column));
    };
    {
        // The capture lives only in this block, so the count covers just the refused zero.
        LogCapture log;
        spinOf(1, 1)->setValue(0);
        EXPECT_EQ(log.count("Curve: cannot set 0 scale!"), 1) << log.text();
    }
    EXPECT_EQ(hip->scale, 1.0f);
    EXPECT_EQ(hip->metric, "Nm");
    // The refusal leaves the curve at scale 1 with its unit, but the spin box keeps showing 0.
    EXPECT_DOUBLE_EQ(spinOf(1, 1)->value(), 0.0);
    spinOf(1, 1)->setValue(2.125);
    EXPECT_EQ(hip->scale, 2.125f);
    // An accepted scale clears the unit, since the scaled values are no longer in it. The refused
    // one above left "Nm" in place.
    EXPECT_TRUE(hip->metric.empty());
    spinOf(0, 2)->setValue(-3.5);
    EXPECT_EQ(knee->offset, -3.5f);
    EXPECT_EQ(knee->scale, 1.0f);

    // The whole edited text is the name, the " live" suffix included.
    rowOfCurve(dialog.curvesList, 1)->setText(0, "Left hip live");
    settle();
    EXPECT_EQ(hip->name, "Left hip live");
    EXPECT_EQ(rowOfCurve(dialog.curvesList, 1)->text(0), "Left hip live live");
    rowOfCurve(dialog.curvesList, 0)->setText(3, "rad");
    settle();
    EXPECT_EQ(knee->metric, "rad");
    EXPECT_EQ(rowOfCurve(dialog.curvesList, 0)->text(3), "rad");
    // Columns that are no property change nothing.
    rowOfCurve(dialog.curvesList, 0)->setText(5, "note");
    settle();
    EXPECT_EQ(knee->name, "Knee");
    EXPECT_EQ(knee->metric, "rad");
}

TEST(CurveSettingsDialog, AThreeDimensionalChartEditsItsTracksInTheSecondList) {
    charts_test::ApplicationBeforeWidgets app;
    auto chart = std::make_shared<Chart>(0);
    chart->type = Chart3D;
    // A 2-D curve is present on purpose: on a 3-D chart the first list must stay empty even so.
    chart->curves = {curve(CurveJoint, 3, 1, 10, AXIS_ALL, false, {200, 10, 10}, "Knee")};
    auto gone = std::make_shared<Curve3D>(1, 1, 10, 100.0f, false, ChartColor{1, 1, 1}, "Gone");
    // The hidden track takes index 0, so the only row shows track 1. An edit that used the row
    // position as index would hit the hidden track, which the last checks of this test would
    // reveal.
    gone->hidden = true;
    auto ankle = std::make_shared<Curve3D>(2, 1, 10, 50.0f, false, ChartColor{9, 9, 9}, "Ankle");
    chart->curves3D = {gone, ankle};
    CurveSettingsPanel dialog(chart, nullptr);
    showAndWait(dialog);
    saveScreenshot(dialog, "curve_settings_3d.png");
    EXPECT_EQ(dialog.curvesList->topLevelItemCount(), 0);
    ASSERT_EQ(dialog.curves3DList->topLevelItemCount(), 1);
    QTreeWidgetItem* row = dialog.curves3DList->topLevelItem(0);
    EXPECT_EQ(row->data(0, Qt::UserRole).toUInt(), 1u);
    EXPECT_EQ(row->text(1), "50");

    clickButton(dialog.curves3DList, dialog.delegate, row, 1);
    settle();
    // Button 1 clears bit 2 from the full mask, so 7 becomes 5.
    EXPECT_EQ(ankle->axis, AXIS_ALL & ~2);
    // The row is fetched again before each click because the previous one may have rebuilt the
    // list.
    clickButton(dialog.curves3DList, dialog.delegate, dialog.curves3DList->topLevelItem(0), 3);
    settle();
    EXPECT_TRUE(ankle->locked);
    answerNextColourDialog(QColor(1, 2, 3));
    clickButton(dialog.curves3DList, dialog.delegate, dialog.curves3DList->topLevelItem(0), 5);
    settle();
    EXPECT_EQ(ankle->color, (ChartColor{1, 2, 3}));
    // The trash comes last, since it removes the only row that the other buttons need.
    clickButton(dialog.curves3DList, dialog.delegate, dialog.curves3DList->topLevelItem(0), 4);
    settle();
    EXPECT_TRUE(ankle->hidden);
    EXPECT_EQ(dialog.curves3DList->topLevelItemCount(), 0);
    EXPECT_FALSE(gone->locked);
    EXPECT_EQ(gone->axis, AXIS_ALL);
}

TEST(ChartDialogs, AnEmptyChartGivesAnEmptyDialogThatCloses) {
    charts_test::ApplicationBeforeWidgets app;
    LogCapture log;
    CurveSettingsPanel settings(nullptr, nullptr);
    // With no chart the dialog builds no list, so code using these members must allow for null.
    EXPECT_EQ(settings.curvesList, nullptr);
    ChartReferenceDialog reference(nullptr, nullptr);
    EXPECT_EQ(reference.referencesList, nullptr);
    EXPECT_EQ(log.count("Chart Reference Dialog cannot be initialized with empty chart"), 1) << log.text();
    // The two types differ, so both pointers are cast to QDialog for the braced list.
    for (QDialog* d : {static_cast<QDialog*>(&settings), static_cast<QDialog*>(&reference)}) {
        // Queued before exec(), which blocks; the call to reject then runs inside the dialog's own
        // loop and ends it.
        QTimer::singleShot(0, d, &QDialog::reject);
        EXPECT_EQ(d->exec(), QDialog::Rejected);
    }
}

// Looks at one level only: the children of the parent, or the top-level rows without one. The
// first match wins, and none gives null.
QTreeWidgetItem* rowByText(QTreeWidget* list, const QString& text, QTreeWidgetItem* parent = nullptr) {
    const int n = parent ? parent->childCount() : list->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* r = parent ? parent->child(i) : list->topLevelItem(i);
        if (r->text(0) == text) return r;
    }
    return nullptr;
}

// Two measurements: the knee angle from two shots (one of them twice, the
// second copy differing only in side) and a hip angle.
struct ReferenceFixture {
    std::shared_ptr<Chart> reference = std::make_shared<Chart>(0);
    Chart source{0};
    // This shot id needs more than 32 bits. Cut to its low half it would be 1, so grouping and
    // removal are exercised with a full 64-bit value.
    Curve_p kneeA = curve(CurveJoint, 3, 1, 0x100000001ull, AXIS_ALL, false, {200, 0, 0}, "Knee", "a.shot", "Anna");
    Curve_p kneeB = curve(CurveJoint, 3, 2, 22, AXIS_ALL, false, {0, 200, 0}, "Knee", "b.shot", "Bert");
    Curve_p kneeBLeft = curve(CurveJoint, 3, 2, 22, AXIS_ALL, false, {0, 200, 0}, "Knee", "b.shot", "Bert", SideLeft);
    Curve_p hip = curve(CurveJoint, 5, 1, 0x100000001ull, AXIS_ALL, false, {0, 0, 200}, "Hip", "a.shot", "Anna");
    ReferenceFixture() {
        reference->curves = {kneeA, kneeB, kneeBLeft, hip};
        // The source chart holds the same curve objects in a list of its own: a colour change
        // shows in both charts, while removing from one list leaves the other as it was.
        source.curves = {kneeA, hip};
    }
};

TEST(ChartReferenceDialogTest, GroupsByMeasurementAndRemovesMeasurementsOrSingleCurves) {
    charts_test::ApplicationBeforeWidgets app;
    ReferenceFixture f;
    ChartReferenceDialog dialog(f.reference, nullptr);
    showAndWait(dialog);
    saveScreenshot(dialog, "chart_reference.png");
    EXPECT_EQ(dialog.windowTitle(), "Reference Curve Management");
    ShotsWidget* list = dialog.referencesList;
    ASSERT_EQ(list->topLevelItemCount(), 2);
    QTreeWidgetItem* knee = rowByText(list, "Knee");
    ASSERT_NE(knee, nullptr);
    // The copy that differs only in side has a child row of its own, so there are three rows for
    // two shots.
    ASSERT_EQ(knee->childCount(), 3);
    EXPECT_EQ(knee->child(0)->text(0), "a.shot : Anna");
    EXPECT_EQ(knee->child(1)->text(0), "b.shot : Bert");
    // The measurement row shows the colour of its first curve; curve rows none.
    EXPECT_EQ(buttonPixel(knee, 1), QColor(200, 0, 0));
    EXPECT_EQ(buttonPixel(knee->child(0), 1).alpha(), 0);

    // One curve row's trash takes that curve and its copies that differ only in side.
    list->expandAll();
    clickButton(list, dialog.delegate, knee->child(1), 0);
    settle();
    // Comparing shared pointers checks that the very same objects remain, in their old order. Both
    // of Bert's curves are gone after one click.
    EXPECT_EQ(f.reference->curves, (std::vector<Curve_p>{f.kneeA, f.hip}));
    knee = rowByText(list, "Knee");
    ASSERT_NE(knee, nullptr);
    EXPECT_EQ(knee->childCount(), 1);
    // A measurement row's trash takes every curve of the measurement.
    clickButton(list, dialog.delegate, rowByText(list, "Knee"), 0);
    settle();
    EXPECT_EQ(f.reference->curves, (std::vector<Curve_p>{f.hip}));
    EXPECT_EQ(list->topLevelItemCount(), 1);
    // The chart they came from keeps its curves.
    EXPECT_EQ(f.source.curves.size(), 2u);
}

TEST(ChartReferenceDialogTest, RecoloursAMeasurementAlsoInTheChartItCameFrom) {
    charts_test::ApplicationBeforeWidgets app;
    ReferenceFixture f;
    ChartReferenceDialog dialog(f.reference, nullptr);
    showAndWait(dialog);
    answerNextColourDialog(QColor(0x40, 0x80, 0xc0));
    clickButton(dialog.referencesList, dialog.delegate, rowByText(dialog.referencesList, "Knee"), 1);
    settle();
    // The click recolours the whole group, not just the first curve whose colour the row shows.
    for (const Curve_p& c : {f.kneeA, f.kneeB, f.kneeBLeft}) EXPECT_EQ(c->color, (ChartColor{0x40, 0x80, 0xc0}));
    EXPECT_EQ(f.hip->color, (ChartColor{0, 0, 200}));
    EXPECT_EQ(f.source.curves[0]->color, (ChartColor{0x40, 0x80, 0xc0}));
    EXPECT_EQ(buttonPixel(rowByText(dialog.referencesList, "Knee"), 1), QColor(0x40, 0x80, 0xc0));
    // Cancelled: nothing changes. A curve row's colour button changes nothing either.
    answerNextColourDialog(QColor(QColor::Invalid));
    clickButton(dialog.referencesList, dialog.delegate, rowByText(dialog.referencesList, "Hip"), 1);
    settle();
    EXPECT_EQ(f.hip->color, (ChartColor{0, 0, 200}));
    dialog.referencesList->expandAll();
    // No answer is armed for this click. If a curve row opened a colour dialog, its modal loop
    // would hold the test here.
    clickButton(dialog.referencesList, dialog.delegate, rowByText(dialog.referencesList, "Hip")->child(0), 1);
    settle();
    EXPECT_EQ(f.hip->color, (ChartColor{0, 0, 200}));
    EXPECT_EQ(f.reference->curves.size(), 4u);
}

TEST(ChartReferenceDialogTest, StatisticsBoxesFollowAndSetOnlyTheirFlag) {
    charts_test::ApplicationBeforeWidgets app;
    ReferenceFixture f;
    // Starting with one flag set and two clear shows that each box reads its own flag.
    f.reference->cp.showPeriodizationDev = true;
    {
        // The first dialog is destroyed at the end of this block, so the second can have its state
        // only from the chart.
        ChartReferenceDialog dialog(f.reference, nullptr);
        EXPECT_FALSE(dialog.showAvg->isChecked());
        EXPECT_TRUE(dialog.showDev->isChecked());
        EXPECT_FALSE(dialog.showMinMax->isChecked());
        showAndWait(dialog);
        dialog.showAvg->click();
        EXPECT_TRUE(f.reference->cp.showPeriodizationAvg);
        EXPECT_TRUE(f.reference->cp.showPeriodizationDev);
        EXPECT_FALSE(f.reference->cp.showPeriodizationMinMax);
        // Clicking a checked box clears its flag, and the average flag set just before must
        // survive.
        dialog.showDev->click();
        EXPECT_FALSE(f.reference->cp.showPeriodizationDev);
        EXPECT_TRUE(f.reference->cp.showPeriodizationAvg);
    }
    ChartReferenceDialog again(f.reference, nullptr);
    EXPECT_TRUE(again.showAvg->isChecked());
    EXPECT_FALSE(again.showDev->isChecked());
}

// The panel's entries run the dialogs modally on its charts; after the curve
// settings its presets follow the chart.
TEST(ChartDialogs, ThePanelRunsBothDialogsOnItsCharts) {
    PanelWindow w;
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart);
    Curve_p knee = curve(CurveJoint, 3, 1, 10, AXIS_ALL, false, {200, 10, 10}, "Knee");
    // Appended at the end, so its index is the size of the list minus one, whatever curves the
    // panel had before.
    w.panel->currentChart->curves.push_back(knee);
    // Any earlier presets file is removed, so finding one afterwards proves that running the
    // dialog wrote it.
    QFile::remove(QString::fromStdString(w.presetsFile()));
    bool sawSettings = false;
    whenModal<CurveSettingsPanel>([&](CurveSettingsPanel* d) {
        sawSettings = d->parentWidget() == w.cw->mainWindow;
        // If the row is missing the dialog is still closed below, and the name check after the
        // call reports the failure instead of the test hanging.
        if (QTreeWidgetItem* r = rowOfCurve(d->curvesList, unsigned(w.panel->currentChart->curves.size() - 1)))
            r->setText(0, "Knee renamed");
        // Edits reach the chart as they are made, so rejecting does not undo the new name, and the
        // presets are written as well.
        d->reject();
    });
    w.panel->showCurveSettings();
    EXPECT_TRUE(sawSettings);
    EXPECT_EQ(knee->name, "Knee renamed");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(w.presetsFile())));

    ASSERT_TRUE(w.panel->referenceChart);
    // Cleared first so that ticking the box is a real change; a box already ticked would send no
    // signal.
    w.panel->referenceChart->cp.showPeriodizationAvg = false;
    bool sawReference = false;
    whenModal<ChartReferenceDialog>([&](ChartReferenceDialog* d) {
        sawReference = d->parentWidget() == w.cw->mainWindow;
        d->showAvg->setChecked(true);
        d->accept();
    });
    // Returns only after the handler has accepted the dialog, so the checks below see the final
    // state.
    QTest::mouseClick(w.panel->form.referenceSettings, Qt::LeftButton);
    EXPECT_TRUE(sawReference);
    EXPECT_TRUE(w.panel->referenceChart->cp.showPeriodizationAvg);
}

} // namespace
