#pragma once
// The base of long tasks that a progress dialog watches. A task either runs
// inline on the calling thread (process(), which lets the application process
// its events now and then) or as a thread of its own (start(), whose run()
// turns every exception into exceptionOccured). The status line and progress
// fraction are written and read under statusMutex, so a reader on another
// thread always sees a consistent pair.
#include <QThread>

#include <stdexcept>
#include <string>

#include "core/misc/VellimMutex.h"

class ProcessingThread : public QThread {
    Q_OBJECT
public:
    // Thrown by a task to stop without reporting an error.
    class InterruptionException : public std::runtime_error {
    public:
        InterruptionException() : std::runtime_error("interrupted") {}
    };

    explicit ProcessingThread(QObject* parent = nullptr) : QThread(parent) {}
    ~ProcessingThread() override = default;

    void run() override;
    // The fraction done (0 to 1) and a copy of the status line.
    virtual double progress();
    virtual std::string statusText();
    double getProgress() { return progress(); }
    std::string getStatusText() { return statusText(); }
    // The work itself, on the calling thread.
    virtual void process() = 0;

public slots:
    virtual void canceled() = 0;

signals:
    void exceptionOccured(QString message);

protected:
    void setStatus(const std::string& text, double fraction);

    VellimMutex statusMutex;
    std::string statusString;
    double progressValue = 0;
};
