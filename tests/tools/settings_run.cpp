// Runs the settings start-up the way the program does (per-user locations from
// HOME and the XDG variables), then prints or changes values given on the
// command line:
//   --print KEY        prints "KEY=<text value>"
//   --set-text KEY V   writes a text value
//   --print-flag NAME  prints "NAME=<0|1>" of a named bool value
// and always prints "file=<settings file>" and "data=<data directory>".
// Given a plan of failing file operations in its environment
// (support/FaultInjection.h), it prints at its very end, after the store has
// written its file on the way out, every counted call as
// "fault-call <n> <op> <function> <failed 0|1> <path>".
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"

#include "core/misc/VellimMutex.h"
#include "support/FaultInjection.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

void printFaultCalls() {
    namespace faults = orvanti_test::faults;
    const std::vector<faults::Call> calls = faults::log();
    faults::stop();
    for (size_t i = 0; i < calls.size(); ++i)
        std::printf("fault-call %zu %s %s %d %s\n", i + 1, faults::opName(calls[i].op), calls[i].function.c_str(),
                    calls[i].failed ? 1 : 0, calls[i].path.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // Registered before the store exists, so it runs after the store's
    // destructor has written the file.
    const char* faultRoot = std::getenv("ORVANTI_FAULT_ROOT");
    if (faultRoot && *faultRoot) std::atexit(printFaultCalls);
    QCoreApplication::setOrganizationName("theOrvanti");
    QCoreApplication::setApplicationName("OrvantiViewer");
    try {
        UiSettings& settings = UiSettings::instance();
        registerDefaultSettings();
        std::printf("file=%s\n", settings.fileName().toUtf8().constData());
        std::printf("data=%s\n", settings.dataLocation().toUtf8().constData());
        for (int i = 1; i < argc; ++i) {
            if (!std::strcmp(argv[i], "--print") && i + 1 < argc) {
                std::printf("%s=%s\n", argv[i + 1], settings.getText(QString::fromUtf8(argv[i + 1])).toUtf8().constData());
                i += 1;
            } else if (!std::strcmp(argv[i], "--print-flag") && i + 1 < argc) {
                std::printf("%s=%d\n", argv[i + 1], NamedFlags::instance().getBool(argv[i + 1]) ? 1 : 0);
                i += 1;
            } else if (!std::strcmp(argv[i], "--set-text") && i + 2 < argc) {
                settings.setString(argv[i + 1], QString::fromUtf8(argv[i + 2]));
                i += 2;
            } else {
                std::fprintf(stderr, "unknown argument %s\n", argv[i]);
                return 2;
            }
        }
        return settings.syncChecked() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
}
