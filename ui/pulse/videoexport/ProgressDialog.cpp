/*
 * Shows a task's progress by polling it from a timer instead of having the task push updates. The
 * work runs inside runTask on the calling thread, so timer ticks and Cancel clicks arrive only
 * when the work lets events through. Every way of dismissing the dialog ends in reject(), whose
 * rejected signal runTask has tied to the task's canceled().
 */
#include "videoexport/ProgressDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

#include "core/misc/log.h"
#include "videoexport/ProcessingThread.h"

ProgressDialog::ProgressDialog(const char* title, QWidget* parent) : QDialog(parent), timer(new QTimer()) {
    setupUi();
    setWindowTitle(QString::fromLatin1(title ? title : ""));
    connect(timer, &QTimer::timeout, this, &ProgressDialog::timer_timeout);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ProgressDialog::~ProgressDialog() {
    // The timer has no parent, so it is deleted here; this also stops it when an exception left
    // runTask early.
    timer->stop();
    delete timer;
}

void ProgressDialog::setupUi() {
    setObjectName("ProgressDialog");
    resize(361, 70);
    setModal(true);
    setWindowTitle(tr("Image File Creation Progress"));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    // The layout keeps the dialog at its size hint, so it grows and shrinks with the status text.
    verticalLayout->setSizeConstraint(QLayout::SetFixedSize);
    label_status = new QLabel(this);
    label_status->setObjectName("label_status");
    verticalLayout->addWidget(label_status);
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(6);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    progressBar->setMinimumWidth(250);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setToolTip(tr("How far the task progressed"));
    horizontalLayout->addWidget(progressBar);
    buttonBox = new QDialogButtonBox(this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel);
    buttonBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttonBox->setToolTip(tr("Cancel task"));
    horizontalLayout->addWidget(buttonBox);
    verticalLayout->addLayout(horizontalLayout);
}

int ProgressDialog::percentOf(double progress) {
    // NaN and infinity have no int value, so they show as 0. Otherwise 0.125 gives floor(12.5 +
    // 0.5) = 13, and 1.2 gives 120, clamped to 100.
    if (!std::isfinite(progress)) return 0;
    const double p = std::floor(progress * 100 + 0.5);
    return int(std::max(0.0, std::min(100.0, p)));
}

void ProgressDialog::runTask(ProcessingThread* t) {
    task = t;
    if (!task) return;
    // QThread emits finished only for a started thread; the inline process() call below does not,
    // so its return does not accept the dialog.
    connect(task, &QThread::finished, this, &QDialog::accept);
    connect(task, &ProcessingThread::exceptionOccured, this, &ProgressDialog::exceptionOccured);
    connect(this, &QDialog::rejected, task, &ProcessingThread::canceled);
    timer->start(200);
    setModal(true);
    show();
    task->process();
    timer->stop();
}

void ProgressDialog::timer_timeout() {
    try {
        if (!task) return;
        progressBar->setValue(percentOf(task->getProgress()));
        label_status->setText(QString::fromLatin1(task->getStatusText().c_str()));
    } catch (const std::exception& e) {
        logWarning("ProgressDialog: %s", e.what());
    }
}

void ProgressDialog::exceptionOccured(QString message) {
    QMessageBox box(QMessageBox::Warning, tr("Error occured"), message, QMessageBox::Ok, this);
    box.exec();
    reject();
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    // This branch applies to a started thread only: canceled() must come before wait(), which
    // blocks until run() returns. For inline work isRunning() is false, and the base closeEvent
    // rejects a visible dialog, which cancels the task.
    if (task && task->isRunning()) {
        timer->stop();
        task->canceled();
        task->wait();
    }
    QDialog::closeEvent(event);
}
