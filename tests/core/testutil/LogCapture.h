/*
 * Registers a static callback with the logger and gathers what it receives for tests to search.
 * The callback has no object to write to, so lines, limit and mutex are function-local statics
 * that captures share; the constructor clears the lines and sets the limit before it registers,
 * and the destructor only unregisters.
 */
#pragma once
// Collects the log lines written while it exists (one capture at a time);
// lines less severe than `mostVerbose` are dropped.
#include <mutex>
#include <string>
#include <vector>

#include "core/misc/log.h"

class LogCapture {
public:
    explicit LogCapture(int mostVerbose = LOG_TRACE) {
        resetLogForTesting();
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        limit() = mostVerbose;
        addLogCallback(&LogCapture::sink);
    }
    ~LogCapture() { removeLogCallback(&LogCapture::sink); }

    // Counts lines, not occurrences: a line that holds the fragment twice counts once.
    int count(const std::string& fragment) const {
        std::lock_guard<std::mutex> lock(mutex());
        int n = 0;
        for (const auto& l : lines())
            if (l.find(fragment) != std::string::npos) ++n;
        return n;
    }
    // Every captured line, for failure messages.
    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex());
        std::string all;
        for (const auto& l : lines()) all += l + "\n";
        return all;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex());
        return lines().size();
    }

private:
    static void sink(int level, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex());
        // Larger level numbers are more verbose.
        if (level > limit()) return;
        lines().push_back(text);
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static int& limit() {
        static int l = LOG_TRACE;
        return l;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
};
