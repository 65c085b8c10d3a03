#include "common/framework/CWInterface.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QVBoxLayout>
#include <QCursor>
#include <QMainWindow>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>

#include <algorithm>
#include <exception>

#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"

#ifndef ORVANTI_VERSION_TAG
#define ORVANTI_VERSION_TAG "0.1.0"
#endif

namespace {

const char* const APPLICATION_DISPLAY_NAME = "Orvanti Viewer";

bool isGuiThread() { return QCoreApplication::instance() && QThread::currentThread() == qApp->thread(); }

bool isLiveShot(const std::shared_ptr<Shot>& shot) { return !shot || shot.get() == Shot::getLiveShot(); }

} // namespace

Shot_p CWInterface::shownShot() {
    if (Shot_p active = Shot::getActiveShot()) return active;
    // Aliasing an empty owner: a pointer that never deletes the live shot.
    return Shot_p(Shot_p(), Shot::getLiveShot());
}

CWInterface::CWInterface(QWidget* viewportArea, QStatusBar* statusBar, QSplitter* mainSplitter, QWidget* dataArea,
                         QMainWindow* mainWindow)
    : clock([] { return getTime() * 1e-6; }), viewportArea(viewportArea), mainWindow(mainWindow),
      mainSplitter(mainSplitter), dataArea(dataArea), statusBar(statusBar) {
    qRegisterMetaType<Shot_p>("Shot_p");
    qRegisterMetaType<PoseBuffer_p>("PoseBuffer_p");
    refreshTimer.setSingleShot(true);
    statusTimer.setSingleShot(true);
    statusTimer.setInterval(250);
    // Never early: a coarse timer may fire up to 5 % before its time, and
    // the line would then change more than four times a second.
    statusTimer.setTimerType(Qt::PreciseTimer);
    lastRefreshRequest = clock();

    connect(this, &CWInterface::signalUpdateStatusMessage, this,
            static_cast<void (CWInterface::*)(QString)>(&CWInterface::updateStatusBarMessage), Qt::QueuedConnection);
    connect(&statusTimer, &QTimer::timeout, this,
            static_cast<void (CWInterface::*)()>(&CWInterface::updateStatusBarMessage), Qt::QueuedConnection);
    connect(this, &CWInterface::signalStatusMessage, this,
            static_cast<void (CWInterface::*)()>(&CWInterface::updateStatusBarMessage), Qt::QueuedConnection);
    connect(&refreshTimer, &QTimer::timeout, this, &CWInterface::refreshCWs);
    connect(qApp, &QApplication::focusChanged, this, &CWInterface::focusChanged);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &CWInterface::shutdown);

    // The viewports and their layout.
    for (int i = 0; i < 4; ++i) createViewport();
    insetFrame = new QFrame(viewportArea);
    insetFrame->setFrameShape(QFrame::Box);
    insetFrame->setFrameShadow(QFrame::Sunken);
    insetFrame->setLineWidth(2);
    insetFrame->setMidLineWidth(2);
    auto* insetLayout = new QVBoxLayout(insetFrame);
    insetLayout->setContentsMargins(0, 0, 0, 0);
    insetFrame->hide();
    viewportArea->installEventFilter(this);

    UiSettings& settings = UiSettings::instance();
    windowMode = settings.getInt("windowMode", 0);
    lastMultiWindowMode = settings.getInt("lastMultiWindowMode", 2);
    // A grid of cameras chosen in the camera preview stores its mode but not
    // its list, and the preview that chose them is not open at a start: it
    // comes back as the single view, on the first chosen camera (the first
    // viewport's camera comes back from "viewports"). The mode in the
    // settings stays, as for any fall-back of the layout.
    if (windowMode == WINDOW_MODE_SELECTION) windowMode = WINDOW_MODE_SINGLE;
    layoutViewports(windowMode == WINDOW_MODE_TILED ? tiledCameraList() : std::vector<int>());

    setNeedsSaving(false);
}

CWInterface::~CWInterface() {
    try {
        storeViewports();
    } catch (const std::exception& e) {
        logWarning("CWInterface: cannot store the viewport cameras: %s", e.what());
    }
    // The window closes: its viewports go with the viewport area, after the
    // interface, so every panel hears of each one now, while its context
    // lives (the way a closed preview or a dropped tile is heard), and none of
    // them calls back into the interface afterwards. From the last one on, so
    // that no viewport changes its index meanwhile; the focus moves nowhere.
    focusedViewport = nullptr;
    while (!centralWindowList.empty()) removeViewport(centralWindowList.back());
    // The preview windows go with the interface.
    std::set<QWidget*> previews;
    previews.swap(previewWindows);
    for (QWidget* preview : previews) delete preview;
}

void CWInterface::addPlugin(std::shared_ptr<CWPlugin> plugin) {
    if (!plugin) return;
    plugins.emplace(plugin->name, plugin);
    for (CentralWindow* cw : centralWindowList) cw->addPlugin(plugin);
    plugin->pluginAdded();
}

std::shared_ptr<CWPlugin> CWInterface::getPlugin(const std::string& name) {
    auto it = plugins.find(name);
    return it == plugins.end() ? nullptr : it->second;
}

void CWInterface::activatePlugin(const std::string& name) {
    emit signalUpdateStatusMessage(QString());
    std::shared_ptr<CWPlugin> plugin = getPlugin(name);
    if (!plugin) return;
    if (!plugin->group.empty())
        for (auto& entry : plugins)
            if (entry.second->group == plugin->group) entry.second->setActive(false);
    if (!plugin->allowsCameraNavigation())
        for (CentralWindow* cw : centralWindowList)
            if (cw->cameraIndex < 0) cw->cameraIndex = cw->lastCameraIndex;
    plugin->actionTriggered(true);
    plugin->setActive(true);
}

void CWInterface::deactivateGroup(const std::string& group) {
    if (group.empty()) return;
    for (auto& entry : plugins)
        if (entry.second->group == group) entry.second->setActive(false);
}

int CWInterface::getNumberCentralWindows() const {
    int n = 0;
    for (CentralWindow* cw : centralWindowList)
        if (!cw->isPreview) ++n;
    return n;
}

CentralWindow* CWInterface::viewportUnderMouse() {
    for (CentralWindow* cw : centralWindowList)
        if (cw->isVisible() && cw->rect().contains(cw->mapFromGlobal(QCursor::pos()))) return cw;
    return nullptr;
}

// Notifications.

void CWInterface::notifyCameraChanged(CentralWindow* viewport) {
    for (auto& entry : plugins)
        if (entry.second->active) entry.second->viewportCameraChanged(viewport);
}

void CWInterface::focusChanged(QWidget*, QWidget* now) {
    for (CentralWindow* cw : centralWindowList) {
        // A preview window's viewport never becomes the main viewport.
        if (cw != now || cw == focusedViewport || cw->isPreview) continue;
        focusedViewport = cw;
        for (auto& entry : plugins)
            if (entry.second->active) entry.second->focusedViewportChanged(cw);
        return;
    }
}

void CWInterface::notifyDetectedStreams() {
    std::vector<Device*> devices;
    StreamManager::getCameraDevices(devices);
    std::vector<VideoLoader*> cameras;
    for (Device* d : devices)
        if (auto* loader = dynamic_cast<VideoLoader*>(d)) cameras.push_back(loader);
    // The live shot lists the stream cameras; it owns none of them.
    Shot::getLiveShot()->cameras = cameras;
    logNote("CWInterface: detected %d cameras", int(cameras.size()));
    for (auto& entry : plugins) entry.second->streamsDetected();
    for (auto& entry : plugins) entry.second->streamsDetectedLate();
}

void CWInterface::notifyExportedShot(Shot_p shot) {
    for (auto& entry : plugins) entry.second->shotExported(shot.get());
    if (shotExportedHook) shotExportedHook(shot && !shot->directory.empty() ? shot->directory : std::string("."));
}

void CWInterface::notifyCalibrationChanged() {
    for (auto& entry : plugins) entry.second->calibrationChanged();
}

void CWInterface::shutdown() {
    for (auto& entry : plugins) entry.second->shutdown();
}

void CWInterface::notifySkeletonChanged(int id) {
    for (auto& entry : plugins) entry.second->skeletonChanged(id);
}

void CWInterface::notifyActorLinkChanged(int actorId, int otherId) {
    for (auto& entry : plugins) entry.second->actorLinkChanged(actorId, otherId);
}

void CWInterface::notifySkeletonLoaded(Shot* shot) {
    for (auto& entry : plugins) entry.second->skeletonLoaded(shot);
}

void CWInterface::updateFrameDisplay(int frame) {
    NamedFlags::instance().setInt("playbackShot/currentFrame", frame);
    for (auto& entry : plugins) entry.second->playbackFrameChanged();
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!isLiveShot(shot)) shot->currentFrame = frame;
    if (frameShownHook) frameShownHook();
    setStatusButtonText("frame", QString("Frame: %1").arg(frame + 1));
}

void CWInterface::notifyShotChanged() {
    for (CentralWindow* cw : centralWindowList) cw->applyPendingCamera();
    const bool pending = pendingWindowMode >= 0;
    layoutPendingWindowMode();
    // The tiled view holds one tile per camera of the shot it shows: a shot
    // with another camera count needs the grid laid out again.
    if (!pending && windowMode == WINDOW_MODE_TILED) layoutViewports(tiledCameraList());
    // After the layout, which gives a grid's tiles their cameras: the stored
    // ones win on the first shot.
    if (viewportsRestorePending && !isLiveShot(Shot::getActiveShot())) restoreViewports();
    // The tiles the closed shot's grid needed and this layout leaves hidden
    // go, with their GL contexts.
    dropSurplusViewports();
    for (auto& entry : plugins) entry.second->shotChanged();
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (shotChangedHook)
        shotChangedHook(isLiveShot(shot) || shot->directory.empty() ? std::string(".") : shot->directory);
    setNeedsSaving(!isLiveShot(shot) && shot->needsSaving);
    for (CentralWindow* cw : centralWindowList) notifyCameraChanged(cw);
    if (isLiveShot(shot)) {
        hideStatusButton("frame");
    } else {
        addStatusButton("frame", QString("Frame: %1").arg(shot->currentFrame + 1), QColor(Qt::transparent), QIcon());
    }
}

// Saving.

bool CWInterface::askSaveUnsavedChanges() {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!isLiveShot(shot) && shot->needsSaving) {
        const QMessageBox::StandardButton answer = QMessageBox::question(
            mainWindow, APPLICATION_DISPLAY_NAME,
            "There are unsaved changes in the shot.\nWould you like to save them before closing?",
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer == QMessageBox::Cancel || answer == QMessageBox::Escape || answer == QMessageBox::NoButton)
            return false;
        if (answer == QMessageBox::Yes) {
            // A failed write keeps the shot open with its edits: closing it
            // now would lose them.
            if (!shot->write(std::string(), -1, -1)) {
                // The save's own words: the file the system refused, why, and
                // what of the save is on disk.
                const std::string dir = shot->directory.empty() ? std::string(".") : shot->directory;
                const std::string msg = !shot->saveFailure.empty()
                                            ? shot->saveFailure
                                            : "The shot could not be saved to " + dir +
                                                  ".\nIt stays open with its unsaved changes.";
                showWarningMessageBox("Saving failed", msg.c_str());
                return false;
            }
            shot->needsSaving = false;
            if (exportAfterSave) exportAfterSave(shot);
        }
    }
    for (auto& entry : plugins) entry.second->shotClosing();
    return true;
}

void CWInterface::showWarningMessageBox(const char* title, const char* msg, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton,
                                        QMessageBox::StandardButton* result) {
    logWarning("showing warning: %s: %s", title ? title : "", msg ? msg : "");
    QWidget* parent = focusedViewport ? static_cast<QWidget*>(focusedViewport) : mainWindow;
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        parent, QString::fromUtf8(title ? title : ""), QString::fromUtf8(msg ? msg : ""), buttons, defaultButton);
    if (result) *result = answer;
}

void CWInterface::setNeedsSaving(bool yes) {
    if (!mainWindow) return;
    QString title;
    try {
        title = UiSettings::instance().getText("display/windowTitle");
    } catch (const std::exception&) {
        title = APPLICATION_DISPLAY_NAME;
    }
    title += " " ORVANTI_VERSION_TAG;
    if (yes) title += " - unsaved";
    mainWindow->setWindowTitle(title);
}

void CWInterface::reset() {
    for (CentralWindow* cw : centralWindowList) cw->resetCamera();
}

void CWInterface::lockDockWidgets(bool lock) {
    for (auto& entry : plugins) entry.second->setDockLocked(lock);
}

void CWInterface::freezeSplitter() {
    if (!mainSplitter) return;
    mainSplitter->setHandleWidth(0);
    mainSplitter->setSizes({100, 0});
    if (mainSplitter->count() > 1 && mainSplitter->handle(1)) mainSplitter->handle(1)->setEnabled(false);
}

void CWInterface::restoreSplitter() {
    if (!mainSplitter) return;
    mainSplitter->setHandleWidth(6);
    mainSplitter->setSizes({100, 100});
    if (mainSplitter->count() > 1 && mainSplitter->handle(1)) mainSplitter->handle(1)->setEnabled(true);
}

// Refresh.

void CWInterface::requestRefresh() {
    if (!isGuiThread() || refreshTimer.isActive()) return;
    lastRefreshRequest = clock();
    refreshTimer.start(5);
    // A window with viewports composes all of them whenever any of its widgets
    // repaints. A repaint of the window that comes before the timer (the
    // status bar's new frame number, the timeline) takes the pending refresh
    // along: otherwise the window composes twice per frame, once for the
    // widgets and once more for the viewports.
    QWidget* window = viewportArea ? viewportArea->window() : nullptr;
    if (window != refreshedWindow) {
        if (refreshedWindow) refreshedWindow->removeEventFilter(this);
        refreshedWindow = window;
        if (window) window->installEventFilter(this);
    }
}

void CWInterface::refreshCWs() {
    for (CentralWindow* cw : centralWindowList)
        if (cw->getActive()) cw->update();
}

void CWInterface::requestCameraRefresh(int camIndex) {
    if (camIndex == -1 && focusedViewport) camIndex = focusedViewport->cameraIndex;
    int n = 0;
    for (CentralWindow* cw : centralWindowList)
        if (cw->getActive()) ++n;
    const double minimumGap = n * 0.02 - 0.003;
    const double t = clock();
    for (CentralWindow* cw : centralWindowList)
        if (cw->getActive() && cw->cameraIndex == camIndex && t - cw->lastPaintTime > minimumGap) cw->update();
}

// Status bar.

void CWInterface::setStatusMessage(QString msg) { emit signalUpdateStatusMessage(msg); }

void CWInterface::updateStatusBarMessage(QString msg) {
    pendingStatusMessage = msg;
    if (statusTimer.isActive()) return;
    // The first message of a burst shows at once; the timer then shows the
    // last one, so the line changes at most four times a second.
    updateStatusBarMessage();
    statusTimer.start();
}

void CWInterface::updateStatusBarMessage() {
    if (statusBar) statusBar->showMessage(pendingStatusMessage);
}

void StatusBarWidget::showText(const QString& text) {
    if (text == this->text()) return;
    // With a fixed size the new text repaints the button alone.
    setText(text);
    fitToContents();
}

void StatusBarWidget::fitToContents() {
    const QSize need = sizeHint();
    if (minimumSize() != need || maximumSize() != need) setFixedSize(need);
}

void StatusBarWidget::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitToContents();
}

StatusBarWidget* CWInterface::addStatusButton(QString name, QString text, QColor color, QIcon icon) {
    StatusBarWidget*& button = statusButtons[name.toStdString()];
    if (!button) {
        button = new StatusBarWidget(statusBar);
        button->setObjectName(name);
        if (color != QColor(Qt::transparent))
            button->setStyleSheet(QString("QToolButton { background: %1; border-style: none; padding-top: 0px; "
                                          "padding-bottom: 0px; }")
                                      .arg(color.name()));
        else
            button->setStyleSheet("QToolButton { background: transparent; border-style: none; }");
        if (statusBar) statusBar->addPermanentWidget(button);
    }
    button->setText(text);
    button->setIcon(icon);
    button->fitToContents();
    button->show();
    return button;
}

StatusBarWidget* CWInterface::getStatusButton(const QString& name) const {
    auto it = statusButtons.find(name.toStdString());
    return it == statusButtons.end() ? nullptr : it->second;
}

void CWInterface::setStatusButtonText(QString name, QString text) {
    if (StatusBarWidget* b = getStatusButton(name)) b->showText(text);
}

void CWInterface::hideStatusButton(QString name) {
    if (StatusBarWidget* b = getStatusButton(name)) b->hide();
}

void CWInterface::setStatusBarColor(QColor color) {
    if (!statusBar) return;
    if (color != QColor(Qt::transparent))
        statusBar->setStyleSheet(QString("background: %1; ").arg(color.name()));
    else
        statusBar->setStyleSheet("background: #404040;");
}
