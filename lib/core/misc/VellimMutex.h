#pragma once
// Locks, counting semaphores and the process-wide registry of named values.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Non-recursive lock with an exclusive and a shared mode.
class VellimMutex {
public:
    VellimMutex() = default;
    VellimMutex(const VellimMutex&) = delete;
    VellimMutex& operator=(const VellimMutex&) = delete;

    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool tryLock() { return m_.try_lock(); }
    void lockShared() { m_.lock_shared(); }
    void unlockShared() { m_.unlock_shared(); }

    // Standard lockable names, so std::unique_lock / std::shared_lock work too.
    bool try_lock() { return m_.try_lock(); }
    void lock_shared() { m_.lock_shared(); }
    void unlock_shared() { m_.unlock_shared(); }

private:
    std::shared_mutex m_;
};

// Scoped exclusive lock; release() unlocks early and the destructor then does nothing.
class VellimMutexLocker {
public:
    explicit VellimMutexLocker(VellimMutex* mutex) : mutex_(mutex) { mutex_->lock(); }
    explicit VellimMutexLocker(VellimMutex& mutex) : VellimMutexLocker(&mutex) {}
    ~VellimMutexLocker() {
        if (!released_) mutex_->unlock();
    }
    void release() {
        if (!released_) {
            released_ = true;
            mutex_->unlock();
        }
    }
    VellimMutexLocker(const VellimMutexLocker&) = delete;
    VellimMutexLocker& operator=(const VellimMutexLocker&) = delete;

private:
    VellimMutex* mutex_;
    bool released_ = false;
};

// Counting semaphore with an untimed and a timed wait.
class VellimSemaphore {
public:
    explicit VellimSemaphore(int initialCount = 0) : count_(initialCount) {}
    void signal();
    void wait();
    // Waits up to timeout seconds for a count; false when the time runs out.
    // Every wake-up that finds no count starts a new full time-out.
    bool waitForEvent(double timeoutSeconds);
    int count() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    int count_;
};

// Process-wide registry of named values of four kinds. Change callbacks run on the
// thread that changed the value, while the lock of that value kind is held: a
// callback must not set or read a value of the same kind.
class NamedFlags {
public:
    static NamedFlags& instance();

    void declareInt(const std::string& name, int value);
    void declareReal(const std::string& name, double value);
    void declareBool(const std::string& name, bool value);
    void declareString(const std::string& name, const std::string& value);

    void setInt(const std::string& name, int value);
    void setReal(const std::string& name, double value);
    void setBool(const std::string& name, bool value);
    void setString(const std::string& name, const std::string& value);

    // A missing name throws std::out_of_range.
    int getInt(const std::string& name);
    double getReal(const std::string& name);
    bool getBool(const std::string& name);
    std::string getString(const std::string& name);

    void addIntCallback(const std::string& name, std::function<void(int)> cb);
    void addRealCallback(const std::string& name, std::function<void(double)> cb);
    void addBoolCallback(const std::string& name, std::function<void(bool)> cb);
    void addStringCallback(const std::string& name, std::function<void(const std::string&)> cb);

    // Declares the names the program publishes at start-up with their initial values.
    // highQualityDebayer is the stored setting of the same name.
    void declareStandardNames(bool highQualityDebayer);

    NamedFlags() = default;

private:
    template <class T> struct Entry {
        T value{};
        std::vector<std::function<void(const T&)>> callbacks;
    };
    template <class T> struct Kind {
        VellimMutex mutex;
        std::unordered_map<std::string, Entry<T>> map;
    };
    template <class T> static void declare(Kind<T>& k, const std::string& name, const T& value);
    template <class T> static void set(Kind<T>& k, const std::string& name, const T& value);
    template <class T> static T get(Kind<T>& k, const std::string& name);
    template <class T> static void addCallback(Kind<T>& k, const std::string& name, std::function<void(const T&)> cb);

    Kind<int> ints_;
    Kind<double> reals_;
    Kind<bool> bools_;
    Kind<std::string> strings_;
};
