#pragma once
// The status panel: the most recent log messages in colour, filtered by
// severity and a search text, the log file and its folder a click away, and
// the most recent important messages painted, fading, over the viewports.
//
// It receives every log message as a sink of the core log. The sink runs on
// whatever thread logs and only forwards the message through a queued signal,
// so the lists, the view and the overlay are touched on the GUI thread alone.
#include <QString>

#include <deque>
#include <functional>

#include "common/framework/CWPlugin.h"

class QCheckBox;
class QPlainTextEdit;
class QTimer;
class QToolButton;
class SearchBox;

struct StatusPanelForm {
    QToolButton* openLog = nullptr;
    QCheckBox* showInfos = nullptr;
    QCheckBox* showWarnings = nullptr;
    QCheckBox* showErrors = nullptr;
    SearchBox* search = nullptr;
    QPlainTextEdit* statusLog = nullptr;
    void setupUi(QWidget* form);
};

class CWPluginStatus : public CWPlugin {
    Q_OBJECT
public:
    static constexpr int MAX_RECENT = 10;
    static constexpr int MAX_LINES = 20000;
    static constexpr int MAX_VIEW_LINES = 200;

    struct RecentMessage {
        QString text;
        double time = 0;
        int32_t count = 1;
    };
    struct LogLine {
        int32_t level = 0;
        QString line;    // the HTML line the view shows
        QString message; // what the search looks in
    };

    explicit CWPluginStatus(CWInterface* interface);
    ~CWPluginStatus() override;

    void paintOverlay(CentralWindow* viewport, QPainter* painter) override;

    // The status panel that exists, or null.
    static CWPluginStatus* current();
    // The HTML line of a message of that level.
    static QString htmlLine(int level, const QString& message);

    StatusPanelForm form;
    QString searchText;
    std::deque<RecentMessage> recent;
    std::deque<LogLine> lines;
    // Seconds of the configured clock; tests replace it.
    std::function<double()> clock;
    // Repaints the viewports while the overlay holds messages, so that they
    // fade and go although nothing else changes.
    QTimer* fadeTimer = nullptr;

signals:
    void logMessageSignal(int level, QString message);

public slots:
    void logMessageSlot(int level, QString message);
    void displayModeChanged();
    void searchChanged(const QString& text);
    void openLogLocation(QAction* action);

private:
    bool shown(int level, const QString& message) const;
};
