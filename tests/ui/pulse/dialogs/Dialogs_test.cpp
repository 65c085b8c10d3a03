// The CPU monitor, the XSens settings and the training-subject form, driven
// as a user would. With ORVANTI_SCREENSHOT_DIR set each dialog is saved there
// as a PNG.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGraphicsPathItem>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QApplication>
#include <QTest>

#include <atomic>
#include <ctime>
#include <thread>

#include "../shotmanagement/ShotManagementTestSupport.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimThread.h"
#include "dialogs/TrainingActorDialog.h"
#include "dialogs/UtilizationDialog.h"
#include "dialogs/XSensSettings.h"

namespace {

void screenshot(QWidget& w, const char* name) {
    const QByteArray dir = qgetenv("ORVANTI_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// A check box reacts to clicks on its box and label only: click its box.
void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2)); }

// Gives -100 both for a thread without a history and for an empty one. That can be confused
// neither with a utilization nor with the -1 that marks an unreadable thread.
double newest(const UtilizationDialog& d, uint32_t id) {
    const auto it = d.histories.find(id);
    return it == d.histories.end() || it->second.samples.empty() ? -100 : it->second.samples.back();
}

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override { sm_test::ensureApplication(); }
};

TEST_F(DialogsTest, UtilizationDialogListsASpinningNamedThread) {
    std::atomic<bool> stop{false}, spun{false};
    auto spinner = startNamedThread(
        "Spinner",
        [&] {
            // Enough CPU time of its own to show: the thread's clock, not the wall.
            timespec t{};
            // The seconds are tested as well because tv_nsec starts again from 0 with each full
            // second: at 1 s and 5 ms it is below the limit although far more than 30 ms have been
            // used.
            do {
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            } while (t.tv_sec == 0 && t.tv_nsec < 30000000);
            // Tells the test that there is enough CPU time to measure. The thread then goes on
            // spinning, since it must still be alive when the dialog samples it.
            spun = true;
            while (!stop) clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        },
        1);
    while (!spun) std::this_thread::yield();
    UtilizationDialog dialog(nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.gather();
    dialog.update();
    // The spinner is stopped after sampling, when it is no longer needed, and joined before its
    // row is checked, because its lambda refers to local variables of this test.
    stop = true;
    VellimThread::join(spinner);
    int row = -1;
    for (int r = 0; r < dialog.tasks->rowCount(); ++r)
        if (dialog.tasks->item(r, 0) && dialog.tasks->item(r, 0)->text() == "Spinner") row = r;
    ASSERT_GE(row, 0);
    const QString util = dialog.tasks->item(row, 1)->text();
    // The cell holds text with a percent sign, so the part before it is converted. Text that is no
    // number would convert to 0 and fail the check.
    EXPECT_GT(util.left(util.indexOf('%')).toDouble(), 0.0) << util.toStdString();
    screenshot(dialog, "UtilizationDialog");
}

TEST_F(DialogsTest, UtilizationDialogAccumulatesReadableThreadsAndKeepsFiveHundredSamples) {
    UtilizationDialog dialog(nullptr);
    // With both timers stopped, samples are taken by the explicit calls below alone, which the
    // exact counts and values rely on.
    dialog.gatherTimer.stop();
    dialog.updateTimer.stop();
    std::vector<ThreadCpuUsage> next;
    std::vector<double> intervals;
    // The sampler returns whatever next holds at the time of the call, so each step sets next and
    // then gathers. It also records the interval it was given.
    dialog.setSampler([&](double interval) {
        intervals.push_back(interval);
        return next;
    });
    dialog.gather(); // hidden: nothing sampled
    EXPECT_TRUE(intervals.empty());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    // Four threads share the name "Worker", and one of them is unreadable with -1. "Other" checks
    // that accumulating keeps different names apart.
    next = {{1, "Worker", 10}, {2, "Worker", 20}, {3, "Worker", 30}, {4, "Other", 5}, {5, "Worker", -1}};
    dialog.gather();
    EXPECT_EQ(newest(dialog, 1), 10);
    EXPECT_EQ(newest(dialog, 2), 20);
    EXPECT_EQ(dialog.histories.count(5), 0u); // unreadable: no history

    clickBox(dialog.accumulate);
    ASSERT_TRUE(dialog.accumulate->isChecked());
    dialog.gather();
    // Accumulating gives the sum of a name to its first thread, 10 + 20 + 30 = 60, and 0 to the
    // rest. Adding the -1 as well would give 59.
    EXPECT_EQ(newest(dialog, 1), 60); // the unreadable mark adds nothing
    EXPECT_EQ(newest(dialog, 2), 0);
    EXPECT_EQ(newest(dialog, 3), 0);
    EXPECT_EQ(newest(dialog, 4), 5);
    // The sampler got the interval really elapsed, never a nominal one.
    ASSERT_EQ(intervals.size(), 2u);
    // The first sample has no earlier one to measure from and is given 200. The call made while
    // the dialog was hidden left no trace, so two intervals are recorded, not three.
    EXPECT_EQ(intervals[0], 200.0);
    EXPECT_GT(intervals[1], 0.0);

    clickBox(dialog.accumulate);
    next = {{1, "Worker", 1}};
    // Thread 1 already holds 10 and 60, so 501 more make 503 samples. The limit of 500 drops the
    // oldest three, 10, 60 and 0, and leaves 1 to 500.
    for (int i = 0; i < 501; ++i) {
        next[0].utilization = i;
        dialog.gather();
    }
    const auto& samples = dialog.histories.at(1).samples;
    ASSERT_EQ(samples.size(), UtilizationDialog::MAX_SAMPLES);
    EXPECT_EQ(samples.front(), 1); // 10, 60 and the first of the loop slid out
    EXPECT_EQ(samples.back(), 500);

    dialog.update();
    // Threads 2, 3 and 4 are still listed although the sampler no longer reports them. Thread 5
    // never had a history and gets no row.
    ASSERT_EQ(dialog.tasks->rowCount(), 4);
    int row = -1;
    // Rows are found by the thread id kept as user data in the second column, because names repeat
    // and the row order is not assumed.
    for (int r = 0; r < 4; ++r)
        if (dialog.tasks->item(r, 1)->data(Qt::UserRole).toInt() == 3) row = r;
    ASSERT_GE(row, 0);
    // The item's rectangle is in viewport coordinates, so the click goes to the viewport and not
    // to the table around it.
    const QRect cell = dialog.tasks->visualItemRect(dialog.tasks->item(row, 0));
    QTest::mouseClick(dialog.tasks->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    for (const auto& h : dialog.histories) {
        ASSERT_TRUE(h.second.curve);
        // The selected thread's curve is drawn thicker and above the others. A pen width of 0 is
        // Qt's cosmetic pen, one pixel wide at any zoom.
        EXPECT_EQ(h.second.curve->pen().width(), h.first == 3 ? 2 : 0) << h.first;
        EXPECT_EQ(h.second.curve->zValue(), h.first == 3 ? 1 : 0) << h.first;
    }
    screenshot(dialog, "UtilizationDialogCurves");
}

TEST_F(DialogsTest, XSensSettingsStoreOnOkOnly) {
    UiSettings& s = UiSettings::instance();
    // One setting holds both the port and the switch: with streaming off the port is stored
    // negated, 9000 as -9000, and 0 stays 0. Offsets are stored as a thousand times the value
    // shown, so 0.25 becomes 250. The last case is cancelled and must leave 77 and 11 alone.
    const struct {
        bool streaming;
        int port;
        double x;
        bool ok;
        int storedPort;
        double storedX;
    } cases[] = {
        {false, 9000, 0.25, true, -9000, 250},
        {true, 9001, -1.5, true, 9001, -1500},
        {false, 0, 0, true, 0, 0},
        {true, 1234, 3, false, 77, 11},
    };
    for (const auto& c : cases) {
        // The settings are written anew for each case, so nothing stored by the previous one can
        // pass for a result. The positive port opens the dialog with streaming on, and 11 is shown
        // as 0.011.
        s.setInt("devices/xsensStreamingPort", 77);
        s.setReal("devices/xsensPositionOffsetX", 11);
        s.setReal("devices/xsensPositionOffsetZ", 22);
        s.setReal("devices/xsensRotationOffset", 0);
        XSensSettings dialog;
        EXPECT_TRUE(dialog.streaming->isChecked());
        EXPECT_EQ(dialog.port->value(), 77);
        EXPECT_DOUBLE_EQ(dialog.positionOffsetX->value(), 0.011);
        dialog.show();
        if (dialog.streaming->isChecked() != c.streaming) clickBox(dialog.streaming);
        dialog.port->setValue(c.port);
        dialog.positionOffsetX->setValue(c.x);
        dialog.rotationOffset->setValue(45);
        screenshot(dialog, "XSensSettings");
        QPushButton* button = dialog.buttonBox->button(c.ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), c.ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(s.getInt("devices/xsensStreamingPort"), c.storedPort) << c.port;
        EXPECT_DOUBLE_EQ(s.getReal("devices/xsensPositionOffsetX"), c.storedX) << c.x;
        // This offset is never touched, so on OK it must survive the way through the division and
        // the multiplication unchanged.
        EXPECT_DOUBLE_EQ(s.getReal("devices/xsensPositionOffsetZ"), 22);
        // Unlike the offsets, the rotation is stored as typed, without a factor.
        EXPECT_DOUBLE_EQ(s.getReal("devices/xsensRotationOffset"), c.ok ? 45 : 0);
    }
}

// The tooltip is built from the type, so that the test can tell that a field's description reached
// its editor: "tip 4" for a spin box.
std::shared_ptr<TrainingFieldInfo> field(int type, const std::string& options = "", const std::string& def = "",
                                         bool visible = true) {
    auto f = std::make_shared<TrainingFieldInfo>();
    f->inputType = type;
    f->options = options;
    f->defaultOption = def;
    f->tooltip = "tip " + std::to_string(type);
    f->visible = visible;
    return f;
}

// A field's caption carries the same key as its editor, so labels are skipped at first. The second
// pass finds read-only fields, whose editor is itself a label, by taking the label whose text is
// not the key. A test value must therefore differ from its key. Null means that the field has a
// caption at most.
QWidget* editorOf(TrainingActorDialog& d, const std::string& key) {
    for (QWidget* w : d.fields->findChildren<QWidget*>())
        if (w->property("key").toString().toStdString() == key && !qobject_cast<QLabel*>(w)) return w;
    for (QLabel* w : d.fields->findChildren<QLabel*>())
        if (w->property("key").toString().toStdString() == key && w->text().toStdString() != key) return w;
    return nullptr;
}

TEST_F(DialogsTest, TrainingActorDialogBuildsOneEditorPerInputTypeAndStoresEdits) {
    auto actor = std::make_shared<TrainingActor>(
        std::map<std::string, std::string>{{"a_label", "read only"}, {"b_line", "text"}, {"c_check", "1"},
                                           {"d_combo", "2"}, {"e_side", "Right"}, {"f_spin", "abc"},
                                           {"g_range", "15"}, {"h_button", "Go"}, {"i_odd", "x"},
                                           {"j_hidden", "secret"}, {"k_free", "v"}, {"id", "17"}},
        false);
    ASSERT_EQ(actor->id, 17);
    // The keys "k_free" and "id" are missing from this table on purpose: the dialog has to
    // describe them itself, as plain text lines of type 1.
    TrainingActorDialog::Descriptions table{{"a_label", field(0)},
                                            {"b_line", field(1)},
                                            {"c_check", field(2)},
                                            {"d_combo", field(3, "A/B/C/")},
                                            {"e_side", field(3, "Left/Right")},
                                            {"f_spin", field(4, "//3", "5")},
                                            {"g_range", field(4, "10/20")},
                                            {"h_button", field(5)},
                                            {"i_odd", field(9)},
                                            {"j_hidden", field(1, "", "", false)}};
    TrainingActorDialog dialog(actor, table);
    dialog.show();
    screenshot(dialog, "TrainingActorDialog");
    EXPECT_EQ(table.size(), 10u); // the caller's table stays as it was
    ASSERT_TRUE(dialog.descriptions.count("k_free"));
    EXPECT_EQ(dialog.descriptions["k_free"]->inputType, 1);
    EXPECT_EQ(dialog.descriptions["id"]->inputType, 1);

    auto* form = qobject_cast<QFormLayout*>(dialog.fields->layout());
    ASSERT_TRUE(form);
    // The actor has twelve keys and one is hidden. The unknown type 9 of "i_odd" still takes a
    // row, but without an editor.
    EXPECT_EQ(form->rowCount(), 11); // every key but the hidden one
    EXPECT_TRUE(qobject_cast<QLabel*>(editorOf(dialog, "a_label")));
    EXPECT_TRUE(qobject_cast<QLineEdit*>(editorOf(dialog, "b_line")));
    auto* check = qobject_cast<QCheckBox*>(editorOf(dialog, "c_check"));
    auto* combo = qobject_cast<VellimComboBox*>(editorOf(dialog, "d_combo"));
    auto* side = qobject_cast<VellimComboBox*>(editorOf(dialog, "e_side"));
    auto* spin = qobject_cast<VellimDoubleSpinBox*>(editorOf(dialog, "f_spin"));
    auto* range = qobject_cast<VellimDoubleSpinBox*>(editorOf(dialog, "g_range"));
    EXPECT_TRUE(qobject_cast<QPushButton*>(editorOf(dialog, "h_button")));
    EXPECT_EQ(editorOf(dialog, "i_odd"), nullptr);
    ASSERT_TRUE(check && combo && side && spin && range);

    // The stored value appears as the box's text and does not set its state: "1" still starts
    // unchecked.
    EXPECT_EQ(check->text(), "1");
    EXPECT_FALSE(check->isChecked());
    // The slash at the end of "A/B/C/" yields a fourth, empty entry. The value "2" is taken as an
    // index, while "Right" in the next box is found by its text.
    EXPECT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(side->currentText(), "Right");
    // The options read minimum, maximum and decimals. "//3" leaves the first two empty, so 0 and
    // 1000 apply. The value "abc" is no number, so the default of 5 is shown.
    EXPECT_EQ(spin->decimals(), 3);
    EXPECT_EQ(spin->minimum(), 0);
    EXPECT_EQ(spin->maximum(), 1000);
    EXPECT_EQ(spin->value(), 5);
    EXPECT_EQ(range->minimum(), 10);
    EXPECT_EQ(range->maximum(), 20);
    EXPECT_EQ(range->value(), 15);
    EXPECT_EQ(range->toolTip(), "tip 4");
    // The box shows 5 while the actor keeps "abc": filling the editors must not count as an edit,
    // or opening the form would alter the data.
    EXPECT_EQ(actor->values["f_spin"], "abc"); // building the form stores nothing

    clickBox(check);
    // The value was "1" before this click too, so it takes the second click, which stores "0", to
    // show that the box writes at all.
    EXPECT_EQ(actor->values["c_check"], "1");
    QTest::qWait(QApplication::doubleClickInterval() + 50); // a second click, not a double click
    clickBox(check);
    EXPECT_EQ(actor->values["c_check"], "0");
    side->setCurrentIndex(0);
    // A choice is stored as its index, not its text: "Left" becomes "0", although the field began
    // with the text "Right".
    EXPECT_EQ(actor->values["e_side"], "0");
    range->setValue(12);
    EXPECT_EQ(actor->values["g_range"], "12");
    auto* line = qobject_cast<QLineEdit*>(editorOf(dialog, "b_line"));
    QTest::keyClicks(line, "!");
    EXPECT_EQ(actor->values["b_line"], "text!");

    // The id follows every keystroke; text that is no number keeps the id.
    auto* id = qobject_cast<QLineEdit*>(editorOf(dialog, "id"));
    ASSERT_TRUE(id);
    id->selectAll();
    QTest::keyClicks(id, "42");
    EXPECT_EQ(actor->id, 42);
    EXPECT_EQ(actor->values["id"], "42");
    id->selectAll();
    // The selected 42 is replaced by letters, so no keystroke yields a number and the last good id
    // stays, both in the field and among the values. The 9 typed next makes "abc9", which is still
    // no number.
    QTest::keyClicks(id, "abc");
    EXPECT_EQ(actor->id, 42);
    EXPECT_EQ(actor->values["id"], "42");
    QTest::keyClicks(id, "9");
    EXPECT_EQ(actor->id, 42);

    QTest::mouseClick(dialog.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(actor->values["c_check"], "0"); // edits stay unless the caller restores them
}

TEST_F(DialogsTest, TrainingActorIdsFollowTheirText) {
    // The number is read from the start of the text: leading spaces are skipped and trailing
    // letters ignored, so "12ab" gives 12. 4000000000 needs more than 32 bits, and the twenty
    // digits of the last case exceed 64 bits and throw.
    const struct {
        const char* text;
        bool ok;
        int64_t id;
    } cases[] = {{"17", true, 17}, {"  -5", true, -5}, {"12ab", true, 12}, {"4000000000", true, 4000000000LL},
                 {"abc", false, 0}, {"99999999999999999999", false, 0}};
    for (const auto& c : cases) {
        TrainingActor a({{"name", "n"}}, false);
        const int64_t before = a.id;
        a.values["id"] = c.text;
        if (c.ok) {
            a.setId(0);
            EXPECT_EQ(a.id, c.id) << c.text;
            // The text is rewritten from the number, so "  -5" becomes "-5" and the two agree
            // again.
            EXPECT_EQ(a.values["id"], std::to_string(c.id));
        } else {
            EXPECT_ANY_THROW(a.setId(0)) << c.text;
            // A text that cannot be read throws before the id is changed.
            EXPECT_EQ(a.id, before);
        }
    }
    // Clearing empties the texts and also replaces the given id 3 by a new one above 1000000,
    // again with matching text.
    TrainingActor cleared({{"family", "F"}, {"id", "3"}, {"name", "N"}}, true);
    EXPECT_EQ(cleared.values["family"], "");
    EXPECT_EQ(cleared.values["name"], "");
    EXPECT_GT(cleared.id, 1000000);
    EXPECT_EQ(cleared.values["id"], std::to_string(cleared.id));
    // A dialog without an actor must still be constructible, and it reports Rejected without ever
    // being shown.
    TrainingActorDialog none(nullptr, {});
    EXPECT_EQ(none.result(), QDialog::Rejected);
}

} // namespace
