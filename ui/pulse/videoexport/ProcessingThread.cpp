/*
 * Keeps exceptions from escaping the thread and hands out progress as copies taken under one lock.
 */
#include "videoexport/ProcessingThread.h"

void ProcessingThread::run() {
    try {
        // InterruptionException derives from std::runtime_error, so its handler must stay ahead of
        // the std::exception one, or a deliberate stop would be reported as an error.
        process();
    } catch (const InterruptionException&) {
    } catch (const std::string& text) {
        emit exceptionOccured(QString::fromStdString(text));
    } catch (const std::exception& e) {
        emit exceptionOccured(QString::fromUtf8(e.what()));
    } catch (...) {
        emit exceptionOccured("Unhandled exception occured in progress dialog");
    }
}

double ProcessingThread::progress() {
    VellimMutexLocker lock(statusMutex);
    return progressValue;
}

std::string ProcessingThread::statusText() {
    VellimMutexLocker lock(statusMutex);
    return statusString;
}

void ProcessingThread::setStatus(const std::string& text, double fraction) {
    VellimMutexLocker lock(statusMutex);
    statusString = text;
    progressValue = fraction;
}
