// The plug-in loader, the host suites and the exports they share.
#include "plugininterface/PluginLoader.h"

#include "plugininterface/PluginInterface.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "app/Program.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/PhysiologicalAngles.h"
#include "core/misc/ThreadLineRoute.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"
#include "orvanti/PluginExports.h"
#include "platform/SharedLibrary.h"

namespace plugininterface {
namespace {

// Finds plug-in libraries, initialises them through one of two entry points and offers them tables
// of host functions by name. loadPlugins fills the suite tables and then passes each matching file
// to initialise, in that order because an init function may already call pulseGetHostSuite. A
// library that initialises leaves its descriptor in one process-wide list, which startPlugins and
// unloadPlugins later walk in load order. The suite functions are thin adapters over the settings,
// the shots, the log and the panel exports; many run inside guarded, so that an exception becomes
// a fallback value instead of crossing into plug-in code.
constexpr int PLUGIN_INIT_ISSUE = 25;

// Descriptors and names live until the process ends: plug-ins keep pointers
// to them, and nothing destroys the list at exit.
std::vector<PluginDescriptor*>& pluginList() {
    static auto* list = new std::vector<PluginDescriptor*>;
    return *list;
}

// ---- descriptor defaults and forwarders

void defaultDescriptorCall(PluginDescriptor* descriptor) {
    // Serves as both deinit and start until the plug-in sets its own, so a plug-in without them
    // still gets a call that does no more than log.
    logVerbose("default plugin deinit %s", descriptor && descriptor->name ? descriptor->name : "");
}
// Keeps stop callable for a plug-in that sets none.
void defaultStop() {}

// The forwarders take the descriptor to reach the plug-in's own callback, which stays null until
// the plug-in sets it, as newDescriptor zeroes the block. A null descriptor or callback is
// skipped, and the answer is 0 either way.
int forwardShotChanged(PluginDescriptor* descriptor, const char* previous, const char* next) {
    if (descriptor && descriptor->shotChanged) descriptor->shotChanged(previous, next);
    return 0;
}
int forwardIntPairEvent(PluginDescriptor* descriptor, int32_t first, int32_t second) {
    if (descriptor && descriptor->intPairEvent) descriptor->intPairEvent(first, second);
    return 0;
}
int forwardActorModeChanged(PluginDescriptor* descriptor, int32_t actorId, int32_t mode) {
    if (descriptor && descriptor->actorModeChanged) descriptor->actorModeChanged(actorId, mode);
    return 0;
}
// Third member of the record that initialise hands to ovInitPlugin: a callable that answers 0.
int zeroFunction() { return 0; }

// Prepares a descriptor in which each callback is either a working default or null. withSuite
// decides where the suite getter is found: initPlugin gets it in the descriptor, ovInitPlugin
// through its PluginInitRecord. Null when memory runs out; the caller then releases the library.
PluginDescriptor* newDescriptor(void* module, bool withSuite) {
    // calloc, since the fields not set below must read as null or zero: the forwarders test their
    // callbacks, and the panel exports test panelHolder. It also pairs with the std::free calls in
    // initialise.
    auto* d = static_cast<PluginDescriptor*>(std::calloc(1, sizeof(PluginDescriptor)));
    if (!d) return nullptr;
    d->interfaceVersion = ORVANTI_INTERFACE_VERSION;
    d->reservedInt1 = 1;
    d->reservedInt2 = 1;
    d->dockArea = 2;
    d->deinit = defaultDescriptorCall;
    d->start = defaultDescriptorCall;
    d->stop = defaultStop;
    d->getHostSuite = withSuite ? pulseGetHostSuite : nullptr;
    d->forwardShotChanged = forwardShotChanged;
    d->forwardIntPairEvent = forwardIntPairEvent;
    d->forwardActorModeChanged = forwardActorModeChanged;
    // The library handle stays with the descriptor. A listed plug-in's library is not released by
    // this loader, as start, stop and deinit still run its code.
    d->module = module;
    return d;
}

// ---- suites

bool keyGiven(const char* call, const char* key) {
    if (key) return true;
    refuse(call, "key is null");
    return false;
}

// Defines the setting with the new value as its default, then sets it. A null value is stored as
// empty text, while a null key is refused. Gives 1 when stored, 0 for a refused key or an
// exception.
int32_t suiteStoreString(PluginDescriptor*, const char* key, const char* value) {
    return guarded<int32_t>("storeString", 0, [&]() -> int32_t {
        if (!keyGiven("storeString", key)) return 0;
        const QString k = QString::fromLatin1(key);
        const QString v = QString::fromLatin1(value ? value : "");
        UiSettings& s = UiSettings::instance();
        s.defineText(k, v);
        // The setter takes the key as bytes, so the Latin-1 key goes in as UTF-8; a plain ASCII
        // key keeps the bytes it came with.
        s.setString(k.toUtf8().constData(), v);
        return 1;
    });
}
// Same steps as suiteStoreString. The result speaks of success alone: storing the number 0 still
// gives 1.
int32_t suiteStoreInt(PluginDescriptor*, const char* key, int32_t value) {
    return guarded<int32_t>("storeInt", 0, [&]() -> int32_t {
        if (!keyGiven("storeInt", key)) return 0;
        const QString k = QString::fromLatin1(key);
        UiSettings& s = UiSettings::instance();
        s.defineInt(k, value);
        s.setInt(k.toUtf8().constData(), value);
        return 1;
    });
}
int32_t suiteStoreDouble(PluginDescriptor*, const char* key, double value) {
    return guarded<int32_t>("storeDouble", 0, [&]() -> int32_t {
        if (!keyGiven("storeDouble", key)) return 0;
        const QString k = QString::fromLatin1(key);
        UiSettings& s = UiSettings::instance();
        s.defineReal(k, value);
        s.setReal(k.toUtf8().constData(), value);
        return 1;
    });
}
// Copies a text setting into the plug-in's buffer as UTF-8, cut to fit. The buffer itself is the
// result in every case, also after a refusal or an exception, so the result does not tell whether
// the call succeeded.
char* suiteRetrieveString(PluginDescriptor*, const char* key, char* buffer, int32_t length, const char* fallback) {
    return guarded<char*>("retrieveString", buffer, [&]() -> char* {
        if (!buffer || length <= 0) {
            refuse("retrieveString", !buffer ? "buffer is null" : "length is not positive");
            return buffer;
        }
        // Emptied before anything else can fail, so that a refused key or an exception leaves a
        // readable empty string rather than the buffer's old bytes.
        buffer[0] = '\0';
        if (!keyGiven("retrieveString", key)) return buffer;
        const QString k = QString::fromLatin1(key);
        const QString d = QString::fromLatin1(fallback ? fallback : "");
        UiSettings& s = UiSettings::instance();
        s.defineText(k, d);
        const QByteArray text = s.getText(k, d).toUtf8();
        // One byte is kept for the terminator: length 4 and the text "hello" give n = min(5, 3) =
        // 3 and so "hel". With length 1, n is 0 and only the terminator is written. length is at
        // least 1 here, so the subtraction cannot wrap.
        const size_t n = std::min(size_t(text.size()), size_t(length) - 1);
        std::memcpy(buffer, text.constData(), n);
        buffer[n] = '\0';
        return buffer;
    });
}
// The fallback serves twice: as the default the setting is defined with, and as the answer when
// the key is refused or something throws. A plug-in cannot tell these cases from a stored value
// equal to it.
int32_t suiteRetrieveInt(PluginDescriptor*, const char* key, int32_t fallback) {
    return guarded<int32_t>("retrieveInt", fallback, [&]() -> int32_t {
        if (!keyGiven("retrieveInt", key)) return fallback;
        const QString k = QString::fromLatin1(key);
        UiSettings& s = UiSettings::instance();
        s.defineInt(k, fallback);
        return s.getValue(k, fallback);
    });
}
double suiteRetrieveDouble(PluginDescriptor*, const char* key, double fallback) {
    return guarded<double>("retrieveDouble", fallback, [&]() -> double {
        if (!keyGiven("retrieveDouble", key)) return fallback;
        const QString k = QString::fromLatin1(key);
        UiSettings& s = UiSettings::instance();
        s.defineReal(k, fallback);
        return s.getReal(k, fallback);
    });
}

int32_t streamActorIds(int32_t capacity, int32_t* ids, int32_t live) {
    return guarded<int32_t>("getActorIds", 0, [&]() -> int32_t {
        // No room is a plain 0 without a warning. The test also keeps a negative capacity from
        // turning into a huge size_t below.
        if (capacity <= 0) return 0;
        if (!ids) {
            refuse("getActorIds", "ids is null");
            return 0;
        }
        // pulseGetActorIds writes 64-bit ids, so it gets a buffer of its own, and each id is then
        // narrowed into the plug-in's 32-bit array.
        std::vector<int64_t> wide(static_cast<size_t>(capacity));
        const int32_t n = pulseGetActorIds(capacity, wide.data(), live);
        for (int32_t i = 0; i < n; ++i) ids[i] = int32_t(wide[size_t(i)]);
        return n;
    });
}
// Asks with the live flag set and, only when that gives nothing, without it, so a live record wins
// over another one for the same id.
OrvantiActor* streamActorRecord(int32_t actorId) {
    OrvantiActor* actor = pulseGetActor(actorId, 1);
    return actor ? actor : pulseGetActor(actorId, 0);
}
int32_t streamActorMode(int32_t actorId) { return pulseGetActorMode(actorId, 0); }
// Gives the number of cameras whatever the capacity, and fills ids only when all of them fit. With
// 3 cameras, a capacity of 2 writes nothing and returns 3, so a plug-in can ask with 0 first and
// come back with enough room.
int32_t streamCameraIds(int32_t capacity, uint32_t* ids, int32_t live) {
    return guarded<int32_t>("getCameraIds", 0, [&]() -> int32_t {
        const std::shared_ptr<Shot> shot = chosenShot(live);
        if (!shot) return 0;
        const std::vector<VideoLoader*> cameras = shot->cameras;
        if (capacity >= 0 && size_t(capacity) >= cameras.size() && !cameras.empty()) {
            // Tested only where ids would be written, so a plug-in that just asks for the number
            // may pass null without a warning.
            if (!ids) {
                refuse("getCameraIds", "ids is null");
                return int32_t(cameras.size());
            }
            for (size_t i = 0; i < cameras.size(); ++i) ids[i] = uint32_t(cameras[i]->getUid());
        }
        return int32_t(cameras.size());
    });
}
// Same order as streamActorRecord: the live flag first, then without it.
OrvantiCamera* streamCameraRecord(uint64_t cameraId) {
    OrvantiCamera* camera = pulseGetCamera(cameraId, 1);
    return camera ? camera : pulseGetCamera(cameraId, 0);
}
// count goes both ways: the buffer's capacity in floats on entry, the number of values on return.
// With 60 values and a capacity of 50 it sets *count to 60 and returns null, so that the plug-in
// can grow its buffer and ask again. Without a shot, actor or current pose the result is null too,
// but *count stays as it was.
float* streamCurrentDofs(int32_t actorId, int32_t live, float* buffer, int32_t* count) {
    return guarded<float*>("getCurrentDofs", nullptr, [&]() -> float* {
        if (!count) {
            refuse("getCurrentDofs", "count is null");
            return nullptr;
        }
        const std::shared_ptr<Shot> shot = chosenShot(live);
        if (!shot) return nullptr;
        std::vector<float> values;
        {
            // Only the copy is made under the actor lock; the write into plug-in memory comes
            // after its release.
            std::shared_lock<VellimMutex> shared(shot->actorLock);
            auto it = shot->skeletons.find(actorId);
            if (it == shot->skeletons.end() || it->second.currentPose.empty()) return nullptr;
            values = it->second.currentPose;
        }
        // Read before the next line overwrites it with the needed size.
        const int32_t capacity = *count;
        *count = int32_t(values.size());
        if (capacity < int32_t(values.size())) return nullptr;
        // Reached only when the capacity suffices, so asking for the size with a null buffer and
        // *count = 0 gives no warning.
        if (!buffer) {
            refuse("getCurrentDofs", "buffer is null");
            return nullptr;
        }
        std::memcpy(buffer, values.data(), values.size() * sizeof(float));
        return buffer;
    });
}

// Computes one angle from the actor's current pose. Pose and skeleton are copied under the lock of
// the shot that knows the actor, and the calculation works on the copies with no actor lock held.
// NaN stands for each kind of missing answer: a negative code, an unknown actor, no pose, a failed
// calculation or an exception.
float chartJointAngle(int32_t actorId, int32_t code) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return guarded<float>("getJointAngle", nan, [&]() -> float {
        int angle = 0;
        bool side = false;
        if (!jointAngleOfCode(code, angle, side)) return nan;
        std::shared_ptr<const Skeleton> skeleton;
        std::vector<float> values;
        bool found = false;
        // Looks in one shot unless an earlier one already had the actor. The actor's presence
        // settles the search, even when its pose is empty; the result is then NaN and the next
        // shot is not consulted.
        auto look = [&](Shot* shot) {
            if (found || !shot) return;
            std::shared_lock<VellimMutex> shared(shot->actorLock);
            auto it = shot->skeletons.find(actorId);
            if (it == shot->skeletons.end()) return;
            found = true;
            // The shared pointer keeps the skeleton alive after the lock is released, even if the
            // shot drops the actor meanwhile.
            skeleton = it->second.skeleton;
            values = it->second.currentPose;
        };
        const std::shared_ptr<Shot> active = Shot::getActiveShot();
        // The active shot goes before the live one. Each call of look releases its lock on return,
        // so two actor locks are not held together.
        look(active.get());
        look(Shot::getLiveShot());
        // Unknown actor, no skeleton or no current pose: no angle to give.
        if (!found || !skeleton || values.empty()) return nan;
        const PoseBuffer pose(values, 0, 0);
        std::vector<float> out;
        // An empty output counts as a failure like a false result, since front() needs an element.
        if (!computePhysiologicalAngle(out, angle, *skeleton, nullptr, -1, &pose, side, false) || out.empty())
            return nan;
        return out.front();
    });
}

void deviceNothing() {}

// The "NetworkLog" suite: a plug-in's lines about what it exposes on the
// network, outside the log's rate limit.
void networkLogInfo(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    vlogUnlimited(LOG_NOTE, format, args);
    va_end(args);
}
void networkLogWarning(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    vlogUnlimited(LOG_WARNING, format, args);
    va_end(args);
}

// The "ClientLog" suite: the calling thread's lines go to the plug-in's
// function (the log's line route has the same signature).
static_assert(std::is_same<OrvantiClientLineFunction, LineRoute>::value, "client lines are routed lines");
void setClientLineFunction(OrvantiClientLineFunction function) { setThreadLineRoute(function); }

// One value variable per widget kind, shared by every plug-in: each widget
// made through the suite restores its stored value into it, so it is the
// default of the next widget of that kind.
int32_t configIntValue = 0;
double configDoubleValue = 0.0;
int32_t configBoolValue = 0;

// Passes the shared variable as the value of the new box. If one spin box reads back 7,
// configIntValue holds 7, and the next call offers 7 as the default of its own setting.
void configSpinBox(PluginDescriptor* d, const char* key, const char* label, int32_t minimum, int32_t maximum,
                   int32_t step) {
    pulsePanelAddSpinBox(d, key, label, minimum, maximum, &configIntValue, step);
}
void configDoubleSpinBox(PluginDescriptor* d, const char* key, const char* label, double minimum, double maximum,
                         double step) {
    pulsePanelAddDoubleSpinBox(d, key, label, minimum, maximum, &configDoubleValue, step);
}
void configCheckBox(PluginDescriptor* d, const char* key, const char* label) {
    pulsePanelAddCheckBox(d, key, label, &configBoolValue);
}

using Slot = void*;
// Functions of different signatures share one table type through this cast. The table carries no
// types, so a plug-in must cast each entry back to its real signature before calling it.
template <class F> Slot slot(F f) { return reinterpret_cast<Slot>(f); }

// The tables that plug-ins receive. Their static storage keeps a pointer handed out valid while
// the program runs, and their lengths must match the lists in fillSuites.
Slot memorySuite[2];
Slot logSuite[3];
Slot networkLogSuite[2];
Slot clientLogSuite[1];
Slot settingsSuite[6];
Slot streamSuite[10];
Slot deviceSuite[4];
Slot chartSuite[3];
Slot configSuite[3];

std::map<std::string, Slot*>& suiteMap() {
    static std::map<std::string, Slot*> map;
    return map;
}

// Writes the tables and enters them by name. A plug-in knows an entry by its position alone, so a
// new function belongs at the end of its list, and the array above has to grow with it: memcpy
// copies the size of the local list. loadPlugins calls this for each folder, and a repeat writes
// the same pointers again.
void fillSuites() {
    Slot memory[] = {slot(&std::malloc), slot(&std::free)};
    Slot log[] = {slot(&pulseLogInfo), slot(&pulseLogWarning), slot(&pulseLogError)};
    Slot networkLog[] = {slot(&networkLogInfo), slot(&networkLogWarning)};
    Slot clientLog[] = {slot(&setClientLineFunction)};
    Slot settings[] = {slot(&suiteStoreString),    slot(&suiteStoreInt),    slot(&suiteStoreDouble),
                       slot(&suiteRetrieveString), slot(&suiteRetrieveInt), slot(&suiteRetrieveDouble)};
    // The null holds position 4, so that pulseGetNumCameras stays at 5 and the functions after it
    // keep their places.
    Slot stream[] = {slot(&pulseGetNumActors),  slot(&streamActorIds),     slot(&streamActorRecord),
                     slot(&streamActorMode),    nullptr,                   slot(&pulseGetNumCameras),
                     slot(&streamCameraIds),    slot(&pulseGetCurrentCameraId), slot(&streamCameraRecord),
                     slot(&streamCurrentDofs)};
    // Only position 2 has a function; the null entries keep it there.
    Slot device[] = {nullptr, nullptr, slot(&deviceNothing), nullptr};
    Slot chart[] = {slot(&chartSelectChart), slot(&chartSelectSkeleton), slot(&chartJointAngle)};
    Slot config[] = {slot(&configSpinBox), slot(&configDoubleSpinBox), slot(&configCheckBox)};
    std::memcpy(memorySuite, memory, sizeof memory);
    std::memcpy(logSuite, log, sizeof log);
    std::memcpy(networkLogSuite, networkLog, sizeof networkLog);
    std::memcpy(clientLogSuite, clientLog, sizeof clientLog);
    std::memcpy(settingsSuite, settings, sizeof settings);
    std::memcpy(streamSuite, stream, sizeof stream);
    std::memcpy(deviceSuite, device, sizeof device);
    std::memcpy(chartSuite, chart, sizeof chart);
    std::memcpy(configSuite, config, sizeof config);
    auto& map = suiteMap();
    map["Memory"] = memorySuite;
    map["Log"] = logSuite;
    map["NetworkLog"] = networkLogSuite;
    map["ClientLog"] = clientLogSuite;
    map["Settings"] = settingsSuite;
    map["Stream"] = streamSuite;
    map["Device"] = deviceSuite;
    map["Chart"] = chartSuite;
    map["Config"] = configSuite;
}

// The size test comes first because the subtraction would wrap for a text shorter than the ending.
// "MyPlugin.so" has 11 characters, so 3 are compared from position 8.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Takes one library from file to listed plug-in. initPlugin is looked up only when ovInitPlugin is
// absent, so a library with both gets no second try after a failure. Once the library is loaded,
// each way out without a listed plug-in releases it, and frees the descriptor if one was made.
void initialise(const std::string& path, const std::string& name, const std::vector<std::string>& filters) {
    platform::LibraryHandle library = platform::loadLibrary(path);
    if (!library) return;
    for (const std::string& word : filters) {
        // A word matches anywhere in the file name. Empty words are skipped, because find would
        // report them at position 0 and so keep out every library.
        if (!word.empty() && name.find(word) != std::string::npos) {
            platform::releaseLibrary(library);
            return;
        }
    }
    // Which code the program runs, and so what it may open to the network:
    // always in the log, however busy the start was.
    logUnlimited(LOG_NOTE, "initing plugin %s", path.c_str());
    if (auto ovInit = reinterpret_cast<OvInitPluginFunction>(platform::findSymbol(library, "ovInitPlugin"))) {
        PluginDescriptor* d = newDescriptor(library, false);
        if (!d) {
            platform::releaseLibrary(library);
            return;
        }
        PluginInitRecord record{d, pulseGetHostSuite, zeroFunction};
        const char* result = ovInit(&record);
        if (result) {
            // Copied, so that the name does not depend on how long the plug-in's own string lasts.
            d->name = strdup(result);
            logNote("loaded plugin %s", d->name);
            pluginList().push_back(d);
        } else {
            logNote("%s::initPlugin() was unsuccessful", path.c_str());
            std::free(d);
            platform::releaseLibrary(library);
        }
        return;
    }
    if (auto init = reinterpret_cast<InitPluginFunction>(platform::findSymbol(library, "initPlugin"))) {
        PluginDescriptor* d = newDescriptor(library, true);
        if (!d) {
            platform::releaseLibrary(library);
            return;
        }
        // This entry point has to fill in the name itself. Success without a name counts as
        // failure, as startPlugins builds the settings key from the name.
        if (init(d) && d->name) {
            pluginList().push_back(d);
        } else {
            storeKeyedMessage(PLUGIN_INIT_ISSUE, "Plugin initialization failed", "The plugin %s could not be initialized",
                              path.c_str());
            logNote("%s: initPlugin() function was unsuccessful", path.c_str());
            std::free(d);
            platform::releaseLibrary(library);
        }
        return;
    }
    platform::releaseLibrary(library);
}

} // namespace

// initialise matches these as case-sensitive parts of the file name, so "libOrvantiForgePlugin.so"
// would be kept out.
const std::vector<std::string>& defaultPluginFilters() {
    static const std::vector<std::string> filters{"OrvantiPulse", "OrvantiForge"};
    return filters;
}

// Plain text joining: no folder is checked or resolved here. One that cannot be listed just ends
// its loadPlugins call early.
std::vector<std::string> pluginFolders(const std::string& executableDirectory) {
    return {executableDirectory, executableDirectory + "/../plugins", executableDirectory + "/../plugins/Release",
            executableDirectory + "/plugins"};
}

void loadPlugins(const std::string& directory, const std::vector<std::string>& filters) {
    fillSuites();
    logNote("loading plugins from %s...", directory.c_str());
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::listDirectory(directory, entries)) return;
    for (const platform::DirectoryEntry& entry : entries) {
        // Entries whose type the listing does not report are let through as well; one that is no
        // library drops out when loadLibrary fails.
        if (entry.type != platform::EntryType::RegularFile && entry.type != platform::EntryType::NotReported) continue;
        // Shared objects here end in ".so"; the test is case-sensitive.
        if (!endsWith(entry.name, ".so") || entry.name.find("Plugin") == std::string::npos) continue;
        initialise(directory + "/" + entry.name, entry.name, filters);
    }
}

void startPlugins() {
    UiSettings& s = UiSettings::instance();
    for (PluginDescriptor* d : pluginList()) {
        // pulseAddPanel reads the same key: for a plug-in named "Foo", switching off
        // "plugins/Foo-load" stops both its start call and its panel.
        const std::string key = std::string("plugins/") + d->name + "-load";
        s.defineBool(key, true);
        if (s.getBool(key.c_str(), true)) {
            if (d->start) d->start(d);
        } else {
            unloadedPluginNames().push_back(d->name);
        }
    }
}

// Also reaches plug-ins that startPlugins passed over, so a plug-in's stop and deinit must cope
// with never having been started. The null tests matter because a plug-in can overwrite the
// defaults of newDescriptor. Descriptors and libraries stay in place afterwards.
void unloadPlugins() {
    for (PluginDescriptor* d : pluginList()) {
        if (d->stop) d->stop();
        if (d->deinit) d->deinit(d);
    }
}

const std::vector<PluginDescriptor*>& loadedPlugins() { return pluginList(); }

bool jointAngleOfCode(int32_t code, int& angle, bool& sideFlag) {
    if (code < 0) return false;
    struct Range {
        int32_t first, last, base, step;
        bool side;
    };
    // step 3: triples sharing one angle index; step 1: one index per code;
    // step 0: every code gives the base.
    static const Range table[] = {
        {0, 29, 0, 3, true},     {30, 30, 30, 0, true},    {31, 48, 31, 3, true},   {49, 78, 0, 3, false},
        {79, 79, 30, 0, false},  {80, 100, 31, 3, false},  {101, 105, 52, 1, false}, {106, 111, 1, 0, false},
        {112, 114, 63, 0, false}, {115, 118, 66, 1, false},
    };
    for (const Range& r : table) {
        if (code < r.first || code > r.last) continue;
        const int32_t k = code - r.first;
        // Step 3 rounds down to the start of a triple: code 35 falls in the range from 31, k is 4,
        // (4 / 3) * 3 is 3 and the angle 34, the same as for codes 34 and 36. Step 1 counts on, so
        // code 103 gives 52 + 2 = 54. Step 0 gives the base, so codes 106 to 111 all mean angle 1.
        angle = r.base + (r.step == 3 ? (k / 3) * 3 : r.step == 1 ? k : 0);
        sideFlag = r.side;
        return true;
    }
    // The ranges cover 0 to 118 without a gap, so this is reached from 119 up: such codes are
    // answered with angle 1 and no side flag, not refused.
    angle = 1;
    sideFlag = false;
    return true;
}

} // namespace plugininterface

using namespace plugininterface;

// Names match exactly, case included. The result is a bare table without a length, so the plug-in
// has to know its layout. Null for a null or unknown name, and for every name before the first
// loadPlugins.
void* pulseGetHostSuite(const char* name) {
    if (!name) return nullptr;
    auto& map = suiteMap();
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second;
}

// A plug-in's own lines go as it wrote them, also from a thread whose other
// lines it takes ("ClientLog").
void pulseLogInfo(const char* format, ...) {
    if (!format) return;
    const ThreadLineRouteScope asWritten(nullptr);
    va_list args;
    va_start(args, format);
    vlogAtLevel(4, format, args);
    va_end(args);
}
// Differs from pulseLogInfo only in the level handed to vlogAtLevel: 2 here, 4 there and 1 in
// pulseLogError.
void pulseLogWarning(const char* format, ...) {
    if (!format) return;
    const ThreadLineRouteScope asWritten(nullptr);
    va_list args;
    va_start(args, format);
    vlogAtLevel(2, format, args);
    va_end(args);
}
void pulseLogError(const char* format, ...) {
    if (!format) return;
    const ThreadLineRouteScope asWritten(nullptr);
    va_list args;
    va_start(args, format);
    vlogAtLevel(1, format, args);
    va_end(args);
}

// Zero stands for a missing shot and an exception as well as for a shot without cameras.
int32_t pulseGetNumCameras(int32_t live) {
    return guarded<int32_t>("pulseGetNumCameras", 0, [&]() -> int32_t {
        const std::shared_ptr<Shot> shot = chosenShot(live);
        return shot ? int32_t(shot->cameras.size()) : 0;
    });
}
