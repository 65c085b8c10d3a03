#pragma once
// How library code reads and writes the application's settings without
// depending on the settings store above it: the store installs itself as the
// provider at start-up. Until then (and in tests) every read yields the default
// passed by the caller and writes are kept in memory.
#include <array>
#include <memory>
#include <string>

class SettingsProvider {
public:
    virtual ~SettingsProvider() = default;
    virtual bool getBool(const std::string& key, bool defaultValue) = 0;
    virtual int getInt(const std::string& key, int defaultValue) = 0;
    virtual double getReal(const std::string& key, double defaultValue) = 0;
    virtual std::string getText(const std::string& key, const std::string& defaultValue) = 0;
    // Colour as r, g, b, a in 0..255.
    virtual std::array<int, 4> getColor(const std::string& key, const std::array<int, 4>& defaultValue) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void setInt(const std::string& key, int value) = 0;
    virtual void setReal(const std::string& key, double value) = 0;
    virtual void setText(const std::string& key, const std::string& value) = 0;
    virtual void setColor(const std::string& key, const std::array<int, 4>& value) = 0;
};

// Installs the provider (shared: readers on other threads keep it alive).
// nullptr goes back to the in-memory fallback.
void setSettingsProvider(std::shared_ptr<SettingsProvider> provider);
std::shared_ptr<SettingsProvider> settingsProvider();

bool settingBool(const std::string& key, bool defaultValue);
int settingInt(const std::string& key, int defaultValue);
double settingReal(const std::string& key, double defaultValue);
std::string settingText(const std::string& key, const std::string& defaultValue);
std::array<int, 4> settingColor(const std::string& key, const std::array<int, 4>& defaultValue);
void setSettingBool(const std::string& key, bool value);
void setSettingInt(const std::string& key, int value);
void setSettingReal(const std::string& key, double value);
void setSettingText(const std::string& key, const std::string& value);
void setSettingColor(const std::string& key, const std::array<int, 4>& value);
