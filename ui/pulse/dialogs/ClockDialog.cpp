/*
 * Builds the clock dialog and keeps it current. The constructor creates the widgets, shows the
 * clock source in use and the stored measurement mode, and only then connects the slots, so that
 * showing them stores nothing. A one-second timer drives update(), which reads the clocks and the
 * live shot's cameras into the two trees, the chart and the status line. User edits flow the other
 * way: ticking a source or picking a mode changes the program-wide value and the settings.
 */
#include "dialogs/ClockDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <cinttypes>
#include <memory>

#include "app/Program.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/ChartWidget.h"
#include "core/camera/Device.h"
#include "core/misc/Clock.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"

namespace {

// Row k of clockTree stands for clock source k throughout, so this count bounds both the rows and
// the indices given to getTime().
constexpr int CLOCK_SOURCES = 4;
// Shared by the whole process, not held by one dialog: it outlives the window, and being atomic it
// can be read through measureSyncMode() from another thread without a lock. It starts with the
// same value as the default of the setting "measureSyncMode".
std::atomic<int> g_measureSyncMode{2};

QString timeText(int64_t t) {
    // The second modulo folds negative times into 0 to 999999: for t = -1 the remainder is -1, and
    // adding 1000000 gives 999999. A plain % would put a minus sign after the point.
    const int64_t micro = ((t % 1000000) + 1000000) % 1000000;
    return QString::fromStdString(formatString("%s.%" PRId64, formatLocalTime(t, true).c_str(), micro));
}

// The device name wins over the key. A null owner, or one that is not a Device, makes the cast
// yield null, and the key then decides: "default" for the default group, otherwise the key's
// address, which tells groups apart but means nothing beyond this run.
std::string clockName(const Clock& clock) {
    if (const auto* device = dynamic_cast<const Device*>(clock.owner)) return device->deviceName();
    return clock.key == defaultClockGroupKey() ? "default" : formatString("%p", clock.key);
}

} // namespace

const char* const ClockDialog::RED_STYLE = "QLabel {\ncolor: #be4948;\nfont-weight: bold;\n}";
const char* const ClockDialog::GREEN_STYLE = "QLabel {\ncolor: #49be48;\nfont-weight: bold;\n}";

const char* ClockDialog::syncModeText(int mode) {
    static const char* const texts[] = {"AutoSync", "Falling Edge", "Rising Edge", "Free Running", "Action Command"};
    return mode >= 0 && mode < 5 ? texts[mode] : "";
}

const char* ClockDialog::ptpStateText(int state) {
    // The index is the state number, so the order matters: update() counts 4 to 6 (PreMaster,
    // Master, Slave) as synchronised.
    static const char* const texts[] = {"Disabled", "Uncalibrated", "Initializing", "Listening", "PreMaster",
                                        "Master",   "Slave",        "Passive",      "Faulty",    "Unsupported"};
    return state >= 0 && state < 10 ? texts[state] : "";
}

int ClockDialog::measureSyncMode() { return g_measureSyncMode.load(); }

ClockDialog::ClockDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("ClockDialog");
    setWindowTitle("Clocks");
    resize(820, 640);
    auto* layout = new QVBoxLayout(this);
    clockTree = new QTreeWidget(this);
    clockTree->setObjectName("clockTree");
    clockTree->setHeaderLabels({"Clock", "Time", "Seconds"});
    for (int k = 0; k < CLOCK_SOURCES; ++k) {
        auto* item = new QTreeWidgetItem(clockTree, QStringList{clockSourceName(k)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    clockTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    clockTree->setMinimumHeight(110);
    layout->addWidget(clockTree, 1);
    startTimeLabel = new QLabel(this);
    startTimeLabel->setObjectName("startTimeLabel");
    layout->addWidget(startTimeLabel);
    auto* syncRow = new QFormLayout();
    syncMode = new QComboBox(this);
    syncMode->setObjectName("syncMode");
    syncMode->addItems({"Off", "Offsets", "Offsets and Drift"});
    syncRow->addRow("Measure Synchronisation:", syncMode);
    layout->addLayout(syncRow);
    cameraTree = new QTreeWidget(this);
    cameraTree->setObjectName("cameraTree");
    cameraTree->setHeaderLabels({"Camera", "Clock", "PTP State", "Sync Mode", "First Reference", "Second Reference"});
    cameraTree->setMinimumHeight(140);
    layout->addWidget(cameraTree, 2);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    layout->addWidget(statusLabel);
    auto* warning = new QLabel("Several clock groups: some cameras do not share a master clock.", this);
    warning->setObjectName("warningWidget");
    warning->setStyleSheet(RED_STYLE);
    warningWidget = warning;
    layout->addWidget(warningWidget);
    chart = new ChartWidget(this);
    chart->setObjectName("chart");
    chart->setMinimumHeight(140);
    chart->interactive = false;
    chart->settings.title = "Clock offsets";
    chart->settings.footer = "Sample";
    chart->settings.showCursor = false;
    layout->addWidget(chart, 1);

    UiSettings& settings = UiSettings::instance();
    settings.defineInt("devices/clock", 0);
    settings.defineInt("measureSyncMode", 2);
    // The tick comes from the source in use, not from the stored "devices/clock"; an index outside
    // the rows leaves all of them unticked.
    const int master = getClockSource();
    if (master >= 0 && master < CLOCK_SOURCES) clockTree->topLevelItem(master)->setCheckState(0, Qt::Checked);
    {
        const QSignalBlocker block(syncMode);
        // Clamped to the three entries: a stored 7 selects 2, a stored -1 selects 0.
        syncMode->setCurrentIndex(std::max(0, std::min(2, int(settings.getInt("measureSyncMode")))));
    }
    connect(clockTree, &QTreeWidget::itemChanged, this, &ClockDialog::masterClockChanged);
    connect(syncMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ClockDialog::syncModeChanged);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &ClockDialog::update);
    timer->start(1000);
    // Fills the dialog now instead of after the first second. This class's update() hides
    // QWidget::update(), so the call refreshes the contents rather than just scheduling a repaint.
    update();
}

ClockDialog::~ClockDialog() = default;

void ClockDialog::syncModeChanged(int mode) {
    UiSettings::instance().setInt("measureSyncMode", mode);
    g_measureSyncMode.store(mode);
}

// Keeps the check boxes exclusive, like radio buttons. itemChanged also reports changes in other
// columns, hence the column test.
void ClockDialog::masterClockChanged(QTreeWidgetItem* item, int column) {
    try {
        if (!item || column != 0) return;
        const int index = clockTree->indexOfTopLevelItem(item);
        if (index < 0) return;
        // Setting check states below would emit itemChanged again and re-enter this slot.
        const QSignalBlocker block(clockTree);
        if (item->checkState(0) == Qt::Checked) {
            setClockSource(index);
            UiSettings::instance().setInt("devices/clock", index);
            for (int k = 0; k < clockTree->topLevelItemCount(); ++k)
                if (k != index) clockTree->topLevelItem(k)->setCheckState(0, Qt::Unchecked);
        } else {
            // Unticking the current source is undone by ticking it again; it can only be replaced
            // by ticking another one.
            const int current = getClockSource();
            if (current >= 0 && current < clockTree->topLevelItemCount())
                clockTree->topLevelItem(current)->setCheckState(0, Qt::Checked);
        }
    } catch (const std::exception& e) {
        logWarning("ClockDialog: %s", e.what());
    }
}

void ClockDialog::update() {
    try {
        {
            const QSignalBlocker block(clockTree);
            for (int k = 0; k < CLOCK_SOURCES; ++k) {
                const int64_t t = getTime(k);
                QTreeWidgetItem* item = clockTree->topLevelItem(k);
                item->setText(1, timeText(t));
                item->setText(2, QString::fromStdString(formatString("%.6f", double(t) * 1e-6)));
            }
        }
        startTimeLabel->setText(QString::fromStdString(
            formatString("Start time: %.6f ", double(programStartTime) * 1e-6)) + timeText(programStartTime));

        Shot* live = Shot::getLiveShot();
        const std::vector<VideoLoader*> cameras = live ? live->cameras : std::vector<VideoLoader*>();
        bool unsynchronised = false;
        const int groups = clockMasterCount();
        warningWidget->setVisible(groups > 1);
        // Without a live shot or cameras the clock times and the warning are already current; the
        // camera rows, the chart and the status line keep their last contents.
        if (cameras.empty()) return;
        if (!camerasItem) {
            camerasItem = new QTreeWidgetItem(cameraTree, QStringList{"Cameras"});
            camerasItem->setExpanded(true);
        }
        for (size_t i = 0; i < cameras.size(); ++i) {
            VideoLoader* camera = cameras[i];
            if (!camera) continue;
            const int state = camera->getClockState();
            if (state < 4 || state > 6) unsynchronised = true;
            // Rows follow the camera index and are created on demand. A null camera at index 0
            // still gets its row once camera 1 is reached, so later rows do not shift.
            while (camerasItem->childCount() <= int(i))
                new QTreeWidgetItem(camerasItem, QStringList{QString("Camera %1").arg(camerasItem->childCount() + 1)});
            QTreeWidgetItem* row = camerasItem->child(int(i));
            // One copy per update: the manager may re-point the camera meanwhile.
            const std::shared_ptr<Clock> clock = camera->getClock();
            if (clock) {
                std::string name = clockName(*clock);
                if (clock->owner == camera) name += " (owner)";
                row->setText(1, QString::fromStdString(name));
                std::vector<int64_t> samples;
                {
                    // The samples are copied under the clock's mutex, so the chart work below runs
                    // without holding it.
                    VellimMutexLocker lock(clock->mutex);
                    row->setText(4, QString::number(qlonglong(clock->firstReferenceTime)));
                    row->setText(5, QString::number(qlonglong(clock->secondReferenceTime)));
                    samples = clock->entries;
                }
                // The differences between successive samples, one curve per clock.
                const auto known = curveIds.find(clock->key);
                // Two samples are the least that give a difference: 100, 130, 170 yield the curve
                // 30, 40.
                if (samples.size() > 1) {
                    std::vector<float> differences;
                    differences.reserve(samples.size() - 1);
                    for (size_t j = 1; j < samples.size(); ++j) differences.push_back(float(samples[j] - samples[j - 1]));
                    // No entry is erased from curveIds here, so its size is a free id: the first
                    // clock gets 0, the next 1. Cameras sharing a clock share its key and
                    // therefore one curve.
                    const int id = known != curveIds.end() ? known->second : int(curveIds.size());
                    curveIds[clock->key] = id;
                    chart->addCurve(id, differences, clockName(*clock), {0.5f, 0.5f, 0.5f}, 1.0f);
                } else if (known != curveIds.end()) {
                    // The id stays reserved for this clock, and its curve returns under the same
                    // id when samples do.
                    chart->removeCurve(known->second);
                }
            } else {
                row->setText(1, QString());
            }
            row->setText(2, ptpStateText(state));
            // Recorded and simulated cameras report no trigger mode: AutoSync.
            row->setText(3, syncModeText(0));
        }
        chart->update();
        // A camera's own state is reported before split groups; when both apply, only the first
        // message shows.
        if (unsynchronised) {
            statusLabel->setText("Some cameras are unsynchronized.");
            statusLabel->setStyleSheet(RED_STYLE);
        } else if (groups > 1) {
            statusLabel->setText("Some cameras cannot communicate with each other. They are unsynchronized.");
            statusLabel->setStyleSheet(RED_STYLE);
        } else {
            // No device of this build reports a lost synchronisation with the PC.
            statusLabel->setText("The system is fully synchronized.");
            statusLabel->setStyleSheet(GREEN_STYLE);
        }
    } catch (const std::exception& e) {
        logWarning("ClockDialog: %s", e.what());
    }
}
