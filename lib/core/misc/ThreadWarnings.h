#pragma once
// The warnings and errors one thread logs while a ThreadWarnings exists, in the
// words of the code that met the problem: what a task that failed tells the user,
// naming the file and the reason. Each line is kept as it was formatted,
// whether or not the log's rate limit let it through (at most MAX_LINES of
// them). They nest; a line goes to the innermost one of its thread only.
#include <cstddef>
#include <string>
#include <vector>

class ThreadWarnings {
public:
    static constexpr size_t MAX_LINES = 20;
    ThreadWarnings();
    ~ThreadWarnings();
    ThreadWarnings(const ThreadWarnings&) = delete;
    ThreadWarnings& operator=(const ThreadWarnings&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }
    // Called by the log writer for each warning or error of this thread.
    void add(const char* text);
    // The innermost one of the calling thread, or none.
    static ThreadWarnings* current();

private:
    std::vector<std::string> lines_;
    ThreadWarnings* outer_;
};
