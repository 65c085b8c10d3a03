#pragma once
// A small modal dialog over a long task: a status line, a progress bar in
// whole percent and a Cancel button. runTask calls the task's work on the
// calling thread; the bar and the button react while the work processes
// pending events.
#include <QDialog>
#include <QTimer>

class ProcessingThread;
class QDialogButtonBox;
class QLabel;
class QProgressBar;

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    ProgressDialog(const char* title, QWidget* parent);
    ~ProgressDialog() override;

    // Shows the dialog, runs the task's work and returns when it returns; an
    // exception of the work passes on to the caller.
    void runTask(ProcessingThread* task);

    // The bar's value for a progress fraction: whole percent, halves up.
    static int percentOf(double progress);

    QLabel* label_status = nullptr;
    QProgressBar* progressBar = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public slots:
    void timer_timeout();
    void exceptionOccured(QString message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();

    QTimer* timer = nullptr;
    ProcessingThread* task = nullptr;
};
