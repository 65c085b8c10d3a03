#pragma once
// The Qt settings object of the store with the table of change callbacks.
// It is used only under the lock of UiSettings.
#include <QSettings>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <vector>

class OrvantiSettings : public QSettings {
public:
    typedef std::function<void(const QVariant&)> ChangeCallback;

    OrvantiSettings(Format format, Scope scope, const QString& organization, const QString& application)
        : QSettings(format, scope, organization, application) {}
    OrvantiSettings(const QString& fileName, Format format) : QSettings(fileName, format) {}

    void addChangeCallback(const QString& key, ChangeCallback callback) {
        callbacks_[key].push_back(std::move(callback));
    }
    // A copy, so the callbacks can run while others register more.
    std::vector<ChangeCallback> callbacksOf(const QString& key) const {
        auto it = callbacks_.find(key);
        return it == callbacks_.end() ? std::vector<ChangeCallback>() : it->second;
    }

private:
    std::map<QString, std::vector<ChangeCallback>> callbacks_;
};
