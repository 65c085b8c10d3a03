// The process-wide export driver and the folders being exported into.
#include "common/shot/ExportJobs.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "common/shot/Shot.h"

namespace {

// Folders being exported into. Never destroyed: detached export threads may
// still use it while the program exits.
class BusyFolders {
public:
    static BusyFolders& instance() {
        static BusyFolders* folders = new BusyFolders();
        return *folders;
    }
    // Waits until no claim holds key, then enters it. The mutex is held from the increment on and
    // given up only while the wait blocks, so waiting() sees blocked claims and not those that
    // pass straight through.
    void claim(const std::string& key) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        freed_.wait(lock, [&] { return busy_.count(key) == 0; });
        --waiting_;
        busy_.insert(key);
    }
    int waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }
    // All folders share one condition variable, so every waiter is woken: a single wake-up could
    // go to a claim for another folder, which would sleep again while the right one never hears of
    // it.
    void release(const std::string& key) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_.erase(key);
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::set<std::string> busy_;
    int waiting_ = 0;
};

// The same folder written in different ways gives one key.
std::string folderKey(const std::string& folder) {
    // An empty folder means the current directory. canonicalFilePath() resolves links but is empty
    // for a path that does not exist; the fallback then only tidies the text, so "/a/x/../b" gives
    // "/a/b".
    const QFileInfo info(QString::fromStdString(folder.empty() ? std::string(".") : folder));
    const QString canonical = info.canonicalFilePath();
    return (canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical).toStdString();
}

} // namespace

ExportDriver& exportDriver() {
    static ExportDriver driver = [](Shot& shot, bool withActors, const std::string& directory,
                                    const std::string& prefix) {
        return shot.exportData(withActors, directory, prefix);
    };
    return driver;
}

// The key is worked out once and kept, so the destructor releases exactly what was claimed even if
// the folder has been created, moved or relinked meanwhile.
FolderClaim::FolderClaim(const std::string& folder) : key_(folderKey(folder)) { BusyFolders::instance().claim(key_); }

FolderClaim::~FolderClaim() { BusyFolders::instance().release(key_); }

int exportsWaitingForFolder() { return BusyFolders::instance().waiting(); }

namespace {

struct RunningJobs {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
    static RunningJobs& instance() {
        static RunningJobs* jobs = new RunningJobs(); // outlives every export thread
        return *jobs;
    }
};

} // namespace

void exportJobStarted() {
    RunningJobs& jobs = RunningJobs::instance();
    std::lock_guard<std::mutex> lock(jobs.mutex);
    ++jobs.count;
}

void exportJobEnded() {
    RunningJobs& jobs = RunningJobs::instance();
    {
        std::lock_guard<std::mutex> lock(jobs.mutex);
        // An end without a start leaves the count at 0; a negative count would never meet the
        // wait's test for 0.
        if (jobs.count > 0) --jobs.count;
    }
    jobs.ended.notify_all();
}

// The mutex is free while this waits, so ending jobs can count down. With zero or negative seconds
// it looks at the count once and returns it.
int waitForExportJobs(double seconds) {
    RunningJobs& jobs = RunningJobs::instance();
    std::unique_lock<std::mutex> lock(jobs.mutex);
    jobs.ended.wait_for(lock, std::chrono::duration<double>(seconds > 0 ? seconds : 0), [&] { return jobs.count == 0; });
    return jobs.count;
}
