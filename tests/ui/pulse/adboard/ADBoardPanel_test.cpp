// The analog board dialog over a board double: what the board takes is what
// is stored, the first range entry selects range 8, and a running board locks
// its settings and shows its ranges.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <array>

#include "adboard/ADBoardPanel.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/devices/ADBoard.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

namespace {

// Four channels; channel 3 is broken and never enables; rates above 50 kHz
// are refused. Range index r spans 10 V / 2^(r/2) or so: any table will do.
class BoardDouble : public ADBoard {
public:
    // The name becomes part of the settings keys the tests read, as in
    // adbSettingsBench7/channel1/enabled, and 1000/1 is the rate the panel must show first.
    BoardDouble() : ADBoard(0, "Bench7", 0xadb7, Rational{1000, 1}) {}
    std::string getDescription() override { return "Bench board, 4 channels, 16 bit"; }
    bool isRunning() override { return running; }
    bool startBoard() override { return running = true; }
    bool stopBoard() override {
        running = false;
        return true;
    }
    bool setFramerate(Rational r) override {
        // The zero check comes first so that the division is never by zero. A refusal returns
        // before the base class is called, so the old rate stays: 50000/1 passes, 60000/1 does
        // not.
        if (r.den == 0 || r.num / r.den > 50000) return false;
        return ADBoard::setFramerate(r);
    }
    int getNumChannels() override { return 4; }
    bool isChannelEnabled(int c) override { return enabled[size_t(c)]; }
    // A request to enable channel 3 is dropped without an error, so a caller learns of it only by
    // asking isChannelEnabled afterwards.
    void setChannelEnabled(int c, bool e) override { enabled[size_t(c)] = e && c != 3; }
    int getRangeIndex(int c) override { return range[size_t(c)]; }
    void setRangeIndex(int c, int r) override { range[size_t(c)] = r; }
    // In millivolts. The index is halved as an integer, so neighbours such as 2 and 3 share a
    // range: 10000 / 2 * 1.5 = 7500.
    double getVoltageRange(int c) override { return 10000.0 / double(1 << (range[size_t(c)] / 2)) * 1.5; }
    bool running = false;
    std::array<bool, 4> enabled{{false, false, false, false}};
    std::array<int, 4> range{{8, 8, 8, 8}};
};

// The board is declared before the panel that holds its address, so it is built first and
// destroyed last.
struct BoardDialog : preview_test::AppFirst {
    BoardDouble board;
    ADBoardPanel panel{&board};
    BoardDialog() {
        panel.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }
    bool storedEnabled(int c) {
        return UiSettings::instance().getBoolValue(QString("adbSettingsBench7/channel%1/enabled").arg(c));
    }
    int storedRange(int c) {
        return UiSettings::instance().getValue(QString("adbSettingsBench7/channel%1/rangeIndex").arg(c));
    }
};

// Selecting everything first makes the typed text replace the old value, and Return commits it. A
// failed ASSERT leaves only this helper, not the test that called it.
void typeInto(QAbstractSpinBox* box, const QString& text) {
    QLineEdit* edit = box->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

TEST(ADBoardPanel, StoresWhatTheBoardTookAndTheFirstRangeMeansEight) {
    BoardDialog d;
    EXPECT_EQ(d.panel.description->text(), "Bench board, 4 channels, 16 bit");
    EXPECT_EQ(d.panel.rate->value(), 1000);
    EXPECT_FALSE(d.panel.channelRange[1]->isEnabled()) << "a channel that is off has no range to choose";

    QTest::mouseClick(d.panel.channelEnabled[1], Qt::LeftButton);
    EXPECT_TRUE(d.board.enabled[1]);
    EXPECT_TRUE(d.storedEnabled(1));
    ASSERT_TRUE(d.panel.channelRange[1]->isEnabled());
    // Each entry differs from the one before, because setCurrentIndex signals no change for the
    // entry already current. Entry 0 follows 3, so the 8 it gives must come from the choice and
    // not from the board's initial 8.
    const struct {
        int entry, rangeIndex;
    } ranges[] = {{3, 3}, {0, 8}, {15, 15}, {1, 1}};
    for (const auto& r : ranges) {
        d.panel.channelRange[1]->setCurrentIndex(r.entry);
        EXPECT_EQ(d.board.range[1], r.rangeIndex) << "entry " << r.entry;
        EXPECT_EQ(d.storedRange(1), r.rangeIndex) << "entry " << r.entry;
    }
    EXPECT_EQ(d.board.range[0], 8) << "an unchosen channel gets the default range";
    EXPECT_EQ(d.storedRange(0), 8);
    EXPECT_FALSE(d.storedEnabled(0));

    // The broken channel: the box was ticked, the board said no, and so does the store.
    QTest::mouseClick(d.panel.channelEnabled[3], Qt::LeftButton);
    EXPECT_FALSE(d.storedEnabled(3));
    EXPECT_FALSE(d.panel.channelEnabled[3]->isChecked()) << "the box follows the board";

    typeInto(d.panel.rate, "2000");
    EXPECT_EQ(d.board.getFramerate(), (Rational{2000, 1}));
    EXPECT_EQ(UiSettings::instance().getReal(QString("adbSettingsBench7/rate")), 2000.0);
    // 60000 is over the double's limit of 50000, so the board stays at 2000, and both the store
    // and the spin box must go back to that.
    typeInto(d.panel.rate, "60000");
    EXPECT_EQ(UiSettings::instance().getReal(QString("adbSettingsBench7/rate")), 2000.0)
        << "a refused rate stores the rate the board kept";
    EXPECT_EQ(d.panel.rate->value(), 2000);
}

TEST(ADBoardPanel, ARunningBoardLocksItsSettingsAndShowsItsRanges) {
    BoardDialog d;
    // These fields are set behind the panel's back, so updateUIControls has to run before the
    // widgets can show them.
    d.board.enabled = {{true, false, true, false}};
    d.board.range = {{8, 8, 2, 8}};
    d.panel.updateUIControls();
    EXPECT_EQ(d.panel.startStopButton->text(), "Start");
    EXPECT_EQ(d.panel.channelRange[2]->currentIndex(), 2);
    EXPECT_EQ(d.panel.channelRange[2]->toolTip(), "Current Voltage Range: 7500mV");

    QTest::mouseClick(d.panel.startStopButton, Qt::LeftButton);
    EXPECT_TRUE(d.board.running);
    EXPECT_EQ(d.panel.startStopButton->text(), "Stop");
    EXPECT_FALSE(d.panel.rate->isEnabled());
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(d.panel.channelEnabled[size_t(c)]->isEnabled());
        EXPECT_FALSE(d.panel.channelRange[size_t(c)]->isEnabled());
        // Locking must not disturb the ticks: channels 0 and 2 stay checked, 1 and 3 unchecked.
        EXPECT_EQ(d.panel.channelEnabled[size_t(c)]->isChecked(), d.board.enabled[size_t(c)]);
    }
    // Index 8 gives 10000 / 16 * 1.5 = 937.5, while channel 1 has the same index but is off and so
    // shows no range.
    EXPECT_EQ(d.panel.channelRange[0]->toolTip(), "Current Voltage Range: 937.5mV");
    EXPECT_EQ(d.panel.channelRange[1]->toolTip(), "");
    mw_test::saveScreenshot(&d.panel, "adboard_panel_running");

    QTest::mouseClick(d.panel.startStopButton, Qt::LeftButton);
    EXPECT_FALSE(d.board.running);
    EXPECT_EQ(d.panel.startStopButton->text(), "Start");
    EXPECT_TRUE(d.panel.rate->isEnabled());
    EXPECT_TRUE(d.panel.channelRange[0]->isEnabled());
    // Stopping gives a range box back only to channels that are enabled, so channel 1 stays
    // locked.
    EXPECT_FALSE(d.panel.channelRange[1]->isEnabled());
}

} // namespace
