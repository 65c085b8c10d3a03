#pragma once
// User-editable keyboard shortcuts of the main window's actions. Each action
// is registered once under its name with a default; the user's choice is kept
// in the text setting "shortcut/<name>" (portable key-sequence text, empty for
// none). The ordered entry list, with section headings stored as "%<title>",
// is what the shortcut editor shows.
#include <QHash>
#include <QKeySequence>
#include <QPointer>
#include <QString>

#include <string>
#include <vector>

class QAction;

class ShortcutRegistry {
public:
    static ShortcutRegistry& instance();

    void addShortcut(const std::string& name, const QKeySequence& defaultSequence, QAction* action);
    void addSection(const std::string& title);
    // Portable text of the action's current shortcut; the stored text for an
    // entry whose action is gone; empty for an unknown name.
    QString shortcutText(const std::string& name) const;
    void setShortcut(const std::string& name, const QKeySequence& sequence);

    const std::vector<std::string>& entries() const { return entries_; }
    bool contains(const std::string& name) const;
    // The action of an entry (null when missing or destroyed).
    QAction* action(const std::string& name) const;

    // Forgets every entry (tests build several windows in one process).
    void clear();

    ShortcutRegistry() = default;

private:
    QHash<QString, QPointer<QAction>> actions_;
    std::vector<std::string> entries_;
};
