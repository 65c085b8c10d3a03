// Scene queries of the plug-in interface and the boundary helpers every
// export shares: cameras and their records, current images and screens, the
// tracking volume, camera settings, time, state, marker transforms and the
// version.
#include "plugininterface/PluginInterface.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "common/viewport/CentralWindow.h"
#include "core/camera/Camera.h"
#include "core/camera/CameraBase.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"
#include "mainwindow/Recorder.h"
#include "orvanti/PluginExports.h"
#include "shotmanagement/CWPluginShotManagement.h"

namespace plugininterface {

// For a live request the result aliases an empty shared pointer, so it owns nothing: it never
// deletes the live shot and does not keep it alive either. With live zero it is the shot now
// shown. Either way the result can be null, which callers test before use.
std::shared_ptr<Shot> chosenShot(int32_t live) {
    if (live) return std::shared_ptr<Shot>(std::shared_ptr<Shot>(), Shot::getLiveShot());
    return CWInterface::shownShot();
}

const char* shotWord(int32_t live) { return live ? "live" : "active"; }

CWInterface* cwInterface() { return Recorder::instance ? Recorder::instance->cwInterface : nullptr; }

// Prefers the focused viewport and falls back to the main one; null while there is no Recorder or
// no interface. The exports below call it inside runOnGui, because viewport state belongs to the
// GUI thread.
CentralWindow* currentViewport() {
    CWInterface* cw = cwInterface();
    if (!cw) return nullptr;
    if (cw->focusedViewport) return cw->focusedViewport;
    return cw->mainViewport();
}

// Finds a panel by its registered name, then requires its Qt class name to match exactly, so even
// a subclass is turned down. That check is what allows a caller to static_cast the result. The
// shared pointer keeps the panel alive while the caller uses it.
std::shared_ptr<CWPlugin> findPanel(const char* name, const char* className) {
    CWInterface* cw = cwInterface();
    if (!cw) return nullptr;
    const auto& panels = cw->getPlugins();
    auto it = panels.find(name);
    if (it == panels.end() || !it->second) return nullptr;
    if (std::strcmp(it->second->metaObject()->className(), className) != 0) return nullptr;
    return it->second;
}

void refuse(const char* call, const char* what) { logWarning("PluginInterface: %s: %s", call, what); }

void reportException(const char* call, const char* what) {
    logWarning("PluginInterface: %s failed: %s", call, what ? what : "");
}

// Copies the text into a malloc block with a closing zero, so "ok" takes three bytes. No pointer
// is kept here, so the receiver owns the block and must release it with free. Null when the
// allocation fails.
char* newText(const std::string& text) {
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (!block) return nullptr;
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

void setStreamTimestampMode(int mode) { StreamManager::setTimestampMode(mode); }
int streamTimestampMode() { return StreamManager::timestampMode(); }

// False also when no QApplication exists yet, so false alone does not prove that a GUI thread is
// there to serve a call; pulseGetCurrentScreen tests qApp separately for this reason.
bool onGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

namespace {
// Guards guiCalls and is held just for queue edits, not while a call's work runs.
std::mutex guiCallsLock;
std::deque<std::shared_ptr<GuiCall>> guiCalls;
} // namespace

void queueGuiCall(const std::shared_ptr<GuiCall>& call) {
    std::lock_guard<std::mutex> l(guiCallsLock);
    guiCalls.push_back(call);
}

// True means the call was still waiting and the queue will not run it any more. False means it is
// not in the queue, usually because runQueuedGuiCalls has taken it; its work may then still be
// running, so whatever it refers to must stay alive until finished is set.
bool withdrawGuiCall(const std::shared_ptr<GuiCall>& call) {
    std::lock_guard<std::mutex> l(guiCallsLock);
    const auto it = std::find(guiCalls.begin(), guiCalls.end(), call);
    if (it == guiCalls.end()) return false;
    guiCalls.erase(it);
    return true;
}

// Drains the queue in order of arrival, including calls added while it runs. Each call is taken
// out under the lock but run after the lock is released, so its work may itself queue or withdraw
// calls without a deadlock.
void runQueuedGuiCalls() {
    for (;;) {
        std::shared_ptr<GuiCall> call;
        {
            std::lock_guard<std::mutex> l(guiCallsLock);
            if (guiCalls.empty()) return;
            call = guiCalls.front();
            guiCalls.pop_front();
        }
        // An exception stops here, so one failing call neither ends the loop nor leaves its waiter
        // stuck. ran is set only when the work returned normally.
        try {
            call->work();
            call->ran.store(true, std::memory_order_release);
        } catch (const std::exception& e) {
            reportException("GUI thread call", e.what());
        } catch (...) {
            reportException("GUI thread call", "unknown exception");
        }
        // Stored last and on both paths. A waiter that reads finished with acquire order also sees
        // the work's results and the final value of ran; finished without ran means the work
        // threw.
        call->finished.store(true, std::memory_order_release);
    }
}

namespace {

// The packed ImageBuffer of an image in one malloc block.
void packImage(const ImageBuffer& image, int32_t* size, void** data) {
    // The size goes out as an int32_t, so larger images are dropped, as are empty ones. The
    // outputs are written only after packing succeeds; on any failure the caller's size stays at
    // the 0 it set beforehand and data is untouched.
    const uint32_t bytes = image.getPackedSize();
    if (bytes == 0 || bytes > uint32_t(INT32_MAX)) return;
    void* block = std::malloc(bytes);
    if (!block) return;
    const uint32_t written = image.pack(static_cast<uint8_t*>(block), bytes);
    if (written == 0) {
        std::free(block);
        return;
    }
    *data = block;
    *size = int32_t(written);
}

// Transforms set by plug-ins, keyed by actor id and index, each with the 64-bit value given along
// with it. Hold lock for every access to entries, so that a reader gets a transform and value from
// the same write.
struct MarkerTable {
    VellimMutex lock;
    std::map<std::pair<uint64_t, int32_t>, std::pair<OrvantiTransform, uint64_t>> entries;
};
// Created on first use and deliberately not deleted, so the table remains valid for calls that
// arrive while static objects are being destroyed.
MarkerTable& markerTable() {
    static MarkerTable* t = new MarkerTable();
    return *t;
}

// Latency timestamps nothing in this program updates.
const int64_t latencyStamps[3] = {0, 0, 0};

} // namespace
} // namespace plugininterface

using namespace plugininterface;

OrvantiCamera* pulseGetCamera(uint64_t cameraId, int32_t live) {
    return guarded<OrvantiCamera*>("pulseGetCamera", nullptr, [&]() -> OrvantiCamera* {
        const std::shared_ptr<Shot> shot = chosenShot(live);
        VideoLoader* loader = shot ? shot->getVideoLoader(cameraId) : nullptr;
        if (!loader) return nullptr;
        const std::shared_ptr<const Camera> camera = loader->getCamera(-1);
        if (!camera) return nullptr;
        // Zero-filled, so any byte toPluginCamera leaves alone reads as 0. The block passes to the
        // caller, who must free it.
        void* block = std::calloc(1, sizeof(OrvantiCamera));
        if (!block) return nullptr;
        camera->toPluginCamera(block);
        return static_cast<OrvantiCamera*>(block);
    });
}

int32_t pulseGetCameraIds(uint32_t capacity, uint64_t* ids, int32_t live) {
    return guarded<int32_t>("pulseGetCameraIds", 0, [&]() -> int32_t {
        const std::shared_ptr<Shot> shot = chosenShot(live);
        if (!shot) return 0;
        const std::vector<VideoLoader*> cameras = shot->cameras;
        // All ids or none: with three cameras, a capacity of 2 writes nothing yet still returns 3.
        // A caller can therefore ask with capacity 0, allocate, and ask again, checking the count
        // anew since the shot may have changed in between.
        if (capacity >= cameras.size() && !cameras.empty()) {
            if (!ids) {
                refuse("pulseGetCameraIds", "ids is null");
                return int32_t(cameras.size());
            }
            for (size_t i = 0; i < cameras.size(); ++i) ids[i] = cameras[i]->getUid();
        }
        return int32_t(cameras.size());
    });
}

uint64_t pulseGetCurrentCameraId(void) {
    return guarded<uint64_t>("pulseGetCurrentCameraId", 0, [&]() -> uint64_t {
        int index = -1;
        runOnGui([&] {
            if (CentralWindow* v = currentViewport()) index = v->cameraIndex;
        });
        const std::shared_ptr<Shot> shot = chosenShot(0);
        // The index was read on the GUI thread and the shot is fetched afterwards, so the two may
        // not belong together. The range check covers that case as well as the -1 left when there
        // is no viewport; both give id 0.
        if (!shot || index < 0 || size_t(index) >= shot->cameras.size()) return 0;
        return shot->cameras[size_t(index)]->getUid();
    });
}

void pulseGetCurrentImage(uint64_t cameraId, int32_t* size, void** data) {
    guardedVoid("pulseGetCurrentImage", [&] {
        if (!size || !data) {
            refuse("pulseGetCurrentImage", !size ? "size is null" : "data is null");
            return;
        }
        *size = 0;
        std::shared_ptr<CameraBase> device;
        StreamManager* manager = StreamManager::instance();
        // Devices are numbered from 0 and the first null ends the search. The shared pointer keeps
        // the match alive while its image is fetched and packed.
        for (size_t i = 0; manager; ++i) {
            std::shared_ptr<CameraBase> c = manager->cameraDevice(i);
            if (!c) break;
            if (c->getUid() == cameraId) {
                device = c;
                break;
            }
        }
        if (!device) return;
        const std::shared_ptr<ImageBuffer> image = device->getImage();
        if (image) packImage(*image, size, data);
    });
}

void pulseGetCurrentScreen(int32_t width, int32_t height, int32_t* size, void** data) {
    guardedVoid("pulseGetCurrentScreen", [&] {
        if (!size || !data) {
            refuse("pulseGetCurrentScreen", !size ? "size is null" : "data is null");
            return;
        }
        *size = 0;
        // Zero is accepted and means the viewport's own extent in that direction. At the upper
        // limit the pixels take 16384 * 16384 * 3 = 805306368 bytes, which still fits an int32_t.
        if (width < 0 || height < 0 || width > 16384 || height > 16384) {
            refuse("pulseGetCurrentScreen", "width or height out of range");
            return;
        }
        // The blocking call cannot be served by the thread that would wait for it.
        if (!qApp || onGuiThread()) {
            refuse("pulseGetCurrentScreen", "called on the GUI thread");
            return;
        }
        QImage image;
        runOnGui([&] {
            // Caught inside the GUI call so that the log names this export. The image then stays
            // null and the call ends with size 0.
            try {
                CentralWindow* v = currentViewport();
                if (!v) return;
                const int w = width > 0 ? width : v->width();
                const int h = height > 0 ? height : v->height();
                image = v->renderToFramebuffer(w, h);
            } catch (const std::exception& e) {
                reportException("pulseGetCurrentScreen", e.what());
            }
        });
        if (image.isNull()) return;
        if (image.format() != QImage::Format_RGB888) image = image.convertToFormat(QImage::Format_RGB888);
        // QImage pads its rows to four bytes; the image buffer wants them packed.
        const int w = image.width(), h = image.height();
        std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
        // Copied row by row because of that padding: a row 5 pixels wide holds 15 bytes of colour
        // but occupies 16 in the QImage.
        for (int r = 0; r < h; ++r) std::memcpy(rgb.data() + size_t(r) * size_t(w) * 3, image.constScanLine(r), size_t(w) * 3);
        const ImageBuffer::Ptr buffer =
            ImageBuffer::createFromImageData(uint32_t(w), uint32_t(h), rgb.data(), false, 0, videoframe_t(), 0, false);
        if (buffer) packImage(*buffer, size, data);
    });
}

void pulseGetTrackingVolume(float* minimum, float* maximum, int32_t live) {
    guardedVoid("pulseGetTrackingVolume", [&] {
        if (!minimum || !maximum) {
            refuse("pulseGetTrackingVolume", !minimum ? "minimum is null" : "maximum is null");
            return;
        }
        // Starts inverted so that the first camera sets both ends of each axis. Without any
        // camera, x and z stay inverted, with minimum FLT_MAX and maximum -FLT_MAX, which a caller
        // can detect by comparing the two.
        float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
        if (const std::shared_ptr<Shot> shot = chosenShot(live)) {
            const std::vector<VideoLoader*> cameras = shot->cameras;
            for (VideoLoader* loader : cameras) {
                const std::shared_ptr<const Camera> camera = loader ? loader->getCamera(-1) : nullptr;
                if (!camera) continue;
                const CamVec3 c = camera->getPosition();
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], c[k]);
                    hi[k] = std::max(hi[k], c[k]);
                }
            }
        }
        // The second axis is widened to cover at least 0 to 2500: cameras between 1800 and 2300
        // give 0 to 2500, while one at 3000 raises the top to 3000.
        if (lo[1] > 0.0f) lo[1] = 0.0f;
        if (hi[1] < 2500.0f) hi[1] = 2500.0f;
        std::memcpy(minimum, lo, sizeof(lo));
        std::memcpy(maximum, hi, sizeof(hi));
    });
}

namespace {
// The id is appended in lower-case hex without leading zeros, so brightness of camera 255 is read
// from "cameraSettings/brightnessff". The longest key used here needs 48 bytes with its
// terminator. An absent setting gives 0, the same as a stored 0.
float cameraSetting(const char* prefix, uint64_t cameraId) {
    char key[96];
    std::snprintf(key, sizeof(key), "cameraSettings/%s%llx", prefix, static_cast<unsigned long long>(cameraId));
    UiSettings& settings = UiSettings::instance();
    if (!settings.contains(QString::fromLatin1(key))) return 0.0f;
    return float(settings.getReal(key, 0.0));
}
} // namespace

float pulseGetBrightness(uint64_t cameraId) {
    return guarded<float>("pulseGetBrightness", 0.0f, [&] { return cameraSetting("brightness", cameraId); });
}

// Either pointer may be null to skip that value. The result is 1 even when no setting is stored,
// so it does not tell whether the values were ever set.
int32_t pulseGetWhiteBalance(uint64_t cameraId, float* red, float* blue) {
    return guarded<int32_t>("pulseGetWhiteBalance", 1, [&] {
        if (red) *red = cameraSetting("whiteBalanceRed", cameraId);
        if (blue) *blue = cameraSetting("whiteBalanceBlue", cameraId);
        return 1;
    });
}

double pulseGetFramerate(int32_t live) {
    return guarded<double>("pulseGetFramerate", 0.0, [&]() -> double {
        const std::shared_ptr<Shot> shot = chosenShot(live);
        // The rate is a fraction, for example 30000 / 1001 for about 29.97. A zero denominator
        // reports 0, as a missing shot does.
        if (!shot || shot->framerate.den == 0) return 0.0;
        return double(shot->framerate.num) / double(shot->framerate.den);
    });
}

int64_t pulseGetTime(void) {
    return guarded<int64_t>("pulseGetTime", 0, [] {
        StreamManager* manager = StreamManager::instance();
        (void)manager;
        // The result depends on the mode last given to setStreamTimestampMode, so times read
        // before and after a mode change are not comparable.
        return StreamManager::convertTimestamp(getTime(), streamTimestampMode());
    });
}

void pulseGetLatency(int64_t* first, int64_t* second, int64_t* third) {
    guardedVoid("pulseGetLatency", [&] {
        StreamManager::instance();
        const int64_t start = streamStartTime();
        int64_t* out[3] = {first, second, third};
        for (int k = 0; k < 3; ++k)
            if (out[k]) *out[k] = latencyStamps[k] - start;
    });
}

int32_t pulseIsTracking(int32_t live) {
    return guarded<int32_t>("pulseIsTracking", 0, [&] { return RealTimeNodeGraph::instance().isTracking(live != 0) ? 1 : 0; });
}

int32_t pulseIsSearching(int32_t live) {
    return guarded<int32_t>("pulseIsSearching", 0, [&]() -> int32_t {
        if (!live) return 0;
        std::shared_ptr<CWPlugin> panel = findPanel("track", "CWPluginTracking");
        if (!panel) return 0;
        bool searching = false;
        // Called by name through the meta-object, which needs no header of the panel class. The
        // direct connection runs it at once on the calling thread; if the call cannot be made,
        // searching stays false.
        QMetaObject::invokeMethod(panel.get(), "isSearching", Qt::DirectConnection, Q_RETURN_ARG(bool, searching));
        return searching ? 1 : 0;
    });
}

void pulseGetCurrentShotDirectory(char** directory) {
    guardedVoid("pulseGetCurrentShotDirectory", [&] {
        std::shared_ptr<CWPlugin> panel = findPanel("shotManagement", "CWPluginShotManagement");
        if (!panel) return;
        // The panel answers from its own copy of the open shot, taken under the
        // shot registry's lock, so any thread may ask.
        const std::string text = static_cast<CWPluginShotManagement*>(panel.get())->currentShotDirectory();
        // The caller must free the text. Without a panel the function has returned earlier and
        // directory is unchanged, so callers should set it to null first.
        if (directory) *directory = newText(text);
    });
}

int32_t pulseGetMarkerTransform(uint64_t actorId, int32_t index, OrvantiTransform* transform, uint64_t* value) {
    return guarded<int32_t>("pulseGetMarkerTransform", 0, [&]() -> int32_t {
        if (!transform) {
            refuse("pulseGetMarkerTransform", "transform is null");
            return 0;
        }
        MarkerTable& t = markerTable();
        VellimMutexLocker l(t.lock);
        auto it = t.entries.find({actorId, index});
        // An entry that was never set returns 0 and leaves both outputs as they were.
        if (it == t.entries.end()) return 0;
        std::memcpy(transform, &it->second.first, sizeof(OrvantiTransform));
        if (value) *value = it->second.second;
        return 1;
    });
}

int32_t pulseSetMarkerTransform(uint64_t actorId, int32_t index, const OrvantiTransform* transform, uint64_t value) {
    return guarded<int32_t>("pulseSetMarkerTransform", 0, [&]() -> int32_t {
        if (!transform) {
            refuse("pulseSetMarkerTransform", "transform is null");
            return 0;
        }
        MarkerTable& t = markerTable();
        VellimMutexLocker l(t.lock);
        // Creates the entry or reuses the existing one, so a second call for the same actor and
        // index replaces both transform and value. Nothing in this file removes entries.
        auto& slot = t.entries[{actorId, index}];
        std::memcpy(&slot.first, transform, sizeof(OrvantiTransform));
        slot.second = value;
        return 1;
    });
}

// A string literal, which must not be freed, unlike the text from pulseGetStatus, which is a new
// malloc block on each call.
const char* pulseGetVersion(void) { return "Orvanti Viewer Pulse-1.0.267v Quiet Heron"; }
char* pulseGetStatus(void) { return newText("ok"); }
int32_t pulseGetBackgroundQuality(void) { return 100; }
float pulseGetCalibrationAccuracy(void) { return -1.0f; }
int32_t pulseGetTrackingQuality(void) { return 0; }
