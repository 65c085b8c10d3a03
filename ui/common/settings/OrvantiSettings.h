#pragma once
// The Qt settings object of the store with the table of change callbacks.
// It is used only under the lock of UiSettings: the writes Qt schedules on
// the event loop after a change go to the store's own save (setSaveHandler),
// which takes that lock.
#include <QEvent>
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

    // Called in place of Qt's own write when the event loop comes to the
    // write a change scheduled.
    void setSaveHandler(std::function<void()> handler) { saveHandler_ = std::move(handler); }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::UpdateRequest && saveHandler_) {
            saveHandler_();
            return true;
        }
        return QSettings::event(e);
    }

private:
    std::map<QString, std::vector<ChangeCallback>> callbacks_;
    std::function<void()> saveHandler_;
};
