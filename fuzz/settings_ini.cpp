// libFuzzer target: the user's settings INI file. The input is the store's file
// when the store opens; the start-up procedure then declares every key (with
// its repairs of older values) and every key is read back with its type.
// Inputs of odd length meet a healthy backup: an input that is not healthy
// must leave that backup byte for byte and be kept as "<file>.damaged".
// seeds-from: settings_ini
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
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
    static const QByteArray healthyBackup = "[General]\ntheme=dark\nwindowMode=1\n[display]\nwindowTitle=Backup\n"
                                            "[recording]\nforwardAxis=5\nwriteFBX=true\n";
    const QString backupPath = locations.dataDirectory + "/OrvantiViewer.ini";
    const QString damagedPath = iniPath + ".damaged";
    QFile::remove(damagedPath);
    // Even inputs: no backup to restore, so the store reads this input.
    const bool withBackup = size % 2 == 1;
    if (withBackup) {
        QFile f(backupPath);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(healthyBackup);
    } else {
        QFile::remove(backupPath);
    }
    const bool healthy = size > 0 && settingsFileDamage(iniPath).isEmpty();
    auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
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
        if (!healthy && withBackup && readAll(backupPath) != healthyBackup) std::abort();
        if (!healthy && size > 0 &&
            readAll(damagedPath) != QByteArray(reinterpret_cast<const char*>(data), int(size)))
            std::abort();
        if (healthy && QFileInfo::exists(damagedPath)) std::abort();
    });
    return 0;
}
