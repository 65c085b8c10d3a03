/*
 * Formats log lines, limits their rate and passes them to the console and to registered sinks; it
 * also stores messages under integer keys. The level functions lead to logMessage, which offers a
 * line to the calling thread's route and otherwise hands it to writeLine. The unlimited functions
 * go straight to writeLine and skip the route, the level test and the rate limit. writeLine takes
 * the dispatch lock before the console lock, and a thread-local flag keeps a thread that is
 * running sinks from taking the dispatch lock again.
 */
#include "core/misc/log.h"
#include "core/misc/ThreadWarnings.h"
#include "core/misc/ThreadLineRoute.h"

#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"
#include "platform/Console.h"

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

// Smaller numbers are more severe, and a line passes when its level is not above this value. At 4,
// fatal errors to notes pass and trace lines (6) are dropped.
std::atomic<int> logLevel{4};
// Budget of lines per level and time window; writeLine turns the line that reaches it into "...".
std::atomic<int> maxLogCount{100};

namespace {

struct LogState {
    // Number of the window that the counters belong to. The start value -1 matches no time from 0
    // upwards, so the first limited line starts a new window.
    std::atomic<int64_t> window{-1};
    std::atomic<int> counters[7];
    // The sink list and the early-line buffer are guarded by the dispatch lock,
    // also while sinks register: registration can race with logging threads.
    std::vector<LogCallback> sinks;
    // Lines logged while buffering is on and no sink is registered, kept for the first sink.
    std::vector<std::pair<int, std::string>> early;
    std::atomic<bool> buffering{false};
    std::atomic<bool> dispatchOff{false};
    VellimMutex consoleLock;
    // Held while sinks run and while the same line goes to the console. Code that needs both locks
    // must take this one first, as writeLine does.
    VellimMutex dispatchLock;
    std::mutex issuesLock;
    std::map<int, KeyedMessage> issues;
    LogState() {
        // Before C++20 a default-constructed atomic has no defined value, so the counters are set
        // explicitly.
        for (auto& c : counters) c.store(0);
    }
};

LogState& state() {
    static LogState* s = new LogState; // never destroyed: threads may log during exit
    return *s;
}

// Set while this thread runs sinks (it then holds the dispatch lock). A sink that
// logs writes to the console only instead of deadlocking on the lock.
thread_local bool insideSink = false;

const char* const storedPrefix[7] = {"fatal error: ", "error: ", "warning: ", "important: ", "note: ", "", "trace: "};
const char* const consolePrefix[7] = {"\nfatal error: ", "\nerror: ", "warning: ", "important: ", "note: ", "", ""};

// The attribute covers only the prefix and is set back to 7 before the text. The lock keeps prefix
// and text of one line together when several threads log. Trace lines come with withText false,
// and as their prefix is empty, they print nothing.
void writeConsole(int level, int attribute, const char* text, bool withText) {
    LogState& s = state();
    VellimMutexLocker lock(s.consoleLock);
    platform::setConsoleAttribute(stdout, attribute);
    std::fputs(consolePrefix[level], stdout);
    platform::setConsoleAttribute(stdout, 7);
    if (withText) {
        std::fputs(text, stdout);
        std::fputs(level <= 1 ? "\n\n" : "\n", stdout);
    }
}

} // namespace

namespace {

void writeLine(int level, int intensity, int foreground, int background, const char* format, va_list args,
               bool limited) {
    // What the program exposes on the network is written at every log level:
    // a quieter log must not hide that a port is open or a module was loaded.
    if (limited && level > logLevel.load(std::memory_order_relaxed)) return;
    // The level indexes the counters and the prefix table, which have seven entries each.
    if (level < 0 || level > 6) return;
    LogState& s = state();

    // vsnprintf cuts longer lines to 1999 characters plus the terminator.
    char text[2000];
    // A warning that a task collects is formatted once, for it and the log.
    bool formatted = false;
    // Comes before the rate limit, so the task still collects a warning that the budget then keeps
    // out of the log. The formatted flag also matters because args can be consumed only once.
    if (ThreadWarnings* capture = ThreadWarnings::current(); capture && level <= LOG_WARNING) {
        std::vsnprintf(text, sizeof(text), format, args);
        capture->add(text);
        formatted = true;
    }
    if (limited) {
        // The shift makes windows of 1048576 microseconds, a little over a second: time 3000000
        // falls into window 2.
        const int64_t window = getTime() >> 20;
        if (s.window.load(std::memory_order_relaxed) != window) {
            s.window.store(window, std::memory_order_relaxed);
            for (auto& c : s.counters) c.store(0, std::memory_order_relaxed);
        }
        const int n = s.counters[level].fetch_add(1) + 1;
        const int budget = maxLogCount.load(std::memory_order_relaxed);
        if (n > budget) return;
        if (n == budget) {
            // The marker is sent as a note, but it was counted under the line's own level and
            // keeps that line's colours.
            level = 4;
            std::snprintf(text, sizeof(text), "...");
        } else if (!formatted) {
            std::vsnprintf(text, sizeof(text), format, args);
        }
    } else if (!formatted) {
        std::vsnprintf(text, sizeof(text), format, args);
    }
    (void)storedPrefix;

    // Packs the colours into one number: a fatal error has background 4, intensity 8 and
    // foreground 15, which gives 64 | 8 | 15 = 79.
    const int attribute = background * 16 | intensity | foreground;
    bool dispatchTaken = false;
    // dispatchTaken records whether this call locked, because dispatchOff may change before the
    // unlock at the end.
    if (!s.dispatchOff.load() && !insideSink) {
        s.dispatchLock.lock();
        dispatchTaken = true;
        if (level != 6) {
            if (!s.sinks.empty()) {
                insideSink = true;
                // Goes by index and reads the size anew on each pass, since a sink may add or
                // remove sinks while it runs and so invalidate iterators.
                for (size_t i = 0; i < s.sinks.size(); ++i) {
                    try {
                        s.sinks[i](level, text);
                    } catch (...) {
                        // A failing sink must not take the logging thread down.
                    }
                }
                insideSink = false;
            } else if (s.buffering.load()) {
                s.early.emplace_back(level, text);
            }
        }
    }
    // Still under the dispatch lock if it was taken, so such lines reach the console in the same
    // order as the sinks.
    writeConsole(level, attribute, text, level != 6);
    if (dispatchTaken) s.dispatchLock.unlock();
}

} // namespace

namespace {
// A line logged between a failed call and its caller's look at errno must not
// change the reason there (the console's and the file's own calls set it).
struct KeptErrno {
    int saved = errno;
    ~KeptErrno() { errno = saved; }
};
} // namespace

// Only levels 1 to 4 can be routed. A routed line skips the console, the sinks, the warning
// capture and the rate limit, even when the route throws.
void logMessage(int level, int intensity, int foreground, int background, const char* format, va_list args) {
    // Declared first and therefore destroyed last, so errno is put back after all other work of
    // this call.
    const KeptErrno kept;
    if (const LineRoute route = threadLineRoute();
        route && level >= 1 && level <= 4 && level <= logLevel.load(std::memory_order_relaxed)) {
        char text[2000];
        std::vsnprintf(text, sizeof(text), format, args);
        // What the route itself logs reaches the log, not the route again.
        const ThreadLineRouteScope unrouted(nullptr);
        try {
            route(level, text);
        } catch (...) {
            // Whoever took the line failed; the thread's route stays.
        }
        return;
    }
    writeLine(level, intensity, foreground, background, format, args, true);
}

// Only warnings (2) and notes (4) can be written this way; other levels are ignored.
void vlogUnlimited(int level, const char* format, va_list ap) {
    const KeptErrno kept;
    switch (level) {
    case 2: writeLine(2, 8, 5, 0, format, ap, false); break;
    case 4: writeLine(4, 8, 1, 0, format, ap, false); break;
    default: break;
    }
}

void logUnlimited(int level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vlogUnlimited(level, format, ap);
    va_end(ap);
}

// Turns arbitrary bytes into a single printable line. Valid UTF-8 is copied, while control
// characters and invalid bytes become escapes. The backslash itself is doubled, so an escape can
// be told from the same characters in the input.
std::string readableLogText(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Writes two hex digits, high half first: 0x1b becomes \x1b.
    const auto escapeByte = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (c < 0x20 || c == 0x7f)
                escapeByte(c);
            else
                out += char(c);
            ++i;
            continue;
        }
        // The length and the smallest code point of a sequence that starts so;
        // overlong forms, surrogates and values past U+10FFFF are no UTF-8.
        size_t length = 0;
        uint32_t code = 0, least = 0;
        // 0xc0 and 0xc1 are left out because they could only begin overlong forms. Example: c3 a9
        // starts with code 3, and 3 << 6 | 0x29 gives 0xe9, which is above 0x9f and is copied
        // unchanged.
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2, code = c & 0x1f, least = 0x80;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3, code = c & 0x0f, least = 0x800;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4, code = c & 0x07, least = 0x10000;
        }
        // A sequence cut off by the end of the text counts as invalid, and this test also keeps
        // the loop below from reading past the end.
        bool valid = length != 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char follow = static_cast<unsigned char>(text[i + k]);
            valid = (follow & 0xc0) == 0x80;
            code = code << 6 | (follow & 0x3f);
        }
        // The bytes e0 80 af decode to 0x2f, below the least value 0x800, so they are rejected and
        // escaped one by one.
        valid = valid && code >= least && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
        // Codes 0x80 to 0x9f are control characters although their encoding is valid: c2 85 comes
        // out as \xc2\x85.
        if (!valid || code <= 0x9f) {
            // One byte at a time: the next may start a sequence of its own.
            if (valid) {
                for (size_t k = 0; k < length; ++k) escapeByte(static_cast<unsigned char>(text[i + k]));
                i += length;
            } else {
                escapeByte(c);
                ++i;
            }
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

namespace {
void logWith(int level, int intensity, int fg, int bg, const char* format, va_list ap) {
    logMessage(level, intensity, fg, bg, format, ap);
}
} // namespace

// The level is tested before the arguments are touched, so a suppressed line costs little more
// than one atomic load.
#define VELLIM_LOG_WRAPPER(name, level, intensity, fg, bg)                                                      \
    void name(const char* format, ...) {                                                                        \
        if ((level) > logLevel.load(std::memory_order_relaxed)) return;                                          \
        va_list ap;                                                                                              \
        va_start(ap, format);                                                                                    \
        logWith(level, intensity, fg, bg, format, ap);                                                           \
        va_end(ap);                                                                                              \
    }

VELLIM_LOG_WRAPPER(logFatalError, 0, 8, 15, 4)
VELLIM_LOG_WRAPPER(logWarning, 2, 8, 5, 0)
VELLIM_LOG_WRAPPER(logImportant, 3, 8, 6, 0)
VELLIM_LOG_WRAPPER(logNote, 4, 8, 1, 0)

void logWarningColored(int foreground, const char* format, ...) {
    if (2 > logLevel.load(std::memory_order_relaxed)) return;
    va_list ap;
    va_start(ap, format);
    logWith(2, 8, foreground, 0, format, ap);
    va_end(ap);
}

void logNoteColored(int foreground, const char* format, ...) {
    if (4 > logLevel.load(std::memory_order_relaxed)) return;
    va_list ap;
    va_start(ap, format);
    logWith(4, 8, foreground, 0, format, ap);
    va_end(ap);
}

#define VELLIM_LOG_STRING_WRAPPER(name, level, intensity, fg, bg)                                               \
    void name(std::string format, ...) {                                                                        \
        if ((level) > logLevel.load(std::memory_order_relaxed)) return;                                          \
        va_list ap;                                                                                              \
        va_start(ap, format);                                                                                    \
        logWith(level, intensity, fg, bg, format.c_str(), ap);                                                   \
        va_end(ap);                                                                                              \
    }

VELLIM_LOG_STRING_WRAPPER(logImportantString, 3, 8, 6, 0)
VELLIM_LOG_STRING_WRAPPER(logNoteString, 4, 8, 1, 0)
VELLIM_LOG_STRING_WRAPPER(logWarningString, 2, 8, 5, 0)

void vlogAtLevel(int level, const char* format, va_list ap) {
    // Supplies the colours for each level. Level 5 and unknown levels are dropped here, and the
    // test against logLevel is left to logMessage and writeLine.
    switch (level) {
    case 0: logMessage(0, 8, 15, 4, format, ap); break;
    case 1: logMessage(1, 8, 4, 0, format, ap); break;
    case 2: logMessage(2, 8, 5, 0, format, ap); break;
    case 3: logMessage(3, 8, 6, 0, format, ap); break;
    case 4: logMessage(4, 8, 1, 0, format, ap); break;
    case 6: logMessage(6, 0, 15, 0, format, ap); break;
    default: break;
    }
}

void logAtLevel(int level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vlogAtLevel(level, format, ap);
    va_end(ap);
}

// A null callback or one already registered changes nothing. Otherwise the sink is appended and
// any buffered early lines are replayed before the lock is released, so it sees them ahead of new
// lines from other threads.
void addLogCallback(LogCallback cb) {
    if (!cb) return;
    LogState& s = state();
    // A sink that registers another sink already holds the dispatch lock.
    const bool lockIt = !insideSink;
    if (lockIt) s.dispatchLock.lock();
    bool present = false;
    for (auto c : s.sinks) present = present || c == cb;
    if (!present) {
        s.sinks.push_back(cb);
        std::vector<std::pair<int, std::string>> early;
        // The swap empties the shared buffer, so the lines are replayed only once, and the loop
        // walks a list that no sink can change.
        early.swap(s.early);
        const bool was = insideSink;
        // Lines that the sink logs during the replay then go to the console only and do not try to
        // take the dispatch lock held here.
        insideSink = true;
        for (const auto& line : early) {
            try {
                // Lines are buffered only while no sink exists, so when there is something to
                // replay, the first sink is the one just added.
                s.sinks.front()(line.first, line.second);
            } catch (...) {
            }
        }
        insideSink = was;
    }
    if (lockIt) s.dispatchLock.unlock();
}

// Called from outside a sink, this waits until running sinks have finished, so after it returns
// writeLine no longer calls cb. An unknown callback is ignored.
void removeLogCallback(LogCallback cb) {
    LogState& s = state();
    const bool lockIt = !insideSink;
    if (lockIt) s.dispatchLock.lock();
    for (size_t i = 0; i < s.sinks.size(); ++i) {
        if (s.sinks[i] == cb) {
            s.sinks.erase(s.sinks.begin() + static_cast<long>(i));
            break;
        }
    }
    if (lockIt) s.dispatchLock.unlock();
}

void openConsole() {
    VellimMutexLocker lock(state().consoleLock);
    platform::openConsole();
}

void enableLogBuffering() { state().buffering.store(true); }

// Lines then go to the console alone: sinks are not called and the early buffer is not filled.
void disableLogDispatch() { state().dispatchOff.store(true); }

void enableLogDispatch() { state().dispatchOff.store(false); }

void storeKeyedMessage(int key, const std::string& title, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // Formatted before the lock is taken, which keeps the locked part short.
    std::string text = formatStringV(format, ap);
    va_end(ap);
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.issuesLock);
    auto it = s.issues.find(key);
    if (it == s.issues.end()) {
        KeyedMessage m;
        m.key = key;
        m.title = title;
        m.text = std::move(text);
        s.issues.emplace(key, std::move(m));
    } else {
        // For a known key only the text is replaced; the title and the hidden and changed marks
        // stay as they are.
        it->second.text = std::move(text);
    }
}

// Returns a copy, so the caller can walk it without the lock and does not see later changes.
std::map<int, KeyedMessage> getKeyedMessages() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.issuesLock);
    return s.issues;
}

// An unknown key is ignored and no entry is created for it.
void setKeyedMessageHidden(int key, bool hidden) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.issuesLock);
    auto it = s.issues.find(key);
    if (it != s.issues.end()) it->second.hidden = hidden;
}

void clearKeyedMessageChanged(int key) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.issuesLock);
    auto it = s.issues.find(key);
    if (it != s.issues.end()) it->second.changed = false;
}

void resetLogRateForTesting() {
    LogState& s = state();
    s.window.store(-1);
    for (auto& c : s.counters) c.store(0);
}

// Takes the two locks one after the other and never together. It must not be called from a sink,
// whose thread already holds the non-recursive dispatch lock.
void resetLogForTesting() {
    LogState& s = state();
    {
        VellimMutexLocker lock(s.dispatchLock);
        s.sinks.clear();
        s.early.clear();
        s.buffering.store(false);
        s.dispatchOff.store(false);
        s.window.store(-1);
        for (auto& c : s.counters) c.store(0);
    }
    {
        std::lock_guard<std::mutex> lock(s.issuesLock);
        s.issues.clear();
    }
    logLevel.store(4);
    maxLogCount.store(100);
}
