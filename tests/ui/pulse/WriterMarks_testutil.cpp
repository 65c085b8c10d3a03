/*
 * Forks two children one after the other, each sending its platform::temporarySuffix() up one
 * pipe. The first is reaped before the second starts; the second blocks on a hold pipe whose write
 * end the object keeps until it is destroyed.
 */
#include "ui/pulse/WriterMarks.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/TemporaryFiles.h"

namespace pulse_test {

WriterMarks::WriterMarks() {
    int marks[2], hold[2];
    if (::pipe(marks) != 0) return;
    if (::pipe(hold) != 0) {
        ::close(marks[0]);
        ::close(marks[1]);
        return;
    }
    for (bool isRunning : {false, true}) {
        const pid_t pid = ::fork();
        if (pid < 0) break;
        // The child drops its copy of hold[1]; with it open, its own read would never see end of
        // file.
        if (pid == 0) {
            ::close(marks[0]);
            ::close(hold[1]);
            const std::string mark = platform::temporarySuffix() + "\n";
            if (::write(marks[1], mark.data(), mark.size()) != ssize_t(mark.size())) ::_exit(1);
            char c;
            // The running writer lives until the other end of its pipe closes.
            if (isRunning) (void)!::read(hold[0], &c, 1);
            ::_exit(0);
        }
        std::string mark;
        char c;
        while (::read(marks[0], &c, 1) == 1 && c != '\n') mark += c;
        (isRunning ? running : ended) = mark;
        if (isRunning) runner_ = pid;
        else ::waitpid(pid, nullptr, 0);
    }
    ::close(marks[0]);
    ::close(marks[1]);
    ::close(hold[0]);
    hold_ = hold[1];
}

WriterMarks::~WriterMarks() {
    // Close before waiting, or the runner never wakes.
    if (hold_ >= 0) ::close(hold_);
    if (runner_ > 0) ::waitpid(runner_, nullptr, 0);
}

} // namespace pulse_test
