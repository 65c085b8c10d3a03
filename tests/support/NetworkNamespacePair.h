// Two network namespaces of a test's own, joined by a veth pair: the calling
// thread moves into the first ("here", with its end "orv0" and a loopback
// that is up) and a second holds the other end "orv1" ("there"), where a
// client thread can go. Processes the calling thread starts afterwards (the
// program under test, `ip`) are born in "here"; other threads of the process
// keep their namespace. Both namespaces have no name in /run/netns and are
// held only by this object's descriptors and the threads and processes inside
// them: they and their interfaces vanish when it is destroyed, whatever the
// test did, and nothing is left behind by a test that crashed.
//
// Needs root (CAP_SYS_ADMIN) and `ip` (iproute2); `open` says why when it
// cannot make them, for the test to skip visibly.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace orvanti_test {

class NetworkNamespacePair {
public:
    NetworkNamespacePair() = default;
    NetworkNamespacePair(const NetworkNamespacePair&) = delete;
    NetworkNamespacePair& operator=(const NetworkNamespacePair&) = delete;
    ~NetworkNamespacePair() { close(); }

    // False with the reason in `why` when the namespaces or the pair cannot be made.
    bool open(std::string& why) {
        if (::geteuid() != 0) {
            why = "making network namespaces needs root";
            return false;
        }
        if (std::system("ip -V >/dev/null 2>&1") != 0) {
            why = "`ip` (iproute2) is not installed";
            return false;
        }
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0) {
            why = std::string("cannot open this thread's network namespace: ") + std::strerror(errno);
            return false;
        }
        // The second namespace is made by a thread of its own, which leaves it
        // held by a descriptor only.
        int thereError = 0;
        std::thread maker([&] {
            if (::unshare(CLONE_NEWNET) != 0) {
                thereError = errno;
                return;
            }
            there_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            if (there_ < 0) thereError = errno;
        });
        maker.join();
        if (thereError) {
            why = std::string("cannot make a network namespace: ") + std::strerror(thereError);
            close();
            return false;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            why = std::string("cannot make a network namespace: ") + std::strerror(errno);
            close();
            return false;
        }
        entered_ = true;
        if (!here("link set lo up") || !here("link add orv0 type veth peer name orv1 netns " + therePath()) ||
            !here("link set orv0 up") || !there("link set lo up") || !there("link set orv1 up")) {
            why = "`ip` could not make the veth pair between the test's namespaces";
            close();
            return false;
        }
        return true;
    }

    // Runs `ip <arguments>` in the calling thread's namespace, or in the other one.
    bool here(const std::string& arguments) const { return run("ip " + arguments); }
    bool there(const std::string& arguments) const {
        return run("nsenter --net=" + therePath() + " ip " + arguments);
    }

    // Runs `work` on a thread inside the other namespace and waits for it.
    void inThere(const std::function<void()>& work) const {
        std::thread t([&] {
            if (::setns(there_, CLONE_NEWNET) == 0) work();
        });
        t.join();
    }

    // Leaves the namespace for the one the thread had; both then vanish.
    void close() {
        if (entered_ && original_ >= 0) (void)::setns(original_, CLONE_NEWNET);
        entered_ = false;
        if (there_ >= 0) ::close(there_);
        if (original_ >= 0) ::close(original_);
        there_ = original_ = -1;
    }

private:
    std::string therePath() const { return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(there_); }
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    int original_ = -1, there_ = -1;
    bool entered_ = false;
};

} // namespace orvanti_test
