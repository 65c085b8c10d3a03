// The "chart" panel driven as a user drives it: the form it builds, the chart
// presets by row, index and title, creating and deleting presets, the five
// panel options, the current shot's row and the refresh of the curve list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>

#include "chart/CWPluginCurves.h"
#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/ShotsWidget.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/SettingsAccess.h"
#include "io/shot/FileSystemDatabase.h"
#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

using charts_test::PanelWindow;

namespace {

// Returns the rows in display order, including the trailing row that creates a preset, so the list
// is one longer than the number of presets.
QStringList rowTexts(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Runs on a window that has not been painted, so the panel has no current chart yet. What is
// checked is therefore what construction alone put into the form, the delegates and the preset
// list.
TEST(ChartsPanel, BuildsTheFormWithItsRangesAndFillsTheRunTimeLists) {
    PanelWindow w;
    CurvesPanelForm& f = w.panel->form;
    EXPECT_EQ(f.presetWidget->currentWidget(), f.selectPresetPage);
    EXPECT_EQ(f.stackedWidget->currentWidget(), f.periodicPage);
    EXPECT_TRUE(f.periodicMode->isChecked());
    EXPECT_EQ(f.exportType->count(), 2);
    EXPECT_EQ(f.exportType->itemText(1), "Curves CSV");
    EXPECT_TRUE(f.testWidget->isHidden());
    EXPECT_TRUE(f.curveId2nd->isHidden());
    EXPECT_EQ(f.chartDisplay->count(), 6);
    EXPECT_EQ(f.chartDisplay->itemText(5), "Scale All against Max");
    EXPECT_EQ(f.periodizationType->count(), 7);
    EXPECT_EQ(f.periodizationType->itemText(0), "Heel Strike Left");
    EXPECT_EQ(f.periodizationType->itemText(6), "Squat Up");
    EXPECT_EQ(f.thresholdType->count(), 3);
    EXPECT_EQ(f.filterType->count(), 11);
    EXPECT_EQ(f.filterType->currentText(), "Butterworth");
    EXPECT_EQ(f.displayCheckBoxes().size(), 39u);
    EXPECT_EQ(w.panel->chartListDelegate.buttonCount(), 2);
    EXPECT_EQ(w.panel->curveListDelegate.buttonCount(), 6);
    EXPECT_EQ(w.panel->shotListDelegate.buttonCount(), 4);

    // Ranges as a user meets them: typing past a limit keeps the limit.
    const struct {
        VellimSpinBox* box;
        const char* typed;
        int expected;
    } typed[] = {{f.valueOffset, "-999", -999}, {f.valueOffset, "1000", 100}, {f.gridsCountX, "2", 10},
                 {f.exportInterpolate, "250", 25}, {f.track3DFrameCount, "10000", 10000}};
    // Expected values follow how a spin box validates each keystroke. For "1000" the fourth digit
    // would pass the limit and is refused, leaving 100; "250" likewise stays at 25. "2" is below
    // the minimum of 3, so Return brings back the earlier value, 10. "-999" and "10000" are within
    // range and go in whole.
    for (const auto& t : typed) {
        // Each case starts from a known value, since valueOffset is typed into twice and the "2"
        // case falls back to whatever was there before. The box with a minimum of 3 is
        // gridsCountX, which cannot hold 0 and starts at 10.
        t.box->setValueBlocked(t.box->minimum() == 3 ? 10 : 0, true);
        QLineEdit* edit = t.box->findChild<QLineEdit*>();
        ASSERT_TRUE(edit);
        // The typed text has to replace the old value; without the selection the digits would be
        // added to what the box already shows.
        edit->selectAll();
        QTest::keyClicks(edit, t.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(t.box->value(), t.expected) << t.box->objectName().toStdString() << " typed " << t.typed;
    }
    EXPECT_EQ(f.gridsCountX->minimum(), 3);
    EXPECT_EQ(f.labelLineX->maxLength(), 30);
    EXPECT_EQ(f.labelLineY->maxLength(), 30);

    // The nine built-in presets and the row that creates one.
    const QStringList rows = rowTexts(f.chartsList);
    ASSERT_EQ(rows.size(), 10);
    EXPECT_EQ(rows.last(), "<new>");
    // The user role carries the preset's key, and -2 marks the row that creates one. Code that
    // reads a row must use this value and not the row number, because the two differ once a preset
    // has been deleted.
    EXPECT_EQ(f.chartsList->item(9)->data(Qt::UserRole).toInt(), -2);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f.chartsList->item(i)->data(Qt::UserRole).toInt(), i);
    EXPECT_EQ(f.chartsList->currentRow(), 0);

    // The filter parameter table as the boxes will show it.
    const FilterParameterTable& t = filterParameterTable();
    // The first index is the parameter's position, the second the filter type.
    EXPECT_EQ(t[0][FilterButterworth].key, "o");
    EXPECT_EQ(t[2][FilterDoubleButterworth].maximum, 200.0f);
    EXPECT_EQ(t[1][FilterGaussianBlur].key, "Sigma");
    EXPECT_EQ(t[2][FilterBlur].key, "");
    EXPECT_EQ(t[2][FilterBlur].maximum, 1000.0f);
    EXPECT_EQ(t[0][FilterMedianBlur].step, 2.0f);

    w.panel->setAdvancedMode(true);
    EXPECT_EQ(f.presetWidget->currentWidget(), f.advancedPresetPage);
    liveview_test::saveShot(w.panel->scrollPanel->grab().toImage(), "charts_panel_presets");
}

// Follows two values that can differ: the store's currentIndex and the dci of the chart being
// edited. Choosing by row or by index moves both, choosing by title moves only the chart.
TEST(ChartsPanel, SelectsPresetsByRowIndexAndTitle) {
    PanelWindow w;
    QListWidget* list = w.panel->form.chartsList;
    // Nothing to edit before a viewport was painted.
    w.panel->selectChart(3);
    EXPECT_EQ(DefaultCharts::instance().currentIndex, 0);
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart);
    DefaultCharts& store = DefaultCharts::instance();

    // A list view receives its mouse events through its viewport, and visualItemRect gives the
    // row's rectangle in that viewport's coordinates, so the click has to be sent there.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(4)).center());
    EXPECT_EQ(store.currentIndex, 4);
    EXPECT_EQ(w.panel->currentChart->dci, 4);
    EXPECT_EQ(w.panel->currentChart->title, store.presets[4]->title);

    w.panel->selectChart(7);
    EXPECT_EQ(store.currentIndex, 7);
    EXPECT_EQ(w.panel->currentChart->dci, 7);
    EXPECT_EQ(list->currentRow(), 7);
    // No preset has the key 42, so the request is dropped and the chart stays on 7.
    w.panel->selectChart(42);
    EXPECT_EQ(w.panel->currentChart->dci, 7);

    // By title, queued by name as the plug-in interface calls it; two presets
    // of one title: the lower index wins; the current index stays.
    store.presets[2]->title = "Twice";
    store.presets[6]->title = "Twice";
    // The QString argument picks the overload that takes a title. A queued call runs only when
    // events are processed, which is why the result is waited for on the next line.
    QMetaObject::invokeMethod(w.panel.get(), "selectChart", Qt::QueuedConnection, Q_ARG(QString, "Twice"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.panel->currentChart->dci == 2; }, 10000));
    EXPECT_EQ(w.panel->currentChart->dci, 2);
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_EQ(store.currentIndex, 7);
    // A preset whose index is not below the number of presets is never found by title.
    auto extra = std::make_shared<Chart>(*store.presets[0]);
    // With the extra entry the store holds ten presets, and 20 is not below 10, so the search by
    // title passes it over and the chart stays on 2.
    extra->dci = 20;
    extra->title = "Far";
    store.presets[20] = extra;
    w.panel->selectChart(QString("Far"));
    EXPECT_EQ(w.panel->currentChart->dci, 2);
    // Takes the extra entry out again so the painting below works with the nine built-in presets.
    store.presets.erase(20);

    // Another viewport keeps the preset copied when it was first painted;
    // focusing it makes its chart the edited one.
    CentralWindow* second = w.cw->getViewports()[1];
    EXPECT_EQ(w.panel->viewportCharts[1]->dci, 0);
    w.cw->focusedViewport = second;
    w.paintAll();
    // This compares pointers: the panel edits the very chart object the viewport holds, so a
    // change made through the form needs no copying back.
    EXPECT_EQ(w.panel->currentChart, w.panel->viewportCharts[1]);
}

// One window carries through creation, deletion, the refusal to delete the last preset and the
// page switch. Every step relies on the store and the selection left by the one before.
TEST(ChartsPanel, TheNewRowRenamedCreatesTheNextPresetAndDeletionAsksFirst) {
    PanelWindow w;
    w.paintAll();
    QListWidget* list = w.panel->form.chartsList;
    DefaultCharts& store = DefaultCharts::instance();
    QListWidgetItem* newRow = list->item(list->count() - 1);
    list->editItem(newRow);
    QLineEdit* editor = nullptr;
    // The editor is looked up as a child of the list, and events are processed until it exists.
    // The pointer is set inside the condition and asserted afterwards, because a wait that runs
    // out leaves it null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (editor = list->findChild<QLineEdit*>()) != nullptr; }, 10000));
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, "Squats");
    QTest::keyClick(editor, Qt::Key_Return);
    // The built-in presets have the keys 0 to 8, so the new one gets 9. It is waited for, as it
    // need not exist yet when the key press returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.presets.count(9) != 0; }, 10000));
    ASSERT_TRUE(store.presets.count(9));
    EXPECT_EQ(store.presets[9]->title, "Squats");
    EXPECT_EQ(store.currentIndex, 9);
    EXPECT_EQ(w.panel->currentChart->dci, 9);
    // Creating a preset also replaces the chart of the focused viewport, so the panel and the
    // viewport keep sharing one object.
    EXPECT_EQ(w.panel->viewportCharts[0], w.panel->currentChart);
    ASSERT_EQ(list->count(), 11);
    EXPECT_EQ(list->item(9)->text(), "Squats");
    EXPECT_EQ(list->item(9)->data(Qt::UserRole).toInt(), 9);
    EXPECT_EQ(list->item(10)->text(), "<new>");
    EXPECT_EQ(list->item(10)->data(Qt::UserRole).toInt(), -2);
    // The new preset is held in memory until the next change writes the file.
    EXPECT_FALSE(pulse_test::exists(w.presetsFile()));

    // Deleting asks; Cancel keeps, Yes removes and selects the row above.
    const struct {
        int row;
        QMessageBox::StandardButton answer;
        int removedKey, selectedKey;
    } deletions[] = {{3, QMessageBox::Cancel, -1, 9}, {3, QMessageBox::Yes, 3, 2}, {0, QMessageBox::Yes, 0, 1}};
    for (const auto& d : deletions) {
        std::string question;
        // The answer has to be arranged before the click, because the message box is modal and the
        // click does not return until it is closed.
        charts_test::answerNextMessageBox(d.answer, &question);
        // Read before the click, since a confirmed deletion takes this row away.
        const std::string title = list->item(d.row)->text().toStdString();
        // Button 0 of a preset row deletes the preset; button 1, used at the end of this test,
        // switches to the advanced page.
        w.panel->clickedChartCharacterButton(0, list->model()->index(d.row, 0));
        EXPECT_EQ(question, "Are you sure you want to delete chart '" + title + "'?");
        // A removed key of -1 stands for the cancelled case, where there is no key to look up.
        if (d.removedKey >= 0) {
            EXPECT_EQ(store.presets.count(d.removedKey), 0u);
        }
        EXPECT_EQ(store.currentIndex, d.selectedKey) << "row " << d.row;
        EXPECT_EQ(w.panel->currentChart->dci, d.selectedKey);
        EXPECT_EQ(list->item(list->currentRow())->data(Qt::UserRole).toInt(), d.selectedKey);
    }
    // Each deletion rewrote the presets file; another reader sees what is left.
    const std::map<std::string, std::string> read = charts_test::readPresetsFile(w.presetsFile());
    // Ten presets less two leaves eight, with the keys 1, 2, 4, 5, 6, 7, 8 and 9. The file numbers
    // them by position from 0, so key 9 is found under preset[7], and its own key is kept in the
    // dci entry.
    EXPECT_EQ(read.at("defaults.count"), std::to_string(store.presets.size()));
    // The stored index is the preset's key and not its position: key 1 sits at position 0 here.
    EXPECT_EQ(read.at("defaults.index"), "1");
    EXPECT_EQ(read.count("preset[7].title"), 1u);
    EXPECT_EQ(read.at("preset[7].title"), "Squats");
    EXPECT_EQ(read.at("preset[7].dci"), "9");

    // The last preset cannot go.
    while (store.presets.size() > 1) store.presets.erase(store.presets.begin());
    w.panel->updateChartList();
    std::string refusal;
    charts_test::answerNextMessageBox(QMessageBox::Ok, &refusal);
    w.panel->clickedChartCharacterButton(0, list->model()->index(0, 0));
    EXPECT_EQ(refusal, "You are not allowed to delete last chart");
    EXPECT_EQ(store.presets.size(), 1u);

    // The advanced button switches the page and leaves the chart alone.
    const int dci = w.panel->currentChart->dci;
    w.panel->clickedChartCharacterButton(1, list->model()->index(0, 0));
    EXPECT_EQ(w.panel->form.presetWidget->currentWidget(), w.panel->form.advancedPresetPage);
    EXPECT_EQ(w.panel->currentChart->dci, dci);
}

// Changes settings and boxes separately to see in which direction values travel: a changed box
// writes to the settings, while a changed setting reaches a panel only when that panel is built.
TEST(ChartsPanel, AnyOfTheFiveOptionsStoresAllFiveAndShowsWhatTheySay) {
    PanelWindow w;
    w.paintAll();
    CurvesPanelForm& f = w.panel->form;
    UiSettings& settings = UiSettings::instance();
    const char* keys[] = {"chart/showChartTypes", "chart/showChartModifications", "chart/showMultipleShots",
                          "chart/showShotGroups", "chart/showExportButton"};
    QCheckBox* boxes[] = {f.showChartTypes, f.showChartModifications, f.showMultipleShots, f.showShotGroups,
                          f.showExportButton};
    w.panel->setAdvancedMode(true);
    // The click below needs a check box that is really on screen, so its group is unfolded first
    // and then scrolled into view.
    f.valuesGroup_4->setOpen(true, false);
    w.panel->scrollPanel->ensureWidgetVisible(f.showExportButton);
    // The store disagrees with the boxes until one box is clicked.
    for (const char* k : keys) settings.setBool(k, false);
    // A check box reacts only over its indicator and label, so the click goes near the left edge;
    // the middle of a wide box could miss both.
    QTest::mouseClick(f.showExportButton, Qt::LeftButton, Qt::NoModifier, QPoint(8, f.showExportButton->height() / 2));
    ASSERT_FALSE(f.showExportButton->isChecked());
    // The four boxes that were not clicked are the point of this loop: their keys were set to
    // false directly, so they can match their boxes only if one click writes all five.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(settings.getBool(keys[i]), boxes[i]->isChecked()) << keys[i];
    EXPECT_TRUE(f.exportWidget->isHidden());

    f.showChartTypes->setChecked(false);
    f.showMultipleShots->setChecked(false);
    f.showChartModifications->setChecked(false);
    // isHidden reports the widget's own flag, whereas isVisible would also be false when only a
    // parent is hidden.
    EXPECT_TRUE(f.chartsList->isHidden());
    EXPECT_TRUE(f.shotsList->isHidden());
    EXPECT_FALSE(settings.getBool("chart/showChartModifications"));
    // Without modifications the preset rows carry blank buttons.
    const QPixmap button = f.chartsList->item(0)->data(VellimItemDelegate::BUTTON_PIXMAP_ROLE).value<QPixmap>();
    // Converted to a format with an alpha channel so that blank can be tested as fully
    // transparent. The size is asserted before the loop because reading a pixel outside the image
    // is not valid.
    const QImage blank = button.toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(blank.size(), QSize(32, 32));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(qAlpha(blank.pixel(x, y)), 0);
    for (QCheckBox* b : boxes) b->setChecked(true);
    for (const char* k : keys) EXPECT_TRUE(settings.getBool(k)) << k;
    // A panel built later reads them back.
    for (const char* k : keys) settings.setBool(k, false);
    CWPluginCurves again(w.cw.get());
    for (QCheckBox* b : {again.form.showChartTypes, again.form.showExportButton}) EXPECT_FALSE(b->isChecked());
    EXPECT_TRUE(again.form.exportWidget->isHidden());
    // UiSettings is a single shared instance, so the five options are switched on again for
    // whatever uses it next.
    for (const char* k : keys) settings.setBool(k, true);
}

// Each case builds its own window and shot and then compares three results: the row's text, the
// entry the skeleton selector shows and the actor the chart uses.
TEST(ChartsPanel, TheCurrentShotsRowNamesTheShotAndPicksASkeleton) {
    // An empty name falls back to the last part of the file name, with either kind of slash. Of
    // "subject_original" and "subject" the second is shown; when both names end in "_original" the
    // first is. In the last case the actor with mode 1 is not offered, which leaves one skeleton,
    // hence no selector, and the chart takes actor 1.
    const struct {
        const char* name;      // the shot's "Name"
        const char* fileName;  // its "Filename"
        std::vector<std::string> actors;
        std::vector<int> modes;
        const char* rowText;
        int shownEntry; // -1: no skeleton selector
        int chartActor; // index into the actors
    } cases[] = {
        {"", "D:\\takes\\walk_03", {"subject_original", "subject"}, {5, 5}, "walk_03", 1, 1},
        {"", "/data/run/jog", {"a_original", "b_original"}, {5, 4}, "jog", 0, 0},
        {"Walker walk", "/x/walk", {"only"}, {5}, "Walker walk", -1, 0},
        {"Hidden", "/x/h", {"searching", "tracked"}, {1, 5}, "Hidden", -1, 1},
    };
    for (const auto& c : cases) {
        PanelWindow w;
        charts_test::ShotOfActors shot(c.actors, c.modes, c.name, c.fileName);
        // The window has to be told about the shot before it paints, because the row and the
        // chart's actor are read after that painting.
        w.cw->notifyShotChanged();
        w.paintAll();
        QTreeWidget* tree = w.panel->form.shotsList;
        ASSERT_GE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* row = tree->topLevelItem(0);
        EXPECT_EQ(row->text(0).toStdString(), c.rowText);
        EXPECT_EQ(row->data(0, Qt::UserRole).toInt(), 0);
        // The selectors are widgets placed in the row's cells, skeletons in column 1 and shot
        // groups in column 2. The cast gives null when the cell holds no combo box, which is what
        // a negative shownEntry expects.
        auto* selector = qobject_cast<QComboBox*>(tree->itemWidget(row, 1));
        if (c.shownEntry < 0) {
            EXPECT_EQ(selector, nullptr) << c.rowText;
        } else {
            ASSERT_TRUE(selector) << c.rowText;
            EXPECT_EQ(selector->currentIndex(), c.shownEntry) << c.rowText;
            // Each skeleton entry also carries the id of its shot, one role above the user role,
            // read here as a 64-bit number.
            EXPECT_EQ(selector->itemData(0, Qt::UserRole + 1).toULongLong(), qulonglong(shot.shot->shotId));
        }
        EXPECT_EQ(w.panel->currentChart->actorId, shot.ids[size_t(c.chartActor)]) << c.rowText;
        // A recorded shot gets the shot-group selector, numbered from 1 to groups + 1.
        auto* groups = qobject_cast<QComboBox*>(tree->itemWidget(row, 2));
        ASSERT_TRUE(groups) << c.rowText;
        EXPECT_EQ(groups->count(), int(w.panel->currentChart->shotGroups.size()) + 1);
        EXPECT_EQ(groups->toolTip(), "Select shot group");
    }
}

// Fills the current chart by hand and calls updateControls, so the list is built from known curves
// and groups without going through the form.
TEST(ChartsPanel, TheCurveListNumbersGroupsMarksStatisticsRowsAndDrawsComponentDiscs) {
    PanelWindow w;
    w.paintAll();
    Chart& chart = *w.panel->currentChart;
    chart.type = ChartFull;
    chart.curves.clear();
    chart.referenceCurves.clear();
    // Appends a curve to the chart. The order of the calls matters, because the rows of the list
    // refer to curves by their position in chart.curves.
    auto curve = [&](int kind, int axis, uint64_t shot, const char* name) {
        auto c = std::make_shared<Curve>(kind, 1, 0, ChartColor(200, 10, 10), name);
        c->curveId.axis = axis;
        c->curveId.shotId = shot;
        chart.curves.push_back(c);
        return c;
    };
    curve(CurveJoint, 7, 0, "own joint");
    curve(CurveJointVelocity, 5, 0, "own velocity");
    curve(CurveJoint, 7, 77, "other joint");
    chart.referenceCurves.push_back(std::make_shared<Curve>(CurveReference, 0, 0, ChartColor(1, 2, 3), "imported a"));
    chart.referenceCurves.push_back(std::make_shared<Curve>(CurveReference, 0, 0, ChartColor(1, 2, 3), "imported b"));
    // A group's number is its position plus one, and an empty group still takes a number: shot 0
    // is in group 1 and shot 77 in group 3, although group 2 holds nothing.
    chart.shotGroups = {{0}, {}, {77}};
    w.panel->updateControls();
    QListWidget* list = w.panel->form.curvesList;
    ASSERT_EQ(list->count(), 5);
    // Zero and above is a position in chart.curves. Negative values count through the reference
    // curves, so position p there is stored as -1 - p: -1 is the first and -2 the second.
    const struct {
        const char* prefix;
        int value;
    } rows[] = {{"1: ", 0}, {"1: ", 1}, {"3: ", 2}, {"", -1}, {"", -2}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(list->item(i)->text().startsWith(rows[i].prefix)) << list->item(i)->text().toStdString();
        EXPECT_EQ(list->item(i)->data(Qt::UserRole).toInt(), rows[i].value);
        EXPECT_TRUE(list->item(i)->flags() & Qt::ItemIsEditable);
    }
    EXPECT_FALSE(list->item(3)->text().startsWith("1: "));
    // Discs: a joint curve has blanks; the velocity with mask 5 a green X, a red Y, a green Z.
    auto centre = [&](int row, int button) {
        const QPixmap p = list->item(row)->data(VellimItemDelegate::BUTTON_PIXMAP_ROLE + button).value<QPixmap>();
        return p.toImage().convertToFormat(QImage::Format_ARGB32).pixel(6, 16);
    };
    EXPECT_EQ(qAlpha(centre(0, 0)), 0);
    // The axis value is a bit mask: 5 is binary 101, so X and Z are on and drawn green, while Y is
    // off and drawn red.
    const QRgb x = centre(1, 0), y = centre(1, 1), z = centre(1, 2);
    EXPECT_GT(qGreen(x), 150);
    EXPECT_LT(qRed(x), 100);
    EXPECT_GT(qRed(y), 150);
    EXPECT_LT(qGreen(y), 100);
    EXPECT_GT(qGreen(z), 150);
    // The colour disc of a curve.
    const QRgb colour = centre(0, 5);
    EXPECT_EQ(qRed(colour), 200);
    // Renaming a statistics row renames the imported curve.
    list->item(4)->setText("renamed");
    EXPECT_EQ(chart.referenceCurves[1]->name, "renamed");
    // One group: bare legend texts.
    chart.shotGroups = {{0}};
    w.panel->updateControls();
    EXPECT_FALSE(list->item(0)->text().startsWith("1: "));
    // The chart's type was set to ChartFull directly, without clicking a mode button, so the
    // checked button and the page shown can only come from updateControls.
    EXPECT_TRUE(w.panel->form.fullMode->isChecked());
    EXPECT_EQ(w.panel->form.stackedWidget->currentWidget(), w.panel->form.fullPage);
    EXPECT_EQ(w.panel->form.curveType->count(), 15);
    EXPECT_EQ(w.panel->form.curveType->currentText(), "Physiological Right");
}

} // namespace

namespace {

// Requests are kept per panel in a map: a second request from the same panel replaces its first,
// and withdrawing one panel's request leaves the other's in force.
TEST(ChartsPanel, ViewportCursorRequestsOfPanels) {
    PanelWindow w;
    CentralWindow* v = w.cw->getViewports()[0];
    CWPlugin* a = w.panel.get();
    CWPluginCurves other(w.cw.get());
    CWPlugin* b = &other;
    v->setPanelCursor(a, QCursor(Qt::CrossCursor));
    v->setPanelCursor(a, QCursor(Qt::PointingHandCursor));
    EXPECT_EQ(v->panelCursors.size(), 1u);
    EXPECT_EQ(v->cursor().shape(), Qt::PointingHandCursor);
    // With two asking, the first in the map's order shows, whoever asked last.
    v->setPanelCursor(b, QCursor(Qt::SizeAllCursor));
    // Which panel has the lower address can differ from run to run, so the expected shape is
    // worked out here. std::less orders unrelated pointers consistently, which a plain comparison
    // does not promise. If a comes first its latest request, the pointing hand, shows; otherwise
    // the shape asked for by b.
    const Qt::CursorShape first = std::less<CWPlugin*>()(a, b) ? Qt::PointingHandCursor : Qt::SizeAllCursor;
    EXPECT_EQ(v->cursor().shape(), first);
    v->withdrawPanelCursor(a);
    EXPECT_EQ(v->cursor().shape(), Qt::SizeAllCursor);
    v->withdrawPanelCursor(b);
    EXPECT_TRUE(v->panelCursors.empty());
    // With the last request gone the viewport must have no cursor of its own, so that it takes its
    // parent's again; setting an arrow instead would leave this attribute on.
    EXPECT_FALSE(v->testAttribute(Qt::WA_SetCursor));
}

} // namespace
