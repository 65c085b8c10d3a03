// The display settings of the "chart" panel as a user sets them: the check
// boxes, grid, scale, labels, mode buttons, the ten colour pickers and the
// reset to the built-in presets. What the chart holds is checked through the
// presets file, read by a reader we did not write.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <map>
#include <string>

#include "chart/CWPluginCurves.h"
#include "common/chart/DefaultCharts.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/testutil/LogCapture.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"

using charts_test::PanelWindow;

namespace {

// Counts entries in key order, because the presets file numbers its presets by position, while the
// map is keyed by dci. With presets 0, 1, 2 and 5 left, dci 5 gives position 3. A dci that no
// preset has gives -1.
int presetPosition(int dci) {
    int i = 0;
    for (const auto& e : DefaultCharts::instance().presets) {
        if (e.first == dci) return i;
        ++i;
    }
    return -1;
}

// Picks the entries of the panel's current chart out of the flat key list and strips their prefix,
// so callers look up "cp.gridOffsetX" rather than "preset[3].cp.gridOffsetX". The file is read
// anew on each call, so a result taken before a change does not show it.
std::map<std::string, std::string> currentPreset(const PanelWindow& w) {
    std::map<std::string, std::string> out;
    // The closing bracket and the dot belong to the prefix: without them "preset[1" would also
    // match the entries of "preset[10]".
    const std::string prefix = "preset[" + std::to_string(presetPosition(w.panel->currentChart->dci)) + "].";
    for (const auto& e : charts_test::readPresetsFile(w.presetsFile()))
        if (e.first.rfind(prefix, 0) == 0) out[e.first.substr(prefix.size())] = e.second;
    return out;
}

bool presetsFileExists(const PanelWindow& w) { return QFile::exists(QString::fromStdString(w.presetsFile())); }
// Tests remove the file just before an action, so that finding it afterwards proves that this
// action wrote it, and not an earlier one.
void removePresetsFile(const PanelWindow& w) { QFile::remove(QString::fromStdString(w.presetsFile())); }

// The next colour dialog: its title is kept, and it is answered with the
// colour (cancelled when invalid).
void answerNextColourDialog(QColor colour, QString* title) {
    // A modal dialog blocks the code that opens it, so the answer has to come from a timer that
    // fires inside the dialog's own event loop. Call this before the click that opens the dialog,
    // and keep the title string alive until the dialog has been answered.
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, colour, title] {
        // The cast gives null both when no modal window is up and when it is of another type; the
        // timer then simply tries again on its next tick.
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped before the dialog is answered, so that one call answers one dialog. Deletion is
        // deferred because this code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        *title = dialog->windowTitle();
        if (colour.isValid()) {
            dialog->setCurrentColor(colour);
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
    timer->start();
}

TEST(ChartsDisplay, OneCheckBoxStoresAllThirtyNineStates) {
    PanelWindow w;
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart);
    const std::vector<QCheckBox*> boxes = w.panel->form.displayCheckBoxes();
    // Fixes the number of boxes, so a box added to or dropped from the form's list fails here
    // before the states are compared.
    ASSERT_EQ(boxes.size(), 39u);
    // A pattern the chart does not hold, set without the panel seeing it.
    for (size_t i = 0; i < boxes.size(); ++i) {
        // The blocker lives for one pass of the loop. With the signals held back, the panel cannot
        // store the boxes one by one, and the single click below has to carry all the states.
        const QSignalBlocker block(boxes[i]);
        boxes[i]->setChecked(i % 3 == 0);
    }
    removePresetsFile(w);
    QCheckBox* last = boxes.back();
    // A real click toggles the box and sends its signals. The last box has index 38, and 38 % 3 is
    // 2, so it starts unchecked and ends checked.
    last->click();
    if (!charts_test::havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 missing: the presets file is not read";
    const auto preset = currentPreset(w);
    for (size_t i = 0; i < boxes.size(); ++i) {
        std::string field = boxes[i]->objectName().toStdString();
        // The object name of a box doubles as its key in the file, with this one exception.
        if (field == "autoScale") field = "valueScaleAuto";
        // The clicked box holds the opposite of the pattern and the others hold the pattern
        // itself: boxes 0, 3, 6 and so on up to 36 are expected as "1", and so is box 38.
        const bool expected = boxes[i] == last ? !(i % 3 == 0) : i % 3 == 0;
        auto it = preset.find("cp." + field);
        ASSERT_NE(it, preset.end()) << field;
        EXPECT_EQ(it->second, expected ? "1" : "0") << field;
        // The refreshed form shows what the chart holds.
        EXPECT_EQ(boxes[i]->isChecked(), expected) << field;
    }
}

TEST(ChartsDisplay, GridScaleOpacityAndDisplayControlsLandInThePreset) {
    // A Python reader of tests/tools reads the written file back.
    ORVANTI_REQUIRE_PYTHON("sys");
    PanelWindow w;
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart);
    CurvesPanelForm& f = w.panel->form;
    const Chart& chart = *w.panel->currentChart;
    // One control moved by the user: the move, the value the file must then hold, and a reader for
    // the same value in the live chart. The integer fields are read as float so that one
    // comparison serves all the cases.
    struct Case {
        const char* what;
        std::function<void()> move;
        std::map<std::string, float> expected; // file key -> value
        std::function<float()> stored;
    };
    // The expected values are computed in double and then rounded to float, because the
    // comparisons below are exact. For 8 steps that is float(8 * 0.01), which need not have the
    // same bits as a product worked out in float.
    const Case cases[] = {
        {"grid offset X 8", [&] { f.gridOffsetX->setValue(8); }, {{"cp.gridOffsetX", float(8 * 0.01)}},
         [&] { return chart.cp.gridOffsetX; }},
        {"grid offset Y 25", [&] { f.gridOffsetY->setValue(25); }, {{"cp.gridOffsetY", float(25 * 0.01)}},
         [&] { return chart.cp.gridOffsetY; }},
        {"grid count Y 4", [&] { f.gridsCountY->setValue(4); }, {{"cp.gridsCountY", 4.0f}},
         [&] { return float(chart.cp.gridsCountY); }},
        {"background opacity 35", [&] { f.backOpacity->setValue(35); }, {{"cqp.backOpacity", float(35 / 100.0)}},
         [&] { return chart.cqp.backOpacity; }},
        {"chart display 5", [&] { f.chartDisplay->setCurrentIndex(5); }, {{"cp.chartDisplay", 5.0f}},
         [&] { return float(chart.cp.chartDisplay); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed for each case, so every move has to cause a write of its own and cannot pass on
        // the file left by the case before.
        removePresetsFile(w);
        c.move();
        // Each case expects a single key, so the first map entry is the value to compare with the
        // chart.
        EXPECT_EQ(c.stored(), c.expected.begin()->second);
        const auto preset = currentPreset(w);
        for (const auto& e : c.expected) {
            auto it = preset.find(e.first);
            ASSERT_NE(it, preset.end()) << e.first;
            // Parsing back to float and comparing exactly also demands that the file carries
            // enough digits to restore the same float.
            EXPECT_EQ(std::stof(it->second), e.second) << e.first;
        }
    }
}

TEST(ChartsDisplay, ValueScaleWaitsForManualScalingAndTheNextWrite) {
    PanelWindow w;
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart);
    CurvesPanelForm& f = w.panel->form;
    ChartParams& cp = w.panel->currentChart->cp;
    {
        // Only the state of the box is changed here; its signals are blocked, so the panel does
        // not react to the switch itself. What follows then tests how the spin boxes treat that
        // state.
        const QSignalBlocker block(f.autoScale);
        f.autoScale->setChecked(true);
    }
    const float before = cp.valueScale;
    f.valueScale->setValue(70);
    // With automatic scaling on, moving the scale box to 70 must not reach the chart.
    EXPECT_EQ(cp.valueScale, before);
    {
        const QSignalBlocker block(f.autoScale);
        f.autoScale->setChecked(false);
    }
    // Cleared after the switch to manual scaling and before the two moves, so a file found at the
    // end could only come from those moves.
    removePresetsFile(w);
    f.valueScale->setValue(50);
    f.valueOffset->setValue(20);
    // With manual scaling the boxes count in hundredths: 50 is stored as 0.5 and 20 as 0.2. The
    // values reach the chart at once, though no file is written for them.
    EXPECT_EQ(cp.valueScale, float(50 * 0.01));
    EXPECT_EQ(cp.valueOffset, float(20 * 0.01));
    EXPECT_FALSE(presetsFileExists(w));
}

TEST(ChartsDisplay, ModeButtonsSwitchOnlyToAnotherPage) {
    PanelWindow w;
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart);
    CurvesPanelForm& f = w.panel->form;
    // Page 0 belongs to the periodic type and page 1 to the full type. Both are set by hand so
    // that the page and the chart agree before the first click, and the file is removed only
    // afterwards.
    f.stackedWidget->setCurrentIndex(0);
    w.panel->currentChart->type = ChartPeriodic;
    removePresetsFile(w);
    QTest::mouseClick(f.periodicMode, Qt::LeftButton);
    // The periodic page is already showing, so its button must not trigger a write.
    EXPECT_FALSE(presetsFileExists(w));
    QTest::mouseClick(f.fullMode, Qt::LeftButton);
    EXPECT_EQ(f.stackedWidget->currentIndex(), 1);
    EXPECT_EQ(w.panel->currentChart->type, ChartFull);
    EXPECT_TRUE(presetsFileExists(w));
    QTest::mouseClick(f.periodicMode, Qt::LeftButton);
    EXPECT_EQ(f.stackedWidget->currentIndex(), 0);
    EXPECT_EQ(w.panel->currentChart->type, ChartPeriodic);
}

TEST(ChartsDisplay, AxisLabelsFollowWhatTheDrawnChartShows) {
    PanelWindow w;
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart && w.panel->drawnChart);
    CurvesPanelForm& f = w.panel->form;
    // Two charts are in play: the typed text is stored in the current chart, while the drawn
    // chart's settings decide which of its two X labels receives it. The cases therefore change
    // the drawn chart and check the current one.
    Chart& drawn = *w.panel->drawnChart;
    ChartParams& cp = w.panel->currentChart->cp;
    struct Case {
        int type, display, periodization;
        const char* typed;
        const char* expectedAlt; // labelXAlt after Return
        const char* expectedX;   // labelX after Return
    };
    // The first two cases write the alternative label and the last two the plain one. In periodic
    // mode, display 0 or a periodization of 5 picks the alternative label, while display 2 with
    // periodization 0 picks the plain one. Empty text is replaced by a default, "Percent" or
    // "Time".
    const Case cases[] = {
        {ChartPeriodic, 0, 0, "", "Percent", "x0"},
        {ChartPeriodic, 2, 5, "Cycle", "Cycle", "x0"},
        {ChartPeriodic, 2, 0, "", "a0", "Time"},
        {ChartFull, 0, 2, "Seconds", "a0", "Seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        drawn.type = c.type;
        drawn.cp.chartDisplay = c.display;
        drawn.cp.periodizationType = c.periodization;
        // Marker values: the label that is not addressed must still hold its marker afterwards,
        // which shows that just one of the two was written.
        cp.labelXAlt = "a0";
        cp.labelX = "x0";
        f.labelLineX->setText(c.typed);
        // Setting the text from code does not count as finished editing; the Return key is what
        // commits it.
        QTest::keyClick(f.labelLineX, Qt::Key_Return);
        EXPECT_EQ(cp.labelXAlt, c.expectedAlt);
        EXPECT_EQ(cp.labelX, c.expectedX);
    }
    f.labelLineY->setText("deg");
    QTest::keyClick(f.labelLineY, Qt::Key_Return);
    EXPECT_EQ(cp.labelY, "deg");
    f.labelLineY->clear();
    QTest::keyClick(f.labelLineY, Qt::Key_Return);
    // An emptied Y label falls back to the chart's unit label instead of staying empty.
    EXPECT_EQ(cp.labelY, w.panel->currentChart->getUnitLabel());
}

TEST(ChartsDisplay, EachColourPickerAsksWithItsTitleAndStoresTheColour) {
    // A Python reader of tests/tools reads the written file back.
    ORVANTI_REQUIRE_PYTHON("sys");
    PanelWindow w;
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart);
    CurvesPanelForm& f = w.panel->form;
    const struct {
        QToolButton* button;
        const char* title;
        const char* field;
    } pickers[] = {
        {f.extremesColor, "Select extremes color", "extremesColor"},
        {f.gridColorX, "Select grid X color", "gridColorX"},
        {f.gridColorY, "Select grid Y color", "gridColorY"},
        {f.trackLineColor, "Select track line color", "trackLineColor"},
        {f.trackPointColor, "Select track point color", "trackPointColor"},
        {f.backColor, "Select background color", "backColor"},
        {f.frameColor, "Select frame color", "frameColor"},
        {f.titleColor, "Select title color", "titleColor"},
        {f.centerOfMassColor, "Select center of mass color", "centerOfMassColor"},
        {f.stridesColor, "Select strides color", "stridesColor"},
    };
    int n = 0;
    for (const auto& p : pickers) {
        SCOPED_TRACE(p.field);
        // Every picker gets a different colour, from (10, 100, 200) for the first to (19, 109,
        // 191) for the tenth, so a colour stored under another picker's field is noticed.
        const QColor colour(10 + n, 100 + n, 200 - n);
        ++n;
        QString title;
        // Has to come before the click, which does not return until the dialog is closed.
        answerNextColourDialog(colour, &title);
        p.button->click();
        EXPECT_EQ(title, p.title);
        // Samples the middle of the button's icon, away from any border, to see that the button
        // shows the chosen colour.
        EXPECT_EQ(p.button->icon().pixmap(32, 32).toImage().pixelColor(16, 16), colour);
        const std::string expected =
            std::to_string(colour.red()) + "," + std::to_string(colour.green()) + "," + std::to_string(colour.blue());
        // Looking up a missing key in the returned map gives an empty string, so an unwritten
        // field shows up as a failed comparison. The first picker expects "10,100,200".
        EXPECT_EQ(currentPreset(w)[std::string("cqp.") + p.field], expected);
    }
    // Cancelled: the colour stays and nothing is written.
    const ChartColor before = w.panel->currentChart->cqp.frameColor;
    removePresetsFile(w);
    QString title;
    // An invalid colour makes the helper reject the dialog.
    answerNextColourDialog(QColor(), &title);
    f.frameColor->click();
    EXPECT_EQ(w.panel->currentChart->cqp.frameColor, before);
    EXPECT_FALSE(presetsFileExists(w));
}

TEST(ChartsDisplay, ResetRestoresOneOrAllBuiltInPresets) {
    // A Python reader of tests/tools reads the written file back.
    ORVANTI_REQUIRE_PYTHON("sys");
    PanelWindow w;
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart);
    DefaultCharts& store = DefaultCharts::instance();
    const std::vector<Chart_p>& builtIns = builtInChartTypes();
    const std::string question = "Are you sure you want to reset to default?\nChoosing Yes will reset only this chart, "
                                 "while Yes to All will reset all charts!";

    // Yes on preset 3 restores it and leaves the user's change to preset 4.
    w.panel->selectChart(3);
    // Changes are made straight in the store, to the selected preset and to a neighbour, so that
    // the reset of one can be told from a reset of all.
    store.presets[3]->title = "changed 3";
    store.presets[3]->cp.gridsCountX = 77;
    store.presets[4]->title = "changed 4";
    std::string text;
    // Prepared before the click, because the message box blocks until it is answered. The question
    // shown is copied into the text.
    charts_test::answerNextMessageBox(QMessageBox::Yes, &text);
    QTest::mouseClick(w.panel->form.resetSettingsButton, Qt::LeftButton);
    EXPECT_EQ(text, question);
    EXPECT_EQ(store.presets[3]->title, builtIns[3]->title);
    EXPECT_EQ(store.presets[3]->cp.gridsCountX, builtIns[3]->cp.gridsCountX);
    EXPECT_EQ(w.panel->currentChart->cp.gridsCountX, builtIns[3]->cp.gridsCountX);
    // Compares pointers, not contents: the restored preset must be an object of its own, or later
    // edits by the user would change the built-in chart as well.
    EXPECT_NE(store.presets[3], builtIns[3]);
    EXPECT_EQ(store.presets[4]->title, "changed 4");

    // Yes on a preset the user made logs and changes nothing.
    auto mine = std::make_shared<Chart>(*store.presets[2]);
    mine->dci = 9;
    mine->title = "mine";
    store.presets[9] = mine;
    // A copy, so that giving it dci 10 leaves preset 9 as it is.
    store.presets[10] = std::make_shared<Chart>(*mine);
    store.presets[10]->dci = 10;
    w.panel->selectChart(9);
    // The log line expected below names index 9, so the current chart is made to carry that dci.
    w.panel->currentChart->dci = 9;
    {
        LogCapture log;
        removePresetsFile(w);
        charts_test::answerNextMessageBox(QMessageBox::Yes, &text);
        QTest::mouseClick(w.panel->form.resetSettingsButton, Qt::LeftButton);
        EXPECT_EQ(log.count("Chart: index 9 is not a default chart."), 1) << log.text();
        EXPECT_FALSE(presetsFileExists(w));
    }
    // Cancel changes nothing.
    charts_test::answerNextMessageBox(QMessageBox::Cancel, &text);
    QTest::mouseClick(w.panel->form.resetSettingsButton, Qt::LeftButton);
    // Nine built-in presets plus the added 9 and 10. The file removed before the previous answer
    // must also still be absent.
    EXPECT_EQ(store.presets.size(), 11u);
    EXPECT_FALSE(presetsFileExists(w));

    // Yes to All leaves exactly the built-in presets, selects 0 and rewrites the file.
    charts_test::answerNextMessageBox(QMessageBox::YesToAll, &text);
    QTest::mouseClick(w.panel->form.resetSettingsButton, Qt::LeftButton);
    std::vector<int> keys;
    for (const auto& e : store.presets) keys.push_back(e.first);
    EXPECT_EQ(keys, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(store.currentIndex, 0);
    EXPECT_EQ(store.presets[4]->title, builtIns[4]->title);
    EXPECT_EQ(w.panel->currentChart->title, builtIns[0]->title);
    // A lower bound only: the list must have a row for each of the nine presets, but may hold
    // more.
    EXPECT_GE(w.panel->form.chartsList->count(), 9);
    {
        const auto read = charts_test::readPresetsFile(w.presetsFile());
        EXPECT_EQ(read.at("defaults.count"), "9");
        EXPECT_EQ(read.at("defaults.index"), "0");
    }
}

} // namespace
