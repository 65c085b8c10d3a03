/*
 * Shows the GPU and CUDA state in coloured labels and refreshes them once a second. The
 * constructor builds the widgets and runs update() once, so the labels are filled before the
 * timer's first tick; update() then asks the device manager anew each time.
 */
#include "dialogs/GpuStateDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/image/ComputeDevices.h"
#include "core/misc/log.h"

const char* const GpuStateDialog::GOOD_STYLE = "QLabel { color: #49be48; font-weight: bold; }";
const char* const GpuStateDialog::BAD_STYLE = "QLabel { color: #be4948; font-weight: bold; }";

GpuStateDialog::GpuStateDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("GpuStateDialog");
    setWindowTitle("GPU State");
    auto* layout = new QVBoxLayout(this);
    deviceLabel = new QLabel(this);
    deviceLabel->setObjectName("deviceLabel");
    cudaLabel = new QLabel(this);
    cudaLabel->setObjectName("cudaLabel");
    aiLabel = new QLabel(this);
    aiLabel->setObjectName("aiLabel");
    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role in a QDialogButtonBox, so a click arrives as rejected().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QWidget* w : std::initializer_list<QWidget*>{deviceLabel, cudaLabel, aiLabel, progressBar, buttons})
        layout->addWidget(w);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &GpuStateDialog::update);
    timer->start(1000);
    update();
}

void GpuStateDialog::update() {
    try {
        ComputeDeviceManager& manager = ComputeDeviceManager::instance();
        if (manager.gpuAvailable()) {
            QString names;
            // One device name per line, each ending in a newline.
            for (const int32_t index : manager.usableDevices())
                names += QString::fromStdString(manager.deviceName(index)) + "\n";
            deviceLabel->setText(names);
            deviceLabel->setStyleSheet(GOOD_STYLE);
        } else {
            deviceLabel->setText("No compatible GPUs were detected.");
            deviceLabel->setStyleSheet(BAD_STYLE);
        }
        std::string cudaText;
        // The return value picks the colour: true shows the text in the good style, false in the
        // bad one.
        const bool cuda = ComputeDeviceManager::noCudaMessage(cudaText);
        cudaLabel->setText(QString::fromStdString(cudaText));
        cudaLabel->setStyleSheet(cuda ? GOOD_STYLE : BAD_STYLE);
        aiLabel->setText("AI is disabled.");
        aiLabel->setStyleSheet(BAD_STYLE);
        // Minimum and maximum both at 0 would show as a busy indicator, but the bar is hidden
        // below.
        progressBar->setMaximum(0);
        progressBar->setValue(0);
        progressBar->hide();
    } catch (const std::exception& e) {
        // Keeps an exception from leaving the slot into Qt's event loop, which does not support
        // that.
        logWarning("GpuStateDialog: %s", e.what());
    }
}
