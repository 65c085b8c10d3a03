/*
 * Passes settings reads and writes to the installed provider, or to an in-memory fallback when
 * there is none. The free functions fetch a shared pointer under providerMutex and call the
 * provider after that lock is released. A provider can therefore be replaced while another thread
 * is still using it, and must do its own locking.
 */
#include "core/misc/SettingsAccess.h"

#include <map>
#include <mutex>

namespace {

// Used while no store is installed: values written are read back, others give
// the caller's default.
class MemorySettings : public SettingsProvider {
public:
    bool getBool(const std::string& k, bool d) override { return get(bools_, k, d); }
    int getInt(const std::string& k, int d) override { return get(ints_, k, d); }
    double getReal(const std::string& k, double d) override { return get(reals_, k, d); }
    std::string getText(const std::string& k, const std::string& d) override { return get(texts_, k, d); }
    std::array<int, 4> getColor(const std::string& k, const std::array<int, 4>& d) override {
        return get(colors_, k, d);
    }
    void setBool(const std::string& k, bool v) override { set(bools_, k, v); }
    void setInt(const std::string& k, int v) override { set(ints_, k, v); }
    void setReal(const std::string& k, double v) override { set(reals_, k, v); }
    void setText(const std::string& k, const std::string& v) override { set(texts_, k, v); }
    void setColor(const std::string& k, const std::array<int, 4>& v) override { set(colors_, k, v); }

private:
    // Each value type has its own map, so one key can hold an int and a text independently. A miss
    // returns the default without storing it.
    template <class T> T get(const std::map<std::string, T>& m, const std::string& k, const T& d) {
        std::lock_guard<std::mutex> l(mutex_);
        auto it = m.find(k);
        return it == m.end() ? d : it->second;
    }
    template <class T> void set(std::map<std::string, T>& m, const std::string& k, const T& v) {
        std::lock_guard<std::mutex> l(mutex_);
        m[k] = v;
    }
    std::mutex mutex_;
    std::map<std::string, bool> bools_;
    std::map<std::string, int> ints_;
    std::map<std::string, double> reals_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, std::array<int, 4>> colors_;
};

std::mutex providerMutex;
std::shared_ptr<SettingsProvider>& current() {
    // Created on first use, so static initialisers elsewhere can already read settings. Callers
    // hold providerMutex while they use the returned reference.
    static std::shared_ptr<SettingsProvider> p = std::make_shared<MemorySettings>();
    return p;
}

} // namespace

void setSettingsProvider(std::shared_ptr<SettingsProvider> provider) {
    std::lock_guard<std::mutex> l(providerMutex);
    // The pointer is never left null, because the functions below dereference it unchecked. Each
    // null argument starts a new, empty fallback. If this drops the last reference to the old
    // provider, its destructor runs under the lock and must not call settingsProvider.
    current() = provider ? std::move(provider) : std::make_shared<MemorySettings>();
}

std::shared_ptr<SettingsProvider> settingsProvider() {
    std::lock_guard<std::mutex> l(providerMutex);
    return current();
}

// The temporary shared pointer lives until the end of the statement, which keeps the provider
// alive during the call.
bool settingBool(const std::string& k, bool d) { return settingsProvider()->getBool(k, d); }
int settingInt(const std::string& k, int d) { return settingsProvider()->getInt(k, d); }
double settingReal(const std::string& k, double d) { return settingsProvider()->getReal(k, d); }
std::string settingText(const std::string& k, const std::string& d) { return settingsProvider()->getText(k, d); }
std::array<int, 4> settingColor(const std::string& k, const std::array<int, 4>& d) {
    return settingsProvider()->getColor(k, d);
}
void setSettingBool(const std::string& k, bool v) { settingsProvider()->setBool(k, v); }
void setSettingInt(const std::string& k, int v) { settingsProvider()->setInt(k, v); }
void setSettingReal(const std::string& k, double v) { settingsProvider()->setReal(k, v); }
void setSettingText(const std::string& k, const std::string& v) { settingsProvider()->setText(k, v); }
void setSettingColor(const std::string& k, const std::array<int, 4>& v) { settingsProvider()->setColor(k, v); }
