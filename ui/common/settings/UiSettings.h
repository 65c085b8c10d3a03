#pragma once
// The one process-wide store of user settings, kept in an INI file in the
// user's settings location and copied to the data directory at every healthy
// start. Keys are a group and a name joined by a slash ("recording/writeFBX").
//
// Every operation may be called from any thread: one lock guards the store,
// and change callbacks run on the writing thread after that lock is released,
// so a callback may read and write settings itself.
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

class QVariant;
class QByteArray;

// The largest settings file the store takes as its own; a real one holds a few
// tens of kilobytes.
constexpr long long MAX_SETTINGS_FILE_BYTES = 16ll << 20;

// Why the settings file at path is not one the store can trust, or an empty
// text when it is healthy: at most MAX_SETTINGS_FILE_BYTES, read by the
// settings reader without error, and holding at least one key the program
// declares. Comment lines (";" or "#"), blank lines, a byte-order mark, CRLF
// and a missing final line feed are settings text like any other. A file that
// is not healthy is restored from the backup and kept beside itself as
// "<file>.damaged" (or, when that name is taken by an earlier damage,
// "<file>.damaged.1", ".2", ...); it never refreshes the backup. A healthy
// file that lacks program settings the backup holds (a file cut short) still
// refreshes the backup, but the backup is first kept beside itself as
// "<backup>.previous" (or ".previous.1", ".2", ... in the same way).
QString settingsFileDamage(const QString& path);

// A colour as the store keeps it: red, green, blue, alpha, each 0..255.
// Converts from and to any colour class with red()/green()/blue()/alpha()
// accessors and an (r, g, b, a) constructor, so widget code passes a QColor
// while this library needs no GUI module.
struct SettingsColor {
    uint8_t r = 0, g = 0, b = 0, a = 255;

    SettingsColor() = default;
    SettingsColor(int red, int green, int blue, int alpha = 255)
        : r(clampByte(red)), g(clampByte(green)), b(clampByte(blue)), a(clampByte(alpha)) {}
    template <class C, class = decltype(std::declval<const C&>().red() + std::declval<const C&>().alpha())>
    SettingsColor(const C& c) : SettingsColor(c.red(), c.green(), c.blue(), c.alpha()) {}

    template <class C> C to() const { return C(r, g, b, a); }
    bool operator==(const SettingsColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const SettingsColor& o) const { return !(*this == o); }

private:
    static uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
};

// The narrow interface through which code below the application reaches the
// store. Keys and texts are UTF-8; colours are red, green, blue in 0..1.
class VellimSettings {
public:
    struct Rgb {
        float r = 0, g = 0, b = 0;
    };
    virtual void setText(const std::string& key, const std::string& text) = 0;
    virtual std::string getText(const std::string& key) = 0;
    virtual void setInt(const std::string& key, int32_t value) = 0;
    virtual int32_t getInt(const std::string& key) = 0;
    virtual void setReal(const std::string& key, double value) = 0;
    virtual double getReal(const std::string& key) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual bool getBool(const std::string& key) = 0;
    virtual void setColor(const std::string& key, const Rgb& rgb) = 0;
    virtual Rgb getColor(const std::string& key) = 0;
    virtual void sync() = 0;

    // Set by the UiSettings constructor to that store.
    static std::atomic<VellimSettings*> current;

protected:
    ~VellimSettings() = default;
};

class UiSettings : public VellimSettings {
public:
    typedef std::function<void(const QVariant&)> ChangeCallback;

    // Where the store lives. Empty fields mean the platform's per-user
    // locations; tests point both at a temporary directory.
    struct Locations {
        QString configRoot;    // folder holding "theOrvanti/<application>.ini"
        QString dataDirectory; // folder of the backup "OrvantiViewer.ini"
    };

    // The process-wide store, constructed on first use.
    static UiSettings& instance();

    explicit UiSettings(const Locations& locations = Locations());
    ~UiSettings();
    UiSettings(const UiSettings&) = delete;
    UiSettings& operator=(const UiSettings&) = delete;

    // The INI file of the store and the data directory it backs up into
    // (empty when the platform lists none).
    QString fileName() const;
    QString dataLocation() const;
    QString applicationName() const;

    // Declaring writes the default only when the store holds no value under
    // the key; an existing value is never touched.
    void defineBool(const char* key, bool value);
    void defineBool(const std::string& key, bool value);
    void defineBoolDefault(const QString& key, bool value);
    void defineInt(const char* key, int32_t value);
    void defineInt(const QString& key, int32_t value);
    void defineReal(const char* key, double value);
    void defineReal(const QString& key, double value);
    void defineReal(const std::string& key, double value);
    void defineText(const char* key, const QString& value);
    void defineText(const QString& key, const QString& value);
    void defineText(const std::string& key, const QString& value);
    void defineColor(const QString& key, const SettingsColor& value);

    void setBool(const char* key, bool value);
    void setInt(const char* key, int32_t value);
    void setReal(const char* key, double value);
    void setString(const char* key, const QString& value);
    void setColor(const QString& key, const SettingsColor& value);

    // Getters raise VellimException (code -1) when the store holds no value
    // under the key; the fallback is never returned.
    bool getBool(const char* key, bool fallback = false);
    bool getBoolValue(const QString& key, bool fallback = false);
    int32_t getInt(const char* key, int32_t fallback = 0);
    int32_t getValue(const QString& key, int32_t fallback = 0);
    double getReal(const char* key, double fallback = 0);
    double getReal(const QString& key, double fallback = 0);
    QString getText(const QString& key, const QString& fallback = QString());
    QString getText(const char* key, const QString& fallback = QString());
    SettingsColor getColor(const QString& key, const SettingsColor& fallback = SettingsColor());
    SettingsColor getColor(const char* key, const SettingsColor& fallback = SettingsColor());

    // Raw access for values of other types (window layouts).
    QByteArray getByteArray(const QString& key);
    bool contains(const QString& key) const;
    // Changes whenever a value may have changed (a write, a new default, a
    // sync that read the file again): a reader on a hot path keeps a value it
    // read while the number stays the same.
    uint64_t generation() const;

    // The single write path: an unchanged value is neither written nor
    // announced; a changed one runs the key's callbacks in registration order.
    void writeValue(const QString& key, const QVariant& value);

    // Callbacks stay registered for the life of the store.
    void addChangeCallback(const QString& key, ChangeCallback callback);

    // Copies every key of another INI file into the store through writeValue.
    // False (and nothing changes) when the file does not exist.
    bool mergeFile(const QString& path);

    // The library interface.
    void setText(const std::string& key, const std::string& text) override;
    std::string getText(const std::string& key) override;
    void setInt(const std::string& key, int32_t value) override;
    int32_t getInt(const std::string& key) override;
    void setReal(const std::string& key, double value) override;
    double getReal(const std::string& key) override;
    void setBool(const std::string& key, bool value) override;
    bool getBool(const std::string& key) override;
    void setColor(const std::string& key, const Rgb& rgb) override;
    Rgb getColor(const std::string& key) override;
    // Writes pending changes to the file; false (with a warning) when that
    // failed. A write that came out short (a full disk) is undone: the file
    // stays the one it was, and the store's values are written whole at the
    // next save.
    void sync() override;
    bool syncChecked();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<class SettingsProvider> provider_;
};
