/* A plug-in for the loader tests, built only against the public headers.
 *
 * Its entry point behaves as the environment says when it runs, so one file
 * copied under several names covers the loader's cases:
 *   ORVANTI_TEST_PLUGIN_INIT  "fail"   the entry point reports failure
 *                             "noname" initPlugin succeeds without a name
 *   ORVANTI_TEST_PLUGIN_NAME  the name it gives (default "TestPlugin")
 * Built with ORVANTI_TEST_BOTH_ENTRIES it exports "ovInitPlugin" as well.
 *
 *   ORVANTI_TEST_PLUGIN_CALLBACKS set: start registers a pose and an AR-tag
 *                             callback, stop removes them; the first pose
 *                             notes "pose", the first tags "tags", and any
 *                             call after stop "late-call"
 *   ORVANTI_TEST_PLUGIN_PANEL  set: the entry point asks for a panel and
 *                             fills it ("panel" or "no-panel"); each change
 *                             of a widget notes "changed:<name>"
 *   ORVANTI_TEST_PLUGIN_VIDEO  a folder: whenever the host announces a shot,
 *                             the plug-in asks the "Stream" suite for the
 *                             active shot's cameras and registers a video
 *                             callback for the first one ("video-registered"
 *                             or "video-refused"); call n of that callback
 *                             writes the frame's rows to <folder>/image<n>.rgb
 *                             (renamed into place once complete) and notes
 *                             "video:<n>:<width>x<height>:<timestamp>"
 *   ORVANTI_TEST_PLUGIN_EVENTS a file that gets one word per call, followed
 *                             by ';' (read when the entry point runs, so each
 *                             copy keeps its own file, also after the host
 *                             released the library)
 * The same words are kept in testPluginEvents(). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvanti/Orvanti.h"

#if defined(__GNUC__)
#define TEST_EXPORT __attribute__((visibility("default")))
#else
#define TEST_EXPORT
#endif

/* Weak: the platform tests load this module into a binary without the host's
 * exports; the calls below are made only where the host has them. */
#pragma weak pulseRegisterPoseCallback
#pragma weak pulseUnregisterPoseCallback
#pragma weak pulseRegisterARTagCallback
#pragma weak pulseUnregisterARTagCallback
#pragma weak pulseRegisterVideoCallback
#pragma weak pulseUnregisterVideoCallback
#pragma weak pulseAddPanel
#pragma weak pulsePanelAddLabel
#pragma weak pulsePanelAddSpinBox
#pragma weak pulsePanelAddCheckBox
#pragma weak pulsePanelAddSeparator
#pragma weak pulsePanelAddLineEdit
#pragma weak pulsePanelAddList
#pragma weak pulsePanelAddListItem
#pragma weak pulsePanelAddButton

static char events[8192];
static char nameBuffer[64];
static char eventsPath[1024];

static void note(const char* word) {
    size_t used = strlen(events);
    size_t length = strlen(word);
    if (used + length + 2 > sizeof events) return;
    memcpy(events + used, word, length);
    events[used + length] = ';';
    events[used + length + 1] = 0;
    if (eventsPath[0]) {
        FILE* f = fopen(eventsPath, "a");
        if (f) {
            fprintf(f, "%s;", word);
            fclose(f);
        }
    }
}

static void rememberEventsPath(void) {
    const char* path = getenv("ORVANTI_TEST_PLUGIN_EVENTS");
    if (path && strlen(path) < sizeof eventsPath) strcpy(eventsPath, path);
}

TEST_EXPORT const char* testPluginEvents(void) { return events; }

static volatile int stopped;
static int sawPose, sawTags, sawLate;
static int withCallbacks;

static void lateCall(void) {
    if (!sawLate) note("late-call");
    sawLate = 1;
}
static void onPose(OrvantiPose* pose, int32_t q) {
    (void)pose;
    (void)q;
    if (stopped) {
        lateCall();
        return;
    }
    if (!sawPose) note("pose");
    sawPose = 1;
}
static void onTags(int64_t timestamp, int32_t count, OrvantiARTag* tags) {
    (void)timestamp;
    (void)count;
    (void)tags;
    if (stopped) {
        lateCall();
        return;
    }
    if (!sawTags) note("tags");
    sawTags = 1;
}

static char videoFolder[1024];
static PluginGetHostSuiteFunction hostSuite;
static uint64_t videoCamera;
static int videoCalls;

/* Keeps every frame the host hands over, as a plug-in that streams them would
 * send them on. */
static void onVideo(OrvantiImage* image) {
    char word[96], path[1100], part[1110];
    FILE* f;
    size_t bytes;
    if (stopped) {
        lateCall();
        return;
    }
    ++videoCalls;
    snprintf(word, sizeof word, "video:%d:%dx%d:%lld", videoCalls, (int)image->width, (int)image->height,
             (long long)image->timestamp);
    bytes = image->data && image->width > 0 && image->height > 0 ? (size_t)image->width * (size_t)image->height * 3u : 0u;
    snprintf(path, sizeof path, "%s/image%d.rgb", videoFolder, videoCalls);
    snprintf(part, sizeof part, "%s.part", path);
    f = fopen(part, "wb");
    if (f) {
        const int written = bytes == 0 || fwrite(image->data, 1, bytes, f) == bytes;
        if (fclose(f) == 0 && written) rename(part, path);
    }
    note(word);
}

/* A shot was opened: its first camera's frames are the ones wanted. */
static void onShotChanged(const char* previous, const char* directory) {
    const OrvantiStreamSuite* stream;
    uint32_t ids[16];
    int32_t n;
    (void)previous;
    (void)directory;
    if (!videoFolder[0] || !pulseRegisterVideoCallback || !hostSuite || stopped) return;
    stream = (const OrvantiStreamSuite*)hostSuite("Stream");
    if (!stream || !stream->getCameraIds) return;
    n = stream->getCameraIds(16, ids, 0);
    if (n < 1 || n > 16) return;
    if (videoCamera) pulseUnregisterVideoCallback(videoCamera);
    videoCamera = ids[0];
    note(pulseRegisterVideoCallback(videoCamera, onVideo) ? "video-registered" : "video-refused");
}

static void onStart(PluginDescriptor* descriptor) {
    (void)descriptor;
    note("start");
    if (withCallbacks) {
        pulseRegisterPoseCallback(onPose);
        pulseRegisterARTagCallback(onTags);
    }
}
static void onStop(void) {
    note("stop");
    if (withCallbacks) {
        pulseUnregisterPoseCallback(onPose);
        pulseUnregisterARTagCallback(onTags);
    }
    if (videoCamera && pulseUnregisterVideoCallback) pulseUnregisterVideoCallback(videoCamera);
    videoCamera = 0;
    stopped = 1;
}

static void onWidgetChanged(const char* name) {
    char word[96];
    snprintf(word, sizeof word, "changed:%s", name ? name : "");
    note(word);
}

static int32_t frames = 2101;
static int32_t enabled = 5;

static void buildPanel(PluginDescriptor* descriptor) {
    descriptor->widgetChanged = onWidgetChanged;
    if (!pulseAddPanel || !pulseAddPanel(descriptor)) {
        note("no-panel");
        return;
    }
    note("panel");
    pulsePanelAddLabel(descriptor, "title", "Test plug-in");
    pulsePanelAddSpinBox(descriptor, "frames", "Frames:", 0, 10000, &frames, 1);
    pulsePanelAddCheckBox(descriptor, "enabled", "Enabled", &enabled);
    pulsePanelAddSeparator(descriptor);
    pulsePanelAddLineEdit(descriptor, "host", "Host:");
    pulsePanelAddList(descriptor, "clients", "Clients:");
    pulsePanelAddListItem(descriptor, "clients", "first client", -1);
    pulsePanelAddListItem(descriptor, "clients", "second client", -1);
    pulsePanelAddButton(descriptor, "connect", "Connect");
}
static void onDeinit(PluginDescriptor* descriptor) {
    (void)descriptor;
    note("deinit");
}

static const char* chosenName(void) {
    const char* name = getenv("ORVANTI_TEST_PLUGIN_NAME");
    if (!name || !*name) name = "TestPlugin";
    strncpy(nameBuffer, name, sizeof nameBuffer - 1);
    return nameBuffer;
}

static int failing(const char* how) {
    const char* mode = getenv("ORVANTI_TEST_PLUGIN_INIT");
    return mode && strcmp(mode, how) == 0;
}

static void install(PluginDescriptor* descriptor) {
    note(descriptor->interfaceVersion == ORVANTI_INTERFACE_VERSION ? "version-ok" : "version-bad");
    note(descriptor->getHostSuite ? "suite-set" : "suite-null");
    descriptor->start = onStart;
    descriptor->stop = onStop;
    descriptor->deinit = onDeinit;
    withCallbacks = getenv("ORVANTI_TEST_PLUGIN_CALLBACKS") != NULL && pulseRegisterPoseCallback != NULL;
    {
        const char* folder = getenv("ORVANTI_TEST_PLUGIN_VIDEO");
        if (folder && strlen(folder) < sizeof videoFolder) {
            strcpy(videoFolder, folder);
            hostSuite = descriptor->getHostSuite;
            descriptor->shotChanged = onShotChanged;
        }
    }
}

TEST_EXPORT uint8_t initPlugin(PluginDescriptor* descriptor) {
    rememberEventsPath();
    note("initPlugin");
    install(descriptor);
    if (failing("fail")) return 0;
    if (!failing("noname")) descriptor->name = chosenName();
    if (descriptor->name && getenv("ORVANTI_TEST_PLUGIN_PANEL")) buildPanel(descriptor);
    return 1;
}

#ifdef ORVANTI_TEST_BOTH_ENTRIES
TEST_EXPORT const char* ovInitPlugin(PluginInitRecord* init) {
    rememberEventsPath();
    note("ovInitPlugin");
    install(init->descriptor);
    note(init->getHostSuite ? "init-suite-set" : "init-suite-null");
    if (init->zero && init->zero() != 0) note("zero-not-zero");
    if (failing("fail")) return NULL;
    return chosenName();
}
#endif
