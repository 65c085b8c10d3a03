/*
 * Gathers log messages and presents them twice: as coloured HTML lines in a read-only view and,
 * for LOG_IMPORTANT ones, as fading text over the viewports. A message enters through
 * statusLogSink, crosses to the panel's thread by the queued logMessageSignal and is stored by
 * logMessageSlot, which feeds both the view and the overlay list. The filters work on the stored
 * lines, so a changed check box or search text rebuilds the view from them. The constructor
 * publishes the panel pointer before it registers the sink, and the destructor undoes the two in
 * reverse order.
 */
#include "status/CWPluginStatus.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/SearchBox.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"

namespace {

// Atomic because the sink reads it on any logging thread while the constructor and destructor
// write it.
std::atomic<CWPluginStatus*> g_panel{nullptr};

// StatusPanelForm is no QObject and has no tr of its own; inside CWPluginStatus the member tr from
// Q_OBJECT hides this one.
QString tr(const char* text) { return QCoreApplication::translate("StatusPanel", text); }

// Any thread: keeps the printable characters and forwards them to the panel.
void statusLogSink(int level, const std::string& text) {
    // Drops LOG_TRACE and every numerically higher level before any string work is done.
    if (level >= LOG_TRACE) return;
    CWPluginStatus* panel = g_panel.load();
    if (!panel) return;
    std::string printable;
    printable.reserve(text.size());
    for (char c : text) {
        // As unsigned, a byte such as 0xC3 is 195 and is dropped like the control characters. A
        // newline (10) goes too, so "a\nb" arrives as "ab".
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 32 && u <= 126) printable += c;
    }
    // Only ASCII is left, so Latin-1 decoding cannot misread it. The emit merely posts a copy of
    // the arguments; the logging thread does not wait for the GUI.
    emit panel->logMessageSignal(level, QString::fromLatin1(printable.c_str(), int(printable.size())));
}

// openLogLocation tells the menu entries apart by these texts, so the menu and the slot must keep
// using the same constants and the same translation.
const char* LOG_FILE_ACTION = "Open Log File";
const char* LOG_FOLDER_ACTION = "Open Log Location in File Manager";

} // namespace

void StatusPanelForm::setupUi(QWidget* root) {
    root->setObjectName("StatusPanel");
    root->setWindowTitle(tr("Form"));
    root->setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    auto* verticalLayout = new QVBoxLayout(root);
    verticalLayout->setObjectName("verticalLayout");
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    openLog = new QToolButton(root);
    openLog->setObjectName("openLog");
    openLog->setIcon(QIcon(":/dark/menu.png"));
    openLog->setIconSize(QSize(16, 16));
    openLog->setPopupMode(QToolButton::InstantPopup);
    openLog->setStyleSheet("QToolButton::menu-indicator { image: none; }");
    horizontalLayout->addWidget(openLog);
    // The three boxes form one joined bar: with a spacing of 0 the first loses its right corners,
    // the middle one all of them and the last its left ones.
    auto toggle = [&](const char* name, const char* text, const char* style) {
        auto* box = new QCheckBox(tr(text), root);
        box->setObjectName(name);
        box->setCheckable(true);
        box->setChecked(true);
        box->setStyleSheet(style);
        horizontalLayout->addWidget(box);
        return box;
    };
    showInfos = toggle("showInfos", "Info", "QCheckBox { border-top-right-radius: 0px; border-bottom-right-radius: 0px; }");
    showWarnings = toggle("showWarnings", "Warnings", "QCheckBox { border-radius: 0px; }");
    showErrors = toggle("showErrors", "Errors", "QCheckBox { border-top-left-radius: 0px; border-bottom-left-radius: 0px; }");
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    search = new SearchBox(root, "dark");
    search->setObjectName("search");
    // The constructor passes the same 28 to setAnimationWidths, so the two places have to change
    // together.
    search->setMinimumWidth(28);
    search->setMaximumWidth(28);
    search->setToolTip(tr("search shots"));
    horizontalLayout->addWidget(search);
    verticalLayout->addLayout(horizontalLayout);
    statusLog = new QPlainTextEdit(root);
    statusLog->setObjectName("statusLog");
    statusLog->setReadOnly(true);
    // The view drops its oldest lines beyond this limit while the panel's own list keeps far more,
    // so a filter change can bring back matches that had scrolled out.
    statusLog->setMaximumBlockCount(CWPluginStatus::MAX_VIEW_LINES);
    verticalLayout->addWidget(statusLog);
}

CWPluginStatus::CWPluginStatus(CWInterface* iface) : CWPlugin(iface, "status", "") {
    dockArea = Qt::BottomDockWidgetArea;
    hasAdvancedMode = false;
    helpText = "<h1>Status Widget</h1>This panel shows the most recent log messages. It is mostly useful for "
               "debugging purposes.";
    // getTime is scaled by 1e-6 to give seconds, the unit of the limits of 4 and 5 in
    // paintOverlay.
    clock = [] { return double(getTime()) * 1e-6; };
    auto* content = new QWidget();
    form.setupUi(content);
    createScrollPanel(content);

    auto* menu = new QMenu(form.openLog);
    menu->addAction(tr(LOG_FILE_ACTION))->setObjectName("openLogFile");
    menu->addAction(tr(LOG_FOLDER_ACTION))->setObjectName("openLogLocation");
    form.openLog->setMenu(menu);

    UiSettings& settings = UiSettings::instance();
    settings.defineBool("status/info", true);
    settings.defineBool("status/warning", true);
    settings.defineBool("status/error", true);
    settings.defineText("status/search", QString());
    form.showInfos->setChecked(settings.getBool("status/info"));
    form.showWarnings->setChecked(settings.getBool("status/warning"));
    form.showErrors->setChecked(settings.getBool("status/error"));
    searchText = settings.getText("status/search");
    form.search->setAnimationWidths(28, 150);

    connect(menu, &QMenu::triggered, this, &CWPluginStatus::openLogLocation);
    // Queued even for messages logged on the GUI thread itself, so the slot never runs inside the
    // logging call.
    connect(this, &CWPluginStatus::logMessageSignal, this, &CWPluginStatus::logMessageSlot, Qt::QueuedConnection);
    // clicked is not emitted by setChecked, so setting a box from code does not rebuild the view.
    for (QCheckBox* box : {form.showInfos, form.showWarnings, form.showErrors})
        connect(box, &QCheckBox::clicked, this, &CWPluginStatus::displayModeChanged);
    connect(form.search, &QLineEdit::textChanged, this, &CWPluginStatus::searchChanged);
    {
        // textChanged is connected by now; without the blocker, setText would run searchChanged,
        // which clears the view and writes the settings back.
        const QSignalBlocker block(form.search);
        form.search->setText(searchText);
    }
    fadeTimer = new QTimer(this);
    fadeTimer->setInterval(100);
    connect(fadeTimer, &QTimer::timeout, this, [this] {
        // One more repaint after the last message went, so that it is wiped.
        if (recent.empty() || !active || !interface) {
            // The timer also stops while the panel is inactive. The entries stay in recent, and
            // the next LOG_IMPORTANT message starts it again.
            fadeTimer->stop();
            if (interface && active) interface->requestRefresh();
            return;
        }
        interface->requestRefresh();
    });
    g_panel.store(this);
    addLogCallback(&statusLogSink);
}

CWPluginStatus::~CWPluginStatus() {
    // The log removes the sink under its dispatch lock, so no call is left in
    // flight when the pointer goes.
    removeLogCallback(&statusLogSink);
    // The pointer is cleared only if it still names this panel. compare_exchange_strong may write
    // to its first argument, hence the local copy.
    CWPluginStatus* self = this;
    g_panel.compare_exchange_strong(self, nullptr);
}

CWPluginStatus* CWPluginStatus::current() { return g_panel.load(); }

// Levels without a branch of their own come out red. Escaping keeps a message such as "a < b" from
// being read as markup, and both markers are replaced in one pass, so a "%1" within the message
// stays as it is.
QString CWPluginStatus::htmlLine(int level, const QString& message) {
    const char* colour = "red";
    if (level == LOG_NOTE) colour = "white";
    else if (level == LOG_IMPORTANT) colour = "green";
    else if (level == LOG_WARNING) colour = "yellow";
    return QString("<font color='%1'>%2</font>").arg(colour, message.toHtmlEscaped());
}

// The boxes group the levels differently from the colours: LOG_IMPORTANT is green but follows the
// Warnings box, and whatever is neither note, important nor warning follows Errors.
bool CWPluginStatus::shown(int level, const QString& message) const {
    const QCheckBox* toggle = level == LOG_NOTE ? form.showInfos
                              : level == LOG_IMPORTANT || level == LOG_WARNING ? form.showWarnings
                                                                                : form.showErrors;
    if (!toggle->isChecked()) return false;
    // The search looks in the message, never in the markup around it.
    return searchText.isEmpty() || message.contains(searchText, Qt::CaseInsensitive);
}

void CWPluginStatus::logMessageSlot(int level, QString message) {
    try {
        if (level == LOG_IMPORTANT) {
            const double now = clock();
            // Only a repetition of the newest entry is merged: A, A, B, A gives A twice, B once
            // and a new A.
            if (!recent.empty() && recent.back().text == message) {
                recent.back().count += 1;
                recent.back().time = now;
            } else {
                recent.push_back({message, now, 1});
                if (int(recent.size()) > MAX_RECENT) recent.pop_front();
            }
            if (!fadeTimer->isActive()) fadeTimer->start();
        }
        // Stored whether or not the filters let it through, so that displayModeChanged can show it
        // later.
        LogLine entry{level, htmlLine(level, message), message};
        lines.push_back(entry);
        if (int(lines.size()) > MAX_LINES) lines.pop_front();
        if (shown(level, message)) form.statusLog->appendHtml(entry.line);
    } catch (const std::exception&) {
        // Logging from here would come back to this slot.
    }
}

// Walks all stored lines on each call, and so on each change of the search text; the view keeps
// the last MAX_VIEW_LINES matches.
void CWPluginStatus::displayModeChanged() {
    try {
        form.statusLog->clear();
        for (const LogLine& entry : lines)
            if (shown(entry.level, entry.message)) form.statusLog->appendHtml(entry.line);
        UiSettings& settings = UiSettings::instance();
        settings.setBool("status/info", form.showInfos->isChecked());
        settings.setBool("status/warning", form.showWarnings->isChecked());
        settings.setBool("status/error", form.showErrors->isChecked());
        settings.setString("status/search", searchText);
    } catch (const std::exception& e) {
        logWarning("Status: %s", e.what());
    }
}

void CWPluginStatus::searchChanged(const QString& text) {
    // Set first, because shown reads this member and not the search box.
    searchText = text;
    displayModeChanged();
}

void CWPluginStatus::openLogLocation(QAction* action) {
    try {
        if (!action) return;
        const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
        // Qt lists the locations by priority, the writable one first; with an empty list the
        // working directory is used.
        const QString folder = locations.isEmpty() ? QString("./") : locations.first();
        QUrl target;
        if (action->text() == tr(LOG_FILE_ACTION)) target = QUrl::fromLocalFile(folder + "/" + "OrvantiViewer" + ".log");
        else if (action->text() == tr(LOG_FOLDER_ACTION)) target = QUrl::fromLocalFile(folder);
        else return;
        if (!QDesktopServices::openUrl(target))
            logWarning("Status: cannot open directory %s", target.toDisplayString().toUtf8().constData());
    } catch (const std::exception& e) {
        logWarning("Status: %s", e.what());
    }
}

void CWPluginStatus::paintOverlay(CentralWindow*, QPainter* painter) {
    try {
        if (recent.empty() || !painter) return;
        // Read once, so that the fading and the removal below judge every entry by the same time.
        const double now = clock();
        painter->save();
        QFont font("Roboto Condensed");
        font.setPointSize(14);
        painter->setFont(font);
        int y = 24;
        // Newest first: the latest message is drawn at y 24 and each older one 20 pixels further
        // down.
        for (auto it = recent.rbegin(); it != recent.rend(); ++it, y += 20) {
            // Opaque for 4 seconds, then fading over one: at an age of 4.25 seconds f is 0.25 and
            // the alpha int(255 * 0.75) = 191.
            const double f = std::max(0.0, std::min(1.0, now - it->time - 4));
            QColor colour("#be4948");
            colour.setAlpha(int(255 * (1 - f)));
            painter->setPen(colour);
            QString text = it->text;
            if (it->count > 1) text += QString(" (%1x)").arg(it->count);
            painter->drawText(10, y, text);
        }
        painter->restore();
        // A repetition moves an entry's time on, so stale ones may sit anywhere.
        for (auto it = recent.begin(); it != recent.end();)
            it = it->time < now - 5 ? recent.erase(it) : it + 1;
    } catch (const std::exception&) {
    }
}
