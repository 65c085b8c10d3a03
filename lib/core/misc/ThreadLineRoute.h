#pragma once
// A thread that works on behalf of an outside party (a plug-in's server
// thread carrying a network client's request into the program) hands the
// lines the program logs for it to that party, which limits and escapes them:
// while a thread has a line route, its lines of levels 1 to 4 that the log's
// rate limit governs go, formatted, to the route instead of the log. The
// route runs with the thread's route cleared, so that what it writes reaches
// the log. Lines of logUnlimited are never routed.
#include <cstdint>

typedef void (*LineRoute)(int32_t level, const char* text);

// Sets the calling thread's route (null: none); answers the one it replaces.
LineRoute setThreadLineRoute(LineRoute route);
LineRoute threadLineRoute();

// The calling thread's route for as long as it lives, then the one before.
class ThreadLineRouteScope {
public:
    explicit ThreadLineRouteScope(LineRoute route) : outer_(setThreadLineRoute(route)) {}
    ~ThreadLineRouteScope() { setThreadLineRoute(outer_); }
    ThreadLineRouteScope(const ThreadLineRouteScope&) = delete;
    ThreadLineRouteScope& operator=(const ThreadLineRouteScope&) = delete;

private:
    LineRoute outer_;
};
