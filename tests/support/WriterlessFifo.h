// A FIFO that nobody writes, put where a program expects one of its files.
// An ordinary open of it for reading waits until a writer comes, so a reader
// that forgot to refuse it hangs; `Release` plays that writer on a thread of
// its own once a bound has passed (it opens the FIFO for writing and closes it
// again, over and over, so that every reader waiting in its open wakes and
// reads an end of file). A test that finds a reader stuck so fails after the
// bound instead of hanging until the suite's timeout.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace orvanti_test {

// Puts a FIFO in the file's place (the file, when there is one, goes); false
// when it cannot.
inline bool replaceByFifo(const std::string& path) {
    ::unlink(path.c_str());
    return ::mkfifo(path.c_str(), 0644) == 0;
}

// Releases every reader of the FIFO at path that waits past `after` since
// arm(): from then on until disarm() or the object's end. released() tells a
// test that a reader had to be let go.
class FifoRelease {
public:
    explicit FifoRelease(std::chrono::milliseconds after) : after_(after) {}
    ~FifoRelease() { disarm(); }
    FifoRelease(const FifoRelease&) = delete;
    FifoRelease& operator=(const FifoRelease&) = delete;

    void arm(const std::string& path) {
        disarm();
        path_ = path;
        stop_ = false;
        released_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void disarm() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool released() const { return released_; }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, after_, [this] { return stop_; })) return;
        while (!stop_) {
            lock.unlock();
            // Succeeds only while a reader has it open (or waits in its open).
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                released_ = true;
                ::close(fd);
            }
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; });
        }
    }

    const std::chrono::milliseconds after_;
    std::string path_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = true;
    std::atomic<bool> released_{false};
};

} // namespace orvanti_test
