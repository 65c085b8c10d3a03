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
#pragma weak pulseAddPanel
#pragma weak pulsePanelAddLabel
#pragma weak pulsePanelAddSpinBox
#pragma weak pulsePanelAddCheckBox
#pragma weak pulsePanelAddSeparator
#pragma weak pulsePanelAddLineEdit
#pragma weak pulsePanelAddList
#pragma weak pulsePanelAddListItem
#pragma weak pulsePanelAddButton

static char events[4096];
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
