/*
 * Keeps a store's config and data folders below one temporary directory, which QTemporaryDir
 * deletes with the struct, so a test can plant files, open UiSettings on them and read back the
 * result.
 */
#pragma once
// A settings store in a private temporary folder, and a log capture.
#include "common/settings/UiSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

struct TempSettingsFolder {
    QTemporaryDir dir;

    // Makes only the data folder; the config folder does not exist until something such as
    // writeFile creates it.
    TempSettingsFolder() { QDir().mkpath(dataDir()); }
    QString configRoot() const { return dir.path() + "/config"; }
    QString dataDir() const { return dir.path() + "/data"; }
    QString iniPath(const QString& app = "OrvantiViewer") const {
        return configRoot() + "/theOrvanti/" + app + ".ini";
    }
    QString backupPath() const { return dataDir() + "/OrvantiViewer.ini"; }
    UiSettings::Locations locations() const { return UiSettings::Locations{configRoot(), dataDir()}; }
    // Every call builds a new store on the same two folders, so a test can close one and reopen
    // its files.
    std::unique_ptr<UiSettings> open() const { return std::make_unique<UiSettings>(locations()); }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    // A missing file and an empty one both give an empty array.
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Collects the log lines written while it exists.
class SettingsLogCapture {
public:
    SettingsLogCapture();
    ~SettingsLogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;
};
