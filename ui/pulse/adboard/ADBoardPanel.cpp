/*
 * Builds the board's dialog and keeps its widgets and the board in step. A user's edit goes
 * through settingsChangedByUser, which writes the channel rows and the rate to the board, stores
 * what the board reads back and then refreshes the widgets from it. The start button toggles the
 * board and refreshes the widgets the same way. Each of these steps takes boardLock for itself and
 * lets it go before the next one starts. A standard exception from the board ends as a log
 * warning, so it does not travel on into Qt's event loop.
 */
#include "adboard/ADBoardPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "common/settings/UiSettings.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/devices/ADBoard.h"
#include "core/misc/Rational.h"
#include "core/misc/log.h"

namespace {

// Keeps a wrongly reporting driver from asking for thousands of rows.
constexpr int MAX_CHANNEL_ROWS = 64;

// A zero denominator gives 0 instead of a division by zero; 30000/1001 gives about 29.97.
double rateOf(ADBoard& board) {
    const Rational r = board.getFramerate();
    return r.den != 0 ? double(r.num) / double(r.den) : 0.0;
}

} // namespace

ADBoardPanel::ADBoardPanel(ADBoard* b, QWidget* parent) : QDialog(parent), board(b) {
    setObjectName("ADBoardPanel");
    setWindowTitle(tr("Analog Board"));
    auto* layout = new QVBoxLayout(this);
    description = new QLabel(this);
    description->setObjectName("description");
    description->setWordWrap(true);
    layout->addWidget(description);
    auto* grid = new QGridLayout();
    grid->addWidget(new QLabel(tr("Rate (Hz):"), this), 0, 0);
    rate = new VellimSpinBox(this);
    rate->setObjectName("rate");
    rate->setRange(1, 1000000);
    // The board is reprogrammed once the rate is entered, not at every digit.
    rate->setKeyboardTracking(false);
    grid->addWidget(rate, 0, 1);
    int rows = MIN_CHANNEL_ROWS;
    // A board with 2 channels still gets 4 rows, and one that reports 500 gets 64.
    if (board) rows = std::min(MAX_CHANNEL_ROWS, std::max(rows, board->getNumChannels()));
    for (int i = 0; i < rows; ++i) {
        auto* check = new QCheckBox(tr("Channel %1").arg(i + 1), this);
        // Object names count from 0 like the board's channel index, while the labels count from 1:
        // "channel0" is shown as "Channel 1".
        check->setObjectName(QString("channel%1").arg(i));
        auto* range = new QComboBox(this);
        range->setObjectName(QString("range%1").arg(i));
        range->addItem(tr("Default"));
        for (int r = 1; r < RANGE_ENTRIES; ++r) range->addItem(tr("Range %1").arg(r));
        grid->addWidget(check, i + 1, 0);
        grid->addWidget(range, i + 1, 1);
        channelEnabled.push_back(check);
        channelRange.push_back(range);
        // Connected only after the list is filled: the first addItem makes entry 0 current and
        // emits currentIndexChanged, which would otherwise write to the board from a half-built
        // dialog.
        connect(check, &QCheckBox::toggled, this, &ADBoardPanel::settingsChangedByUser);
        connect(range, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &ADBoardPanel::settingsChangedByUser);
    }
    layout->addLayout(grid);
    startStopButton = new QPushButton(tr("Start"), this);
    startStopButton->setObjectName("startStopButton");
    layout->addWidget(startStopButton);
    connect(startStopButton, &QPushButton::clicked, this, &ADBoardPanel::start);
    connect(rate, QOverload<int>::of(&QSpinBox::valueChanged), this, &ADBoardPanel::settingsChangedByUser);
    updateUIControls();
}

ADBoardPanel::~ADBoardPanel() = default;

void ADBoardPanel::test() {}

// Dereferences board, so callers must have tested it for null.
int ADBoardPanel::channelRows() {
    return std::min(board->getNumChannels(), int(channelEnabled.size()));
}

// The refresh also runs after a failed write, because channelSettingsChanged catches standard
// exceptions itself; the widgets then show how far the board got.
void ADBoardPanel::settingsChangedByUser() {
    channelSettingsChanged();
    // The widgets follow what the board took.
    updateUIControls();
}

void ADBoardPanel::updateUIControls() {
    if (!board) return;
    try {
        VellimMutexLocker lock(boardLock);
        description->setText(QString::fromStdString(board->getDescription()));
        const bool running = board->isRunning();
        startStopButton->setText(running ? tr("Stop") : tr("Start"));
        for (int i = 0; i < channelRows(); ++i) {
            QCheckBox* check = channelEnabled[size_t(i)];
            QComboBox* range = channelRange[size_t(i)];
            // Without the blockers, setChecked and setCurrentIndex would call
            // settingsChangedByUser from inside the refresh, which would write to the board and
            // ask for boardLock while it is held here.
            const QSignalBlocker blockCheck(check), blockRange(range);
            check->setEnabled(!running);
            const bool enabled = board->isChannelEnabled(i);
            range->setEnabled(enabled && !running);
            check->setChecked(enabled);
            // A disabled channel keeps the range last shown in its list; only its tool tip is
            // cleared.
            if (enabled) {
                range->setCurrentIndex(board->getRangeIndex(i));
                range->setToolTip(tr("Current Voltage Range: ") +
                                  QString::number(board->getVoltageRange(i), 'g', 6) + "mV");
            } else {
                range->setToolTip(QString());
            }
        }
        const QSignalBlocker blockRate(rate);
        rate->setValue(int(rateOf(*board)));
        rate->setEnabled(!running);
    } catch (const std::exception& e) {
        logWarning("analog board panel: %s", e.what());
    }
}

void ADBoardPanel::channelSettingsChanged() {
    if (!board) return;
    try {
        VellimMutexLocker lock(boardLock);
        UiSettings& settings = UiSettings::instance();
        const QString prefix = "adbSettings" + QString::fromStdString(board->deviceName());
        for (int i = 0; i < channelRows(); ++i) {
            const int chosen = channelRange[size_t(i)]->currentIndex();
            // Entry 0 ("Default") and -1 (nothing selected) both become index 8. If the board
            // accepts it, the following refresh shows an enabled channel at entry 8, not at
            // "Default".
            board->setRangeIndex(i, chosen > 0 ? chosen : DEFAULT_RANGE_INDEX);
            board->setChannelEnabled(i, channelEnabled[size_t(i)]->isChecked());
            const QString channel = prefix + QString("/channel%1/").arg(i);
            settings.writeValue(channel + "enabled", board->isChannelEnabled(i));
            settings.writeValue(channel + "rangeIndex", board->getRangeIndex(i));
        }
        board->setFramerate(makeRational(rate->value(), 1));
        settings.writeValue(prefix + "/rate", rateOf(*board));
    } catch (const std::exception& e) {
        logWarning("analog board panel: %s", e.what());
    }
}

void ADBoardPanel::start() {
    if (!board) return;
    try {
        {
            VellimMutexLocker lock(boardLock);
            if (board->isRunning()) board->stopBoard();
            else board->startBoard();
        }
        // This takes boardLock itself, hence the inner block that releases it first. If starting
        // or stopping throws, the refresh is skipped.
        updateUIControls();
    } catch (const std::exception& e) {
        logWarning("analog board panel: %s", e.what());
    }
}
