// libFuzzer target: the user's settings INI file. The input is the store's file
// when the store opens; the start-up procedure then declares every key (with
// its repairs of older values) and every key is read back with its type.
// seeds-from: settings_ini
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include "FuzzSupport.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "core/misc/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    static const std::string root = "/tmp/orvanti_fuzz_settings_" + std::to_string(::getpid());
    static const UiSettings::Locations locations{QString::fromStdString(root + "/config"),
                                                 QString::fromStdString(root + "/data")};
    static const QString iniPath = [] {
        QDir().mkpath(locations.configRoot);
        QDir().mkpath(locations.dataDirectory);
        const UiSettings probe(locations);
        const QString path = probe.fileName();
        QDir().mkpath(QFileInfo(path).absolutePath());
        return path;
    }();
    if (FILE* f = std::fopen(iniPath.toLocal8Bit().constData(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // No backup to restore: every run reads this input.
    std::remove((root + "/data/OrvantiViewer.ini").c_str());
    fuzzsupport::refusalsAreFine([&] {
        UiSettings store(locations);
        registerDefaultSettings(store);
        for (const SettingsRegistryStep& step : settingsRegistry(SettingsRegistryContext{locations.dataDirectory, locations.dataDirectory}))
            for (const SettingDeclaration& row : step.rows) {
                switch (row.type) {
                case SettingType::Bool: (void)store.getBool(row.key); break;
                case SettingType::Int: (void)store.getInt(row.key); break;
                case SettingType::Real: (void)store.getReal(row.key); break;
                case SettingType::Text: (void)store.getText(row.key); break;
                case SettingType::Color: (void)store.getColor(row.key); break;
                }
            }
    });
    return 0;
}
