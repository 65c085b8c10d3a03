#pragma once
// The host side of the exported plug-in functions: the actor state they share
// (baked actors, cached actor records, the pose scale and bake-scale values),
// the pose record builder of the broadcasts, and the helpers every export uses
// at the boundary (argument refusals, the exception guard, panel lookup by
// name, the current viewport).
//
// Threads: exports run on plug-in threads and in callbacks. The actor lock
// guards the two actor tables and is never held while another lock of the
// program is taken or a plug-in runs; shot actors are read under the shot's
// actor lock, shared, and only copies are kept.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvanti/PluginRecords.h"

class CentralWindow;
class CWInterface;
class CWPlugin;
class Shot;

namespace plugininterface {

// The shot a live flag selects: non-zero the live shot, zero the shot the
// user sees (the open shot, else the live shot). Never null while the program
// runs.
std::shared_ptr<Shot> chosenShot(int32_t live);
const char* shotWord(int32_t live);

// The main window's panel interface; null without a main window.
CWInterface* cwInterface();
// The focused viewport, else the first main viewport; null when none.
CentralWindow* currentViewport();
// The panel of that name when it is an object of that class; null otherwise.
std::shared_ptr<CWPlugin> findPanel(const char* name, const char* className);

// One warning "PluginInterface: <call>: <what>" for a refused argument.
void refuse(const char* call, const char* what);
// Runs body; an exception becomes one warning naming the call, and fallback.
template <class T, class F> T guarded(const char* call, T fallback, F&& body);
template <class F> void guardedVoid(const char* call, F&& body);
void reportException(const char* call, const char* what);

// True on the GUI thread (false without an application).
bool onGuiThread();
// Runs f on the GUI thread and waits for it; directly when already there.
// False (f not run) without an application.
template <class F> bool runOnGui(F&& f);
// Runs f on the GUI thread later; directly when already there.
template <class F> void postToGui(F&& f);
// Both carry the calling thread's line route (core/misc/ThreadLineRoute.h)
// to f: what a command logs on the GUI thread for a plug-in's thread goes
// where that thread's own lines go.

// Copies text into a new malloc block (the plug-in frees it with pulseFree).
char* newText(const std::string& text);

// The pose record of one actor's dof values; null when no shot or retargeting
// knows the actor. The caller owns the block (free()).
OrvantiPose* makePluginPose(int32_t actorId, const std::vector<float>& values, int64_t timestamp, int32_t live);
// Whether makePluginPose would give a record, with the same notes, warnings
// and baking, but without converting a pose nobody is handed.
bool canMakePluginPose(int32_t actorId, int32_t live);

// Whether a shot that a plug-in named (pulseSetShotName) waits for its open
// or is being opened: only the newest name waits.
bool shotByNamePending();

// The "Chart" suite's panel commands: 1 when the call was queued, else 0.
int32_t chartSelectChart(const char* name);
int32_t chartSelectSkeleton(int32_t actorId);

// Streaming values the records obey; a change empties the actor caches and
// releases the cached records.
void setPluginPoseScale(float scale);
void setPluginBakeScale(bool bakeScale);
float pluginPoseScale();
bool pluginBakeScale();
// The streaming timestamp mode (0 to 3) that pulseGetTime applies; the
// streaming settings set it.
void setStreamTimestampMode(int mode);
int streamTimestampMode();
// Drops every baked actor and cached record (tests start afresh).
void resetPluginActors();
// Drops the actor's bake and its cached record (kept readable, no longer
// handed out); false when it was never baked.
bool forgetBakedActor(int32_t actorId);
// Renames the baked skeleton and the cached record of the actor.
void renamePluginActor(int32_t actorId, const std::string& name);

} // namespace plugininterface

// ---- template bodies
#include <QCoreApplication>
#include <QMetaObject>

#include "core/misc/ThreadLineRoute.h"

#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace plugininterface {
template <class T, class F> T guarded(const char* call, T fallback, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        reportException(call, e.what());
    } catch (...) {
        reportException(call, "unknown exception");
    }
    return fallback;
}
// Work a plug-in thread hands to the GUI thread. It travels through this
// queue under our own lock rather than inside Qt's event, so every write of
// the caller before the hand-over is ordered with the GUI thread's reads in
// this program's own code (Qt's event queue lock is invisible to the thread
// checker), and back again through `finished`.
struct GuiCall {
    std::function<void()> work;
    std::atomic<bool> finished{false};
    std::atomic<bool> ran{false};
};
void queueGuiCall(const std::shared_ptr<GuiCall>& call);
// Takes the call out of the queue if no GUI-thread pass has taken it yet.
bool withdrawGuiCall(const std::shared_ptr<GuiCall>& call);
// On the GUI thread: runs every queued call in order.
void runQueuedGuiCalls();

template <class F> bool runOnGui(F&& f) {
    if (!QCoreApplication::instance()) return false;
    if (onGuiThread()) {
        f();
        return true;
    }
    auto call = std::make_shared<GuiCall>();
    call->work = [&f, route = threadLineRoute()] {
        const ThreadLineRouteScope routed(route);
        f();
    };
    queueGuiCall(call);
    // Each pass drains the whole queue, so this call has run by the time the
    // pass this thread asked for returns, whichever pass took it.
    const bool queued =
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { runQueuedGuiCalls(); }, Qt::BlockingQueuedConnection);
    if (!queued && !withdrawGuiCall(call)) {
        // A pass of another caller has it: f refers to this frame, so wait.
        while (!call->finished.load(std::memory_order_acquire)) std::this_thread::yield();
    }
    return call->ran.load(std::memory_order_acquire);
}
template <class F> void postToGui(F&& f) {
    if (!QCoreApplication::instance()) return;
    if (onGuiThread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [g = std::forward<F>(f), route = threadLineRoute()]() mutable {
            const ThreadLineRouteScope routed(route);
            g();
        },
        Qt::QueuedConnection);
}
template <class F> void guardedVoid(const char* call, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        reportException(call, e.what());
    } catch (...) {
        reportException(call, "unknown exception");
    }
}
} // namespace plugininterface
