// What the main window does once it runs: restoring its layout, the status
// tick with the task text and the issues button, the issues list, the close
// question, the update check, the About box and the logs folder.
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMargins>
#include <QMessageBox>
#include <QScreen>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScrollArea>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "mainwindow/Recorder.h"
#include "mainwindow/IssuesPanel.h"
#include "mainwindow/MainWindowLayout.h"
#include "mainwindow/MainWindowState.h"

namespace {

constexpr int kNewerVersionIssue = 17;
const char* const kBuildNumber = "267v";

bool isWebAddress(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

QString dataDirectoryPath() {
    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
    return dirs.isEmpty() || dirs.first().isEmpty() ? QString("./") : dirs.first();
}

} // namespace

QString newerVersionIssueText(const QString& answer) {
    const QStringList fields = answer.split(';', Qt::KeepEmptyParts);
    if (fields.size() < 2 || fields[1].isEmpty()) return QString();
    // Plain text order, as the endpoint's version names are compared.
    if (!(fields[0] > QString(kBuildNumber))) return QString();
    const QString version = fields[0].toHtmlEscaped();
    const QString link = fields[1].trimmed();
    if (isWebAddress(link))
        return QString("Version %1 of Orvanti Viewer is available for <a href=\"%2\">download</a>.")
            .arg(version, link.toHtmlEscaped());
    return QString("Version %1 of Orvanti Viewer is available for download (%2).").arg(version, link.toHtmlEscaped());
}

void Recorder::readSettings() {
    UiSettings& settings = UiSettings::instance();
    QByteArray stored = settings.getByteArray("mainWindowGeometry");
    // A record cut short or not of the toolkit's form would be read with
    // zeros for what is missing (a window of a few hundred pixels at the
    // screen's corner): the window keeps its default size instead.
    const QString damage = stored.isEmpty() ? QString() : geometryRecordDamage(stored);
    if (!damage.isEmpty()) {
        logNote("the stored window geometry \"mainWindowGeometry\" %s: the window opens at its default size",
                damage.toUtf8().constData());
        stored.clear();
    }
    // A close that knew no normal geometry stored an empty one: restored, it
    // makes a window of a few pixels whose docks the layout then squeezes.
    // The window keeps its own size then.
    const QRect storedNormal = savedNormalGeometry(stored);
    if (!stored.isEmpty() && (storedNormal.width() <= 0 || storedNormal.height() <= 0))
        stored = withNormalGeometry(stored, geometry());
    if (!stored.isEmpty()) {
        // The screen the toolkit restores the window to: the one the record
        // names while it exists, else the primary one. The window fits it,
        // also when it was left on a larger screen.
        const QList<QScreen*> screens = QGuiApplication::screens();
        const int number = savedScreenNumber(stored);
        QScreen* target = number >= 0 && number < screens.size() ? screens[number] : QGuiApplication::primaryScreen();
        const QRect inner = geometry(), outer = frameGeometry();
        const QMargins frameNow(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                                outer.bottom() - inner.bottom());
        if (target) stored = fittedToScreen(stored, target->availableGeometry(), frameNow);
        // Saved on a screen of another width, the record is refused; the same
        // record for this screen's width comes back, maximised when it was.
        // The record and the toolkit's check count the screen in the
        // window's pixels, not the device's: at a scale factor other than 1
        // the two differ.
        const int width = target ? target->geometry().width() : 0;
        if (!restoreGeometry(stored) && (width <= 0 || !restoreGeometry(withSavedScreenWidth(stored, width))))
            logWarning("the stored window geometry \"mainWindowGeometry\" does not fit this screen; the window "
                       "keeps its own size");
    }
    noteNormalGeometry();
    const QString afresh = restoreStoredLayout(*this, settings.getByteArray("mainWindowState"),
                                               settings.getByteArray(kMainWindowStateMarkKey));
    if (!afresh.isEmpty())
        logNote("the stored window layout \"mainWindowState\" %s: the docks are laid out afresh",
                afresh.toUtf8().constData());
    // A panel is active exactly when the restored layout shows its content.
    for (const auto& entry : cwInterface->getPlugins())
        if (entry.second->scrollPanel) entry.second->setActive(entry.second->scrollPanel->isVisible());
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
}

void Recorder::updateStatusWidgets() {
    blinkState = !blinkState;
    const std::map<int, KeyedMessage> list = getKeyedMessages();
    issues->setVisible(!list.empty());
    for (const auto& entry : list) {
        if (entry.second.hidden) break;
        if (entry.second.changed) {
            issues->setChecked(true);
            showIssues(true);
            break;
        }
    }
    if (list.empty() && issuesDock) {
        placeIssuesDock();
        issuesDock->hide();
    }
    if (hiddenSkeletonsButton->isVisible()) {
        hiddenSkeletonsButton->setStyleSheet(
            QString("QToolButton { font-style: bold; color: white; border-radius: 10px; margin: 2; padding: 2; "
                    "background: %1; }")
                .arg(blinkState ? "#bea948" : "#be4948"));
        // A new style sheet asks the layouts above the button for a new
        // geometry, and the window's layout then repaints the whole window
        // every second. Fixed at its size (both colours need the same), the
        // blink repaints the button alone.
        const QSize need = hiddenSkeletonsButton->sizeHint();
        if (hiddenSkeletonsButton->minimumSize() != need || hiddenSkeletonsButton->maximumSize() != need)
            hiddenSkeletonsButton->setFixedSize(need);
    }

    QStringList tasks;
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (shot && shot.get() != Shot::getLiveShot() && shot->getRunningFilter())
        tasks << QString::asprintf("filtering %.0f%%", double(shot->getFilterProgress()));
    // The shot-management panel counts its running exports in this property.
    if (shotManagementPanel_ && shotManagementPanel_->property("runningExports").toInt() > 0) tasks << "exporting";
    if (NamedFlags::instance().getBool("retargeting/autoLoading")) tasks << "loading targets";
    const QString text = tasks.isEmpty() ? QString(" ") : tasks.join(", ") + "...";
    statusTaskText = text;
    cwInterface->setStatusButtonText("tasks", text);
}

void Recorder::placeIssuesDock() {
    if (!issuesDock) return;
    const QPoint at = mapToGlobal(issues->mapTo(this, QPoint(0, 0)));
    issuesDock->move(at.x() + issues->width() - issuesDock->width(), at.y() + issues->height() + 30);
}

void Recorder::showIssues(bool yes) {
    if (!issuesDock) {
        if (!yes) return;
        issuesDock = new QDockWidget(this);
        issuesDock->setObjectName("IssuesPanel");
        issuesDock->setFeatures(QDockWidget::DockWidgetFloatable);
        issuesPanel = new IssuesPanel(issuesDock);
        issuesDock->setWidget(issuesPanel);
        addDockWidget(Qt::RightDockWidgetArea, issuesDock);
        issuesDock->setAllowedAreas(Qt::NoDockWidgetArea);

        auto* bar = new QWidget(issuesDock);
        bar->setObjectName("IssuesTitleBar");
        bar->setMinimumWidth(200);
        bar->resize(416, 21);
        bar->setStyleSheet("QWidget { background: #303030; } QToolButton { border: none; } "
                           "QToolButton:hover, QToolButton:checked { background: #202020; } "
                           "QToolButton:checked:hover { background: #101010; }");
        auto* outer = new QVBoxLayout(bar);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        auto* toolbar = new QWidget(bar);
        toolbar->setObjectName("toolbar");
        toolbar->setMinimumWidth(200);
        auto* row = new QHBoxLayout(toolbar);
        row->setObjectName("horizontalLayout_2");
        row->setContentsMargins(4, 1, 4, 1);
        issuesTitle = new QLabel(tr("Issues"), toolbar);
        issuesTitle->setObjectName("title");
        issuesTitle->setStyleSheet("font-family: \"Roboto Condensed\"; font-size: 9pt; font-weight: bold; color: white;");
        issuesClose = new QToolButton(toolbar);
        issuesClose->setObjectName("close");
        issuesClose->setIcon(QIcon(":/dark/close.png"));
        issuesClose->setIconSize(QSize(10, 10));
        issuesClose->setToolTip(tr("close"));
        row->addWidget(issuesTitle);
        row->addStretch(1);
        row->addWidget(issuesClose);
        outer->addWidget(toolbar);
        issuesDock->setTitleBarWidget(bar);
        // The dock's visibility drives the button's check state, so closing
        // needs nothing else (a toggle on top would check it again).
        connect(issuesClose, &QToolButton::clicked, issuesDock, &QDockWidget::close);
        connect(issuesDock, &QDockWidget::visibilityChanged, issues, &QToolButton::setChecked);
        issuesDock->setFloating(true);
        issuesDock->resize(296, 379);
        issuesDock->show();
    }
    placeIssuesDock();
    if (yes) {
        issuesPanel->addIssueItem();
        issuesDock->show();
    } else {
        issuesDock->hide();
    }
}

bool Recorder::saveShotBeforeClose(bool& reported) {
    reported = false;
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot) return true;
    if (shot == Shot::getPlaybackShot()) {
        // A failed save has told the user already.
        reported = !saveCurrentShot();
        return !reported;
    }
    return !shot->needsSaving;
}

void Recorder::closeEvent(QCloseEvent* event) {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (shot && shot.get() != Shot::getLiveShot() && shot->needsSaving) {
        const auto answer = QMessageBox::question(
            this, tr("Orvanti Viewer"),
            tr("There are unsaved changes in the shot.\nWould you like to save them before closing?"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) {
            event->ignore();
            return;
        }
        bool reported = false;
        if (answer == QMessageBox::Yes && !saveShotBeforeClose(reported)) {
            // Closing now would lose the edits: stay open and say why.
            if (!reported)
                QMessageBox::warning(this, tr("Orvanti Viewer"),
                                     tr("The shot could not be saved, so the window stays open.\n"
                                        "See the log for the reason."));
            event->ignore();
            return;
        }
    }
    UiSettings& settings = UiSettings::instance();
    settings.writeValue("mainWindowGeometry", geometryToStore());
    const QByteArray state = saveState(0);
    settings.writeValue("mainWindowState", state);
    settings.writeValue(kMainWindowStateMarkKey, layoutMark(state));
    settings.sync();
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) emit closeAccepted();
}

void Recorder::noteNormalGeometry() {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) {
        // The toolkit's own record, where it kept one (a maximise it made).
        const QRect kept = normalGeometry();
        if (kept.width() > 0 && kept.height() > 0) normalGeometryKnown_ = kept;
        return;
    }
    if (isVisible() && geometry().width() > 0 && geometry().height() > 0) normalGeometryKnown_ = geometry();
}

void Recorder::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    noteNormalGeometry();
}

void Recorder::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    noteNormalGeometry();
}

QByteArray Recorder::geometryToStore() const {
    const QByteArray geometry = saveGeometry();
    const QRect normal = savedNormalGeometry(geometry);
    if ((normal.width() > 0 && normal.height() > 0) || !normalGeometryKnown_.isValid()) return geometry;
    return withNormalGeometry(geometry, normalGeometryKnown_);
}

void Recorder::checkForUpdates() {
    const QString endpoint = UiSettings::instance().getText("internet/updateEndpoint");
    // No endpoint configured (the default): there is nobody to ask, which is
    // not a failure worth a line in every start's log.
    if (endpoint.trimmed().isEmpty()) return;
    updateManager_ = new QNetworkAccessManager(this);
    connect(updateManager_, &QNetworkAccessManager::finished, this, &Recorder::checkForUpdatesFinished);
    const QUrl url(endpoint);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
        logWarning("cannot get latest version from %s: %d", endpoint.toUtf8().constData(),
                   int(QNetworkReply::ProtocolUnknownError));
        return;
    }
    QNetworkReply* reply = updateManager_->get(QNetworkRequest(url));
    if (reply->error() != QNetworkReply::NoError)
        logWarning("cannot get latest version from %s: %d", endpoint.toUtf8().constData(), int(reply->error()));
}

void Recorder::checkForUpdatesFinished(QNetworkReply* reply) {
    reply->deleteLater();
    if (updateManager_) updateManager_->deleteLater();
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) {
        logNote("check for updates not finished or error (%d)", int(reply->error()));
        return;
    }
    // The answer is a version and a link: anything longer is no answer of ours.
    const QByteArray body = reply->read(4096);
    const QString answer = QString::fromUtf8(body);
    if (answer.endsWith("not found")) return;
    logNote("latest version is '%s' this is %d", answer.toUtf8().constData(), 267);
    const QString text = newerVersionIssueText(answer);
    if (text.isEmpty()) return;
    storeKeyedMessage(kNewerVersionIssue, "Newer version available", "%s", text.toUtf8().constData());
}

void Recorder::actionAbout_triggered() {
    QMessageBox box(this);
    box.setWindowTitle(tr("About Orvanti Viewer"));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTextFormat(Qt::RichText);
    struct Project {
        const char* name;
        const char* url;
    };
    const Project projects[] = {{"Eigen", "https://eigen.tuxfamily.org"},
                                {"DLM", "https://github.com/"},
                                {"Aravis", "https://github.com/AravisProject/aravis"},
                                {"DHCPLite", "https://github.com/"},
                                {"libjpeg-turbo", "https://libjpeg-turbo.org"},
                                {"Google Breakpad", "https://chromium.googlesource.com/breakpad/breakpad"},
                                {"OpenCV", "https://opencv.org"},
                                {"Qt", "https://www.qt.io"},
                                {"libav", "https://ffmpeg.org"},
                                {"apex memmove", "https://github.com/"},
                                {"5point", "https://github.com/"},
                                {"IIR1", "https://github.com/berndporr/iir1"},
                                {"ZPNG", "https://github.com/catid/Zpng"}};
    QString list;
    for (const Project& p : projects) list += QString("<b>%1</b> (<a href=\"%2\">%2</a>)<br>").arg(p.name, p.url);
    box.setInformativeText(QString("<center><img src=\":/Ravarid/logo.png\"><br>Version %1<br><br>"
                                   "This software makes use of code from the following open source projects:<br>%2"
                                   "</center>")
                               .arg(QString("267v (f9a7e907f, linux64)"), list));
    box.exec();
}

void Recorder::openLogsFolder() {
    const QString dir = dataDirectoryPath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(dir)))
        logWarning("cannot open data directory %s", dir.toUtf8().constData());
}
