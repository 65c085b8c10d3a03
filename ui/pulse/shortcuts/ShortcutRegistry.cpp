/*
 * Links action names to live QAction objects and to their stored key sequences. addShortcut reads
 * the setting and applies it to the action, and setShortcut writes to both, so the two agree as
 * long as changes go through here. Lookups use the hash, while the vector keeps the registration
 * order and the headings.
 */
#include "shortcuts/ShortcutRegistry.h"

#include <QAction>

#include "common/settings/UiSettings.h"
#include "core/misc/log.h"

namespace {
QString keyOf(const std::string& name) { return QString::fromStdString("shortcut/" + name); }
} // namespace

ShortcutRegistry& ShortcutRegistry::instance() {
    static ShortcutRegistry registry;
    return registry;
}

// The setting is defined with its default before it is read, and the action gets the text read
// back, so a stored choice wins over defaultSequence.
void ShortcutRegistry::addShortcut(const std::string& name, const QKeySequence& defaultSequence, QAction* action) {
    UiSettings& settings = UiSettings::instance();
    const QString key = keyOf(name);
    settings.defineText(key, defaultSequence.toString(QKeySequence::PortableText));
    const QString stored = settings.getText(key);
    const QString qname = QString::fromStdString(name);
    // The first registration stands; a repeated name adds no second entry.
    if (actions_.contains(qname)) {
        logWarning("Trying to add new shortcut %s for action %s that already exists!", stored.toUtf8().constData(),
                   name.c_str());
        return;
    }
    if (!action)
        logWarning("Trying to add new shortcut %s for action %s to empty object!", stored.toUtf8().constData(),
                   name.c_str());
    else
        action->setShortcut(QKeySequence::fromString(stored, QKeySequence::PortableText));
    // A null action is recorded too, so its name still counts as known and shortcutText falls back
    // to the setting. QPointer doesn't own the action.
    actions_.insert(qname, QPointer<QAction>(action));
    entries_.push_back(name);
}

// Headings stay out of actions_, so contains() is false for them.
void ShortcutRegistry::addSection(const std::string& title) { entries_.push_back("%" + title); }

bool ShortcutRegistry::contains(const std::string& name) const { return actions_.contains(QString::fromStdString(name)); }

QAction* ShortcutRegistry::action(const std::string& name) const {
    auto it = actions_.find(QString::fromStdString(name));
    return it == actions_.end() ? nullptr : it.value().data();
}

QString ShortcutRegistry::shortcutText(const std::string& name) const {
    auto it = actions_.find(QString::fromStdString(name));
    if (it == actions_.end()) return QString();
    if (QAction* a = it.value().data()) return a->shortcut().toString(QKeySequence::PortableText);
    // The action is gone (or never was): the setting is all that is left.
    return UiSettings::instance().getText(keyOf(name));
}

// The setting is written even if the action is gone. An empty sequence is stored as empty text.
void ShortcutRegistry::setShortcut(const std::string& name, const QKeySequence& sequence) {
    const QString text = sequence.toString(QKeySequence::PortableText);
    auto it = actions_.find(QString::fromStdString(name));
    if (it == actions_.end()) {
        logWarning("Trying to set shortcut %s for action %s that does not exist!", text.toUtf8().constData(),
                   name.c_str());
        return;
    }
    if (QAction* a = it.value().data()) a->setShortcut(sequence);
    UiSettings::instance().writeValue(keyOf(name), text);
}

// The stored settings remain.
void ShortcutRegistry::clear() {
    actions_.clear();
    entries_.clear();
}
