// Runs the settings start-up the way the program does (per-user locations from
// HOME and the XDG variables), then prints or changes values given on the
// command line:
//   --print KEY        prints "KEY=<text value>"
//   --set-text KEY V   writes a text value
//   --print-flag NAME  prints "NAME=<0|1>" of a named bool value
// and always prints "file=<settings file>" and "data=<data directory>".
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"

#include "core/misc/VellimMutex.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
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
