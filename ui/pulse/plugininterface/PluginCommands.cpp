// Commands of the plug-in interface: panel slots called by name, annotations
// of an actor, renaming, camera switching, the menu bar and toolbar, and the
// commands of features this program does not have.
#include "plugininterface/PluginInterface.h"

#include <QDir>
#include <QString>

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/buffer/TextBuffer.h"
#include "core/camera/Camera.h"
#include "core/misc/Rational.h"
#include "core/skeleton/Skeleton.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"
#include "mainwindow/Recorder.h"
#include "orvanti/PluginExports.h"

namespace plugininterface {
namespace {

constexpr float DEGREES_TO_RADIANS = 0.017453292f;
const char* const SHOT_PANEL = "shotManagement";
const char* const SHOT_PANEL_CLASS = "CWPluginShotManagement";
const char* const ANNOTATIONS = "Annotations";

QString latin1(const char* text) { return text ? QString::fromLatin1(text) : QString(); }

// A value that a slot takes under another type name than its own (the
// tracking panel's Shot::SkeletonMode travels as an int).
template <class T> struct Named {
    const char* type;
    T value;
};
template <class T> const char* argumentType(const T&) { return QMetaType::typeName(qMetaTypeId<T>()); }
template <class T> const char* argumentType(const Named<T>& n) { return n.type; }
template <class T> QGenericArgument argument(const T& v) { return QArgument<T>(argumentType(v), v); }
template <class T> QGenericArgument argument(const Named<T>& n) { return QGenericArgument(n.type, &n.value); }

// Queues the slot on the panel with copies of the values; false when the
// panel has no such slot. The queued call carries the calling thread's line
// route (core/misc/ThreadLineRoute.h): what the slot logs for a plug-in's
// client is that client's, as if the plug-in's thread had logged it.
template <class... T> bool queueSlot(const std::shared_ptr<CWPlugin>& panel, const char* slot, const T&... values) {
    const char* types[] = {nullptr, argumentType(values)...};
    QByteArray signature = QByteArray(slot) + '(';
    for (size_t i = 1; i < sizeof types / sizeof *types; ++i) signature += (i > 1 ? "," : "") + QByteArray(types[i]);
    signature += ')';
    if (panel->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature.constData())) < 0) return false;
    std::weak_ptr<CWPlugin> weak = panel;
    return QMetaObject::invokeMethod(
        panel.get(),
        [weak, slot, route = threadLineRoute(), values...] {
            const ThreadLineRouteScope routed(route);
            std::shared_ptr<CWPlugin> target = weak.lock();
            if (!target) return;
            try {
                QMetaObject::invokeMethod(target.get(), slot, Qt::DirectConnection, argument(values)...);
            } catch (const std::exception& e) {
                logWarning("PluginInterface: %s failed: %s", slot, e.what());
            } catch (...) {
                logWarning("PluginInterface: %s failed: unknown exception", slot);
            }
        },
        Qt::QueuedConnection);
}

// Queues the slot on the named panel; false when the panel is missing or the
// call could not be queued.
template <class... T> bool queuePanel(const char* name, const char* className, const char* slot, const T&... values) {
    std::shared_ptr<CWPlugin> panel = findPanel(name, className);
    return panel && queueSlot(panel, slot, values...);
}

template <class... T> void queueTrack(const char* slot, const T&... values) {
    std::shared_ptr<CWPlugin> panel = findPanel("track", "CWPluginTracking");
    if (panel && !queueSlot(panel, slot, values...))
        logWarning("PluginInterface: the tracking panel has no slot %s for these arguments", slot);
}

// The actor's data track in the shot the user sees; called with the shot's
// actor lock held shared.
DataTrack* actorTrack(Shot& shot, int32_t actorId) {
    auto it = shot.skeletons.find(actorId);
    return it == shot.skeletons.end() ? nullptr : it->second.skeletonData.get();
}

// Start timestamp plus frame * den / num seconds, in microseconds, truncated
// toward zero; exact while the products fit 64 bits.
int64_t frameTimestamp(int64_t start, const Rational& rate, int32_t frame) {
    if (rate.num <= 0 || rate.den <= 0) return start;
    const __int128 numerator = __int128(frame) * rate.den * 1000000;
    if (numerator <= INT64_MAX && numerator >= INT64_MIN) {
        const int64_t n = int64_t(numerator);
        return start + n / rate.num;
    }
    const Rational r = approximateRational(double(rate.den) * 1e6 / double(rate.num));
    if (r.den == 0) return start;
    return start + int64_t(__int128(frame) * r.num / r.den);
}

} // namespace

int32_t chartSelectChart(const char* name) {
    return guarded<int32_t>("selectChart", 0, [&] {
        return queuePanel("chart", "CWPluginCurves", "selectChart", latin1(name)) ? 1 : 0;
    });
}

int32_t chartSelectSkeleton(int32_t actorId) {
    return guarded<int32_t>("selectSkeleton", 0, [&] {
        return queuePanel("chart", "CWPluginCurves", "skeletonSelected", -1, int(actorId)) ? 1 : 0;
    });
}

} // namespace plugininterface

using namespace plugininterface;

// ---- the shot-management panel

void pulseDeleteShot(const char* shotName) {
    guardedVoid("pulseDeleteShot", [&] {
        if (!shotName) {
            refuse("pulseDeleteShot", "shot name is null");
            return;
        }
        queuePanel(SHOT_PANEL, SHOT_PANEL_CLASS, "deleteShotByName", latin1(shotName));
    });
}

void pulseEnableShotManagementMinimalMode(int32_t on) {
    guardedVoid("pulseEnableShotManagementMinimalMode", [&] {
        if (!queuePanel(SHOT_PANEL, SHOT_PANEL_CLASS, "setMinimalMode", on != 0))
            logWarning("PluginInterface: cannot find shotManagement plugin");
    });
}

int32_t pulseGetCurrentFrame(void) {
    return guarded<int32_t>("pulseGetCurrentFrame", 0, []() -> int32_t {
        std::shared_ptr<CWPlugin> panel = findPanel(SHOT_PANEL, SHOT_PANEL_CLASS);
        if (!panel) return -1;
        if (onGuiThread()) {
            refuse("pulseGetCurrentFrame", "the blocking call cannot be made on the GUI thread");
            return 0;
        }
        // The slot runs on the GUI thread while this thread waits for it.
        int frame = 0;
        bool called = false;
        runOnGui([&] {
            called = QMetaObject::invokeMethod(panel.get(), "getCurrentFrame", Qt::DirectConnection,
                                               Q_RETURN_ARG(int, frame));
        });
        return called ? frame : 0;
    });
}

int32_t pulseSetCurrentFrame(int32_t frame) {
    return guarded<int32_t>("pulseSetCurrentFrame", -1, [&]() -> int32_t {
        return queuePanel(SHOT_PANEL, SHOT_PANEL_CLASS, "setCurrentFrame", int(frame)) ? 0 : -1;
    });
}

void pulseSetProjectDirectory(const char* directory) {
    guardedVoid("pulseSetProjectDirectory", [&] {
        if (!directory) {
            refuse("pulseSetProjectDirectory", "directory is null");
            return;
        }
        if (!queuePanel(SHOT_PANEL, SHOT_PANEL_CLASS, "scanProject", latin1(directory)))
            logWarning("PluginInterface: cannot find shotManagement plugin");
    });
}

namespace {

// The shot a plug-in named last that the GUI thread has not opened yet. A
// client may name shots far faster than they open: each open takes the
// newest name, the names given meanwhile are passed over, and the window
// answers between two opens (the next one is a queued call of its own).
struct ShotByName {
    std::mutex mutex;
    QString path;
    // Where the lines of the naming thread went: what selectShot logs about
    // the name (the name it looks for, a refusal) is that party's.
    LineRoute route = nullptr;
    bool waiting = false; // path holds a name not opened yet
    bool posted = false;  // a queued call will take it
    bool opening = false; // the GUI thread is in an open by name
    // The application calls are queued to: one that ends takes its queue
    // with it (a process may run the program again), and the next call must
    // be queued anew.
    QCoreApplication* postedTo = nullptr;
};

ShotByName& shotByName() {
    static ShotByName* s = new ShotByName; // plug-in threads may name a shot during exit
    return *s;
}

void postShotByName();

// On the GUI thread: opens the newest name. An open that waits in a dialog
// (unsaved changes) runs the event loop, and with it this call again: the
// inner call leaves the name to the open under way, which takes it when done.
void openShotByName() {
    ShotByName& s = shotByName();
    QString path;
    LineRoute route = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.posted = false;
        if (s.opening || !s.waiting) return;
        path = s.path;
        route = s.route;
        s.waiting = false;
        s.path.clear();
        s.opening = true;
    }
    try {
        const ThreadLineRouteScope routed(route);
        std::shared_ptr<CWPlugin> panel = findPanel(SHOT_PANEL, SHOT_PANEL_CLASS);
        shotid_t id = 0;
        if (panel)
            QMetaObject::invokeMethod(panel.get(), "selectShot", Qt::DirectConnection, Q_RETURN_ARG(shotid_t, id),
                                      Q_ARG(QString, path));
    } catch (const std::exception& e) {
        logWarning("PluginInterface: pulseSetShotName failed: %s", e.what());
    } catch (...) {
        logWarning("PluginInterface: pulseSetShotName failed: unknown exception");
    }
    bool again = false;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.opening = false;
        again = s.waiting && !s.posted;
        if (again) s.posted = true;
    }
    if (again) postShotByName();
}

void postShotByName() {
    QCoreApplication* app = QCoreApplication::instance();
    ShotByName& s = shotByName();
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        first = app && s.postedTo != app;
        if (first) s.postedTo = app;
    }
    if (first)
        QObject::connect(app, &QObject::destroyed, [] {
            ShotByName& ended = shotByName();
            std::lock_guard<std::mutex> guard(ended.mutex);
            ended.posted = false;
            ended.postedTo = nullptr;
        });
    if (app && QMetaObject::invokeMethod(app, [] { openShotByName(); }, Qt::QueuedConnection)) return;
    std::lock_guard<std::mutex> guard(s.mutex);
    s.posted = false;
    s.waiting = false;
    s.path.clear();
}

void queueShotByName(const QString& path) {
    ShotByName& s = shotByName();
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.path = path;
        s.route = threadLineRoute();
        s.waiting = true;
        post = !s.posted && !s.opening;
        if (post) s.posted = true;
    }
    if (post) postShotByName();
}

} // namespace

void pulseSetShotName(const char* shotPath) {
    guardedVoid("pulseSetShotName", [&] {
        if (!shotPath) {
            refuse("pulseSetShotName", "shot path is null");
            return;
        }
        QString path = latin1(shotPath);
        if (path.isEmpty()) {
            refuse("pulseSetShotName", "shot path is empty");
            return;
        }
        if (!path.startsWith('/')) {
            // A relative name names a shot of the project: one that climbs out
            // of the projects directory names no shot of it.
            const QString clean = QDir::cleanPath(path);
            if (clean == ".." || clean.startsWith("../")) {
                refuse("pulseSetShotName",
                       ("shot path '" + path.toStdString() + "' leaves the projects directory").c_str());
                return;
            }
            UiSettings& settings = UiSettings::instance();
            settings.defineText("directories/projects", QString());
            path = QDir(settings.getText("directories/projects")).absoluteFilePath(path);
        }
        queueShotByName(path);
    });
}

namespace plugininterface {
bool shotByNamePending() {
    ShotByName& s = shotByName();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.waiting || s.posted || s.opening;
}
} // namespace plugininterface

void pulseSwitchToPlayback(int32_t on) {
    guardedVoid("pulseSwitchToPlayback", [&] {
        if (!queuePanel(SHOT_PANEL, SHOT_PANEL_CLASS, "switchToPlayback", on != 0))
            logWarning("PluginInterface: Cannot find shotManagement plugin");
    });
}

// ---- the tracking and focus panels (none in this program; a plug-in build may add them)

void pulseDeleteActor(int32_t actorId) {
    guardedVoid("pulseDeleteActor", [&] { queueTrack("removeActor", int(actorId)); });
}

void pulseRecolorActor(int32_t actorId, int32_t updateColours) {
    guardedVoid("pulseRecolorActor", [&] {
        std::shared_ptr<CWPlugin> panel = findPanel("track", "CWPluginTracking");
        if (!panel) return;
        // The panel's slot also takes the actor's mode, which only the GUI
        // thread may read: it is looked up when the queued call runs.
        const bool update = updateColours != 0;
        std::weak_ptr<CWPlugin> weak = panel;
        QMetaObject::invokeMethod(
            panel.get(),
            [weak, actorId, update, route = threadLineRoute()] {
                const ThreadLineRouteScope routed(route);
                std::shared_ptr<CWPlugin> target = weak.lock();
                if (!target) return;
                try {
                    std::shared_ptr<Shot> shot = CWInterface::shownShot();
                    const int mode = shot ? shot->getSkeletonMode(actorId) : ACTOR_MODE_INACTIVE;
                    if (!QMetaObject::invokeMethod(target.get(), "recolorSkeleton", Qt::DirectConnection,
                                                   Q_ARG(int, actorId), QGenericArgument("Shot::SkeletonMode", &mode),
                                                   Q_ARG(bool, update)))
                        logWarning("PluginInterface: the tracking panel has no slot recolorSkeleton");
                } catch (const std::exception& e) {
                    logWarning("pulseRecolorActor: %s", e.what());
                }
            },
            Qt::QueuedConnection);
    });
}

void pulseRescaleActor(int32_t actorId) {
    guardedVoid("pulseRescaleActor", [&] { queueTrack("rescaleSkeleton", int(actorId)); });
}

void pulseSetActorHeightRange(float minimumHeight, float maximumHeight) {
    guardedVoid("pulseSetActorHeightRange",
                [&] { queueTrack("setActorHeightRange", minimumHeight, maximumHeight); });
}

void pulseSnapActor(float x, float z, float radius, float headingDegrees, const char* skeletonName, int32_t,
                    int32_t quickScaling) {
    guardedVoid("pulseSnapActor", [&] {
        queueTrack("snapSkeleton", x, z, radius, headingDegrees * DEGREES_TO_RADIANS, latin1(skeletonName),
                   quickScaling != 0);
    });
}

void pulseStartSearching(void) {
    guardedVoid("pulseStartSearching", [] { queueTrack("startSearching"); });
}

void pulseStartTracking(int32_t actorId, float x, float z, float headingDegrees) {
    guardedVoid("pulseStartTracking", [&] {
        queueTrack("startTracking", int(actorId), x, z, headingDegrees * DEGREES_TO_RADIANS);
    });
}

void pulseStopTracking(int32_t actorId) {
    guardedVoid("pulseStopTracking", [&] {
        // The mode travels as an int under the tracking panel's type name.
        static const int registered = qRegisterMetaType<int>("Shot::SkeletonMode");
        (void)registered;
        const int inactive = ACTOR_MODE_INACTIVE;
        queueTrack("setStatus", int(actorId), Named<int>{"Shot::SkeletonMode", inactive});
    });
}

void pulseSetFocusAssist(int32_t on) {
    guardedVoid("pulseSetFocusAssist",
                [&] { queuePanel("focus", "CWPluginFocusAssist", "setActive", on != 0); });
}

void pulseStartStopFocusAssist(void) {
    guardedVoid("pulseStartStopFocusAssist", [] {
        std::shared_ptr<CWPlugin> panel = findPanel("focus", "CWPluginFocusAssist");
        if (!panel) return;
        const bool active = panel->property("active").toBool();
        QMetaObject::invokeMethod(panel.get(), "setActive", Qt::QueuedConnection, Q_ARG(bool, !active));
    });
}

// ---- annotations

namespace {
// 2^20 - 1: over four hours of frames at 60 frames per second.
constexpr int32_t MAX_ANNOTATION_FRAME = (1 << 20) - 1;
} // namespace

int32_t pulseAddAnnotation(int32_t actorId, int32_t frame, const char* text) {
    return guarded<int32_t>("pulseAddAnnotation", -1, [&]() -> int32_t {
        if (!text) {
            refuse("pulseAddAnnotation", "text is null");
            return -1;
        }
        if (frame < 0) {
            refuse("pulseAddAnnotation", "frame is negative");
            return -1;
        }
        // The annotation track holds a slot for every frame up to its last
        // annotation: a far frame would have it allocate (and copy on every
        // later annotation) hundreds of megabytes. No recording is that long.
        if (frame > MAX_ANNOTATION_FRAME) {
            refuse("pulseAddAnnotation", "frame is above 1048575");
            return -1;
        }
        const std::shared_ptr<Shot> shot = chosenShot(0);
        if (!shot) return -1;
        std::shared_lock<VellimMutex> shared(shot->actorLock);
        DataTrack* track = actorTrack(*shot, actorId);
        if (!track) return -1;
        int index = track->findTrack(ANNOTATIONS);
        if (index < 0) index = track->addBufferTrack(BUFFER_TYPE_TEXT, ANNOTATIONS, shot->framerate, 0);
        if (index < 0) index = track->findTrack(ANNOTATIONS);
        const std::shared_ptr<DataBuffer> buffer = track->getBuffer(index);
        if (!buffer) return -1;
        const int64_t stamp = frameTimestamp(buffer->getBaseOffset(), buffer->getFrameRate(), frame);
        std::unique_ptr<Buffer> annotation(new TextBuffer(stamp, text));
        const Buffer* placed = annotation.get();
        if (!track->addFrameBuffer(index, annotation)) return -1;
        // The track may drop a buffer far from its other frames and still say yes.
        const int32_t at = buffer->frameOf(stamp);
        return track->getFrameBuffer(index, at).get() == placed ? 0 : -1;
    });
}

int32_t pulseGetAnnotation(int32_t actorId, int32_t frame, char** text) {
    return guarded<int32_t>("pulseGetAnnotation", 0, [&]() -> int32_t {
        if (text) *text = nullptr;
        const std::shared_ptr<Shot> shot = chosenShot(0);
        if (!shot) return 0;
        std::shared_lock<VellimMutex> shared(shot->actorLock);
        DataTrack* track = actorTrack(*shot, actorId);
        const int index = track ? track->findTrack(ANNOTATIONS) : -1;
        if (index < 0) return 0;
        const auto annotation = std::dynamic_pointer_cast<const TextBuffer>(track->getFrameBuffer(index, frame));
        if (!annotation) return 0;
        if (text) *text = newText(annotation->text);
        return 1;
    });
}

int32_t pulseRemoveAnnotation(int32_t actorId, int32_t frame) {
    return guarded<int32_t>("pulseRemoveAnnotation", -1, [&]() -> int32_t {
        const std::shared_ptr<Shot> shot = chosenShot(0);
        if (!shot) return -1;
        std::shared_lock<VellimMutex> shared(shot->actorLock);
        DataTrack* track = actorTrack(*shot, actorId);
        const int index = track ? track->findTrack(ANNOTATIONS) : -1;
        if (index < 0) return -1;
        if (!track->getFrameBuffer(index, frame)) return -1;
        track->clearFrames(index, frame, frame, false);
        return 0;
    });
}

int32_t pulseClearAnnotations(int32_t actorId) {
    return guarded<int32_t>("pulseClearAnnotations", -1, [&]() -> int32_t {
        const std::shared_ptr<Shot> shot = chosenShot(0);
        if (!shot) return -1;
        std::shared_lock<VellimMutex> shared(shot->actorLock);
        DataTrack* track = actorTrack(*shot, actorId);
        const int index = track ? track->findTrack(ANNOTATIONS) : -1;
        if (index < 0) return -1;
        const std::shared_ptr<DataBuffer> buffer = track->getBuffer(index);
        if (buffer && buffer->size() > 0)
            track->clearFrames(index, buffer->getFrameOffset(), buffer->getFrameOffset() + buffer->size() - 1, false);
        return 0;
    });
}

// ---- direct commands: they edit widgets and the shot, so they run on the GUI
// thread; called from another thread they are queued there.

void pulseSetActorName(int32_t actorId, const char* name) {
    guardedVoid("pulseSetActorName", [&] {
        if (!name) {
            refuse("pulseSetActorName", "name is null");
            return;
        }
        const std::string passed = QString::fromLatin1(name).toStdString();
        postToGui([actorId, passed] {
            guardedVoid("pulseSetActorName", [&] {
                Shot* live = Shot::getLiveShot();
                live->setSkeletonName(actorId, passed);
                renamePluginActor(actorId, passed);
                std::string actual;
                {
                    std::shared_lock<VellimMutex> shared(live->actorLock);
                    auto it = live->skeletons.find(actorId);
                    if (it != live->skeletons.end() && it->second.skeleton) actual = it->second.skeleton->name;
                }
                logNote("PluginInterface: trying to set actor name to %s, actually set to %s", passed.c_str(),
                        actual.c_str());
            });
        });
    });
}

void pulseSwitchToCamera(uint64_t cameraId) {
    guardedVoid("pulseSwitchToCamera", [&] {
        postToGui([cameraId] {
            guardedVoid("pulseSwitchToCamera", [&] {
                CWInterface* cw = cwInterface();
                CentralWindow* viewport = currentViewport();
                if (!cw || !viewport) {
                    logNote("PluginInterface: NOT switching camera. no CWInterface to work with.");
                    return;
                }
                const std::shared_ptr<Shot> shot = chosenShot(0);
                int index = -1;
                for (size_t i = 0; shot && i < shot->cameras.size(); ++i)
                    if (shot->cameras[i] && shot->cameras[i]->getUid() == cameraId) {
                        index = int(i);
                        break;
                    }
                if (index < 0) {
                    logNote("PluginInterface: NOT switching to camera %zx. no such camera id.", size_t(cameraId));
                    return;
                }
                if (index == viewport->cameraIndex) {
                    logNote("PluginInterface: NOT switching camera. already selected.");
                    return;
                }
                const std::shared_ptr<const Camera> camera = shot->cameras[size_t(index)]->getCamera(-1);
                if (!camera) return;
                viewport->setCamera(index, *camera);
                cw->notifyCameraChanged(viewport);
                cw->requestRefresh();
            });
        });
    });
}

void pulseShowMenubar(int32_t show) {
    guardedVoid("pulseShowMenubar", [&] {
        postToGui([show] {
            if (Recorder::instance) Recorder::instance->showMenubar(show != 0);
        });
    });
}

void pulseShowToolbar(int32_t show) {
    guardedVoid("pulseShowToolbar", [&] {
        postToGui([show] {
            if (Recorder::instance) Recorder::instance->showToolbar(show != 0);
        });
    });
}

// No camera of this program streams with a white balance of its own.
int32_t pulseSetWhiteBalance(uint64_t, float, float) { return 0; }

// ---- features this program does not have: accepted and ignored

void pulseCalibrateExtrinsics(void) {}
void pulseCalibrateIntrinsics(void) {}
void pulseCancelExtrinsicsCalibration(void) {}
void pulseCancelIntrinsicsCalibration(void) {}
void pulseCancelSettingReferenceFrame(void) {}
void pulseSetCalibrationBoard(void) {}
void pulseSetReferenceFrame(void) {}
void pulseSetUseVerticalFloor(void) {}
void pulseTransformGlobalCoordinateSystem(void) {}
void pulseStartDetectingExtrinsicsBoard(void) {}
void pulseStopDetectingExtrinsicsBoard(void) {}
void pulseStartDetectingIntrinsicsBoard(void) {}
void pulseStopDetectingIntrinsicsBoard(void) {}
void pulseRegisterBoardDetectionCallback(OrvantiBoardDetectionCallback) {}
void pulseUnregisterBoardDetectionCallback(OrvantiBoardDetectionCallback) {}
void pulseStartCapturingBackground(void) {}
void pulseStopCapturingBackground(void) {}
void pulseStopRecording(void) {}
void pulseStopRecordingAndWait(void) {}
int32_t pulseSetBrightness(void) { return 0; }
int64_t pulseStartRecording(void) { return -1; }
int64_t pulseStartRecordingDefault(void) { return -1; }
