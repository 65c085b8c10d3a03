/* A plug-in for the loader tests, built only against the public headers.
 *
 * Its entry point behaves as the environment says when it runs, so one file
 * copied under several names covers the loader's cases:
 *   ORVANTI_TEST_PLUGIN_INIT  "fail"   the entry point reports failure
 *                             "noname" initPlugin succeeds without a name
 *   ORVANTI_TEST_PLUGIN_NAME  the name it gives (default "TestPlugin")
 * Built with ORVANTI_TEST_BOTH_ENTRIES it exports "ovInitPlugin" as well.
 *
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

static void onStart(PluginDescriptor* descriptor) {
    (void)descriptor;
    note("start");
}
static void onStop(void) { note("stop"); }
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
}

TEST_EXPORT uint8_t initPlugin(PluginDescriptor* descriptor) {
    rememberEventsPath();
    note("initPlugin");
    install(descriptor);
    if (failing("fail")) return 0;
    if (!failing("noname")) descriptor->name = chosenName();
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
