#pragma once
// Every application-wide settings key with its type and default, declared once
// at start-up, and the start-up procedure that declares them.
#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <string>
#include <vector>

class UiSettings;

enum class SettingType { Bool, Int, Real, Text, Color };

struct SettingDeclaration {
    const char* key = "";
    SettingType type = SettingType::Bool;
    bool boolValue = false;
    int intValue = 0;
    double realValue = 0;
    QString textValue;
    std::array<int, 3> rgb{{0, 0, 0}};
    // Runs right after the key is declared (repairs of older stored values).
    void (*after)(UiSettings&) = nullptr;

    void declareIn(UiSettings& settings) const;
};

// Row builders for the tables.
SettingDeclaration settingBoolRow(const char* key, bool value, void (*after)(UiSettings&) = nullptr);
SettingDeclaration settingIntRow(const char* key, int value, void (*after)(UiSettings&) = nullptr);
SettingDeclaration settingRealRow(const char* key, double value, void (*after)(UiSettings&) = nullptr);
SettingDeclaration settingTextRow(const char* key, const QString& value, void (*after)(UiSettings&) = nullptr);
SettingDeclaration settingColorRow(const char* key, int r, int g, int b);

// Defaults that depend on the machine.
struct SettingsRegistryContext {
    QString dataDirectory;
    QString documentsDirectory;
};

// The tables in the order the procedure declares them. Each step of the
// procedure is one table; a later feature appends its keys to its group's table.
struct SettingsRegistryStep {
    const char* name;
    std::vector<SettingDeclaration> rows;
    // Runs once the step's rows are declared.
    std::function<void(UiSettings&)> afterStep;
};
std::vector<SettingsRegistryStep> settingsRegistry(const SettingsRegistryContext& context);

// The "recording" group and the "tracking" and "sync" groups (own files).
std::vector<SettingDeclaration> recordingSettingRows();
std::vector<SettingDeclaration> trackingSettingRows();
// Factory texts of the tracking presets: live 0..2, offline 0..1.
QString liveTrackingPresetText(int index);
QString offlineTrackingPresetText(int index);
QString qualisysSyncDefaultText();

// The main window's built-in layout, written to "mainWindowState" when that
// is empty. The layout belongs to the main window, which hands it over before
// the registry runs; without one, "mainWindowState" stays as it is.
void setBuiltinMainWindowState(const QByteArray& state);
// Called with the stored theme at the end of the procedure (the viewport
// installs its theme handler here).
void setApplyThemeHandler(std::function<void(const QString&)> handler);
// The drawing colour of a theme: "dark" draws light, anything else black.
QString themeDrawingColor(const QString& theme);

// True for a key the program declares: a key of the tables above, the main
// window's layout keys, or a key of the families declared as the program runs
// (a panel's or plug-in's "plugins/<name>-load", "-interactive", "-toolbar"
// and "-active", the shortcuts' "shortcut/<action>", and the keys the plug-in
// shipped with the program keeps under its name, "RemoteOrvanti/<key>").
bool isDeclaredSettingKey(const QString& key);

// The start-up procedure on the process-wide store.
void registerDefaultSettings();
void registerDefaultSettings(UiSettings& settings);
