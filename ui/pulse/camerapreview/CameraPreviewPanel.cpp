/*
 * Builds the dock panel with a column of preview pictures and a device list, and keeps the
 * selection in both in step with the main window's viewports. The constructor makes the widgets,
 * placeholder pictures and scene, and a timer then drives update() while the panel is active. A
 * change of shot or detected streams leads to rebuildDevices(), which fills the entry lists used
 * here. Viewport changes run through viewportCameraChanged(), which gathers the visible cameras
 * into the view's selectedEntries and lets showSelection() paint them. Entry indexes tie all of
 * this together, so currentEntry and the selection have meaning only for the entries built last.
 */
#include <QCoreApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QHeaderView>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <unordered_set>

#include "app/Program.h"
#include "camerapreview/CWPluginCameraPreview.h"
#include "camerapreview/CameraPreviewView.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"


namespace {

// Looks up the texts under one fixed context name; translations are filed under that name, so
// changing it would lose them.
QString tr(const char* text) { return QCoreApplication::translate("CameraPreviewPanel", text); }

const char* const HELP_TEXT =
    "<h1>Device Preview</h1>Shows preview images of all active cameras and status of all devices<br><ul><li><b>"
    "Right-click</b> the views to <b>start</b>/<b>stop</b> streaming, <b>connect</b>/<b>disconnect</b> a "
    "camera.</li><li>Use <b>Shift</b> and <b>Ctrl</b> + <b>left mouse button</b> to select multiple cameras for "
    "display in the main window.</li></ul><h2>Status</h2>There are several status indications in this preview. If "
    "no live image is shown, the color of the background indicates which state the camera is in<br>.<ul><li>A "
    "yellow gradient indicates that a camera is connected but is not streaming images.</li><li>A red gradient "
    "indicates that a camera is not connected, e.g. because the network connection broke off.</li><li>A gray "
    "gradient indicates that a camera is streaming but no image arrived at the PC. Check the <a "
    "href=\"plugin:///cameraSettings/NetworkSettings\">network settings</a> and the dropped frame counter in this "
    "case.</li><li>Completely black images normally mean that either the aperture of the lens is closed, the "
    "exposure is too low, or the region of interest has been set to a very small area in the <a "
    "href=\"plugin:///cameraSettings\">camera settings</a>.</li></ul>In addition, in the lower left corner the "
    "number of frames dropped by the camera is shown and error messages are overlayed on the image.<br>";

// Paints over the whole image, so the caller can pass the same image again for the next colour and
// need not initialise it. The gradient ends at y = 120, which matches the height of the image the
// constructor passes in.
QPixmap gradientPixmap(QImage& image, const QColor& top) {
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 120);
    g.setColorAt(0, top);
    g.setColorAt(1, Qt::lightGray);
    p.fillRect(image.rect(), g);
    p.end();
    return QPixmap::fromImage(image);
}

} // namespace

// Creates the three stacked widgets as children of form, which therefore owns them. It has to run
// before the constructor connects signals or touches the view.
void CameraPreviewPanelForm::setupUi(QWidget* form) {
    form->setObjectName("CameraPreviewPanel");
    form->setWindowTitle(tr("Form"));
    form->setStyleSheet("");
    verticalLayout = new QVBoxLayout(form);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    graphicsView = new CameraPreviewView(form);
    graphicsView->setObjectName("graphicsView");
    graphicsView->setFrameShape(QFrame::NoFrame);
    // With the bar always shown, the width left for the pictures does not depend on how long the
    // column is.
    graphicsView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    graphicsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    graphicsView->setBackgroundBrush(QBrush(QColor(80, 80, 80), Qt::SolidPattern));
    // Scene items receive no mouse events this way, so clicks have to be handled by the view
    // itself.
    graphicsView->setInteractive(false);
    graphicsView->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    graphicsView->setRubberBandSelectionMode(Qt::ContainsItemBoundingRect);
    // A column shorter than the dock starts at its top, with camera 1 first,
    // instead of floating in the middle of an empty band.
    graphicsView->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    verticalLayout->addWidget(graphicsView);

    deviceList = new QTreeWidget(form);
    deviceList->setObjectName("deviceList");
    deviceList->setColumnCount(4);
    // rebuildDevices() writes to these columns by number: 0 is the name, 1 the temperature and 2
    // the drop count.
    deviceList->setHeaderLabels({tr("Name"), tr("Temperature"), tr("Drop Count"), tr("Sync Status")});
    // Without this policy the list would not emit customContextMenuRequested, which opens the
    // context menu.
    deviceList->setContextMenuPolicy(Qt::CustomContextMenu);
    deviceList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    deviceList->header()->setDefaultSectionSize(70);
    verticalLayout->addWidget(deviceList);

    addWindow = new QPushButton(tr("+"), form);
    addWindow->setObjectName("addWindow");
    addWindow->setFlat(true);
    addWindow->setStyleSheet("QPushButton { background: #181818; min-height: 10px; padding: 1px; border: none; "
                             "border-radius: 0px; font-size: 15px; color: white; }\n"
                             "QPushButton:hover, QPushButton:pressed { background: #202020; }");
    verticalLayout->addWidget(addWindow);
}

int CWPluginCameraPreview::KindCounts::total() const {
    int t = 0;
    for (int c : count) t += c;
    return t;
}

// Sets up everything that does not depend on a shot; no device entries are made here. The
// interface may be null, in which case the button for a new window stays unconnected.
CWPluginCameraPreview::CWPluginCameraPreview(CWInterface* interface) : CWPlugin(interface, "cameraPreview", "") {
    // Registers the pointer type under its name once per process, through the static variable. The
    // entries store such pointers in their item data.
    static const int itemPointerType = qRegisterMetaType<QGraphicsItem*>("QGraphicsItem *");
    (void)itemPointerType;
    refreshTimer = new QTimer(this);

    auto* content = new QWidget();
    ui.setupUi(content);
    createScrollPanel(content);
    ui.graphicsView->cwInterface = interface;
    ui.graphicsView->panel = this;

    connect(ui.graphicsView, &CameraPreviewView::cameraSelected, this, &CWPluginCameraPreview::cameraSelected);
    connect(ui.graphicsView, &CameraPreviewView::orientationChanged, this,
            &CWPluginCameraPreview::orientationChanged);
    connect(ui.graphicsView, &CameraPreviewView::showList, this, &CWPluginCameraPreview::showList);
    if (interface) connect(ui.addWindow, &QPushButton::clicked, interface, &CWInterface::addWindow);
    connect(ui.deviceList, &QTreeWidget::customContextMenuRequested, this, &CWPluginCameraPreview::openContextMenu);
    connect(ui.deviceList, &QTreeWidget::itemSelectionChanged, this, &CWPluginCameraPreview::selectionChanged);

    // Exactly one of the two widgets is hidden at the start, according to the setting that
    // showList() saves.
    if (UiSettings::instance().getBool("cameraPreview/showList"))
        ui.graphicsView->hide();
    else
        ui.deviceList->hide();

    dockArea = Qt::LeftDockWidgetArea;

    // One image serves all three gradients, as each call paints over the one before. The help text
    // explains the colours: gray for no image yet, red for not connected, yellow for connected but
    // not streaming.
    QImage picture(160, 120, QImage::Format_RGB888);
    noImagePixmap = gradientPixmap(picture, Qt::gray);
    disconnectedPixmap = gradientPixmap(picture, Qt::red);
    stoppedPixmap = gradientPixmap(picture, Qt::yellow);

    // The scene has no parent and setScene() does not take ownership, so the destructor has to
    // delete it.
    scene = new QGraphicsScene();
    scene->setBackgroundBrush(QColor(32, 32, 32, 255));
    ui.graphicsView->setScene(scene);
    currentEntry = -1;

    connect(refreshTimer, &QTimer::timeout, this, &CWPluginCameraPreview::update);

    helpText = HELP_TEXT;
    hasAdvancedMode = false;
    lastFrameChangeTime = now();
    lastFirstCameraFrame = -1;
}

// The timer stops first so that no further update() comes from it. The view then lets go of the
// scene and of its current item before the scene is deleted together with all its items.
CWPluginCameraPreview::~CWPluginCameraPreview() {
    refreshTimer->stop();
    ui.graphicsView->setScene(nullptr);
    ui.graphicsView->currentItem = nullptr;
    delete scene;
}

// Returns seconds. A clock that has been set takes precedence; otherwise the microseconds of
// getTime() are converted, so 2500000 becomes 2.5.
double CWPluginCameraPreview::now() const { return clock ? clock() : double(getTime()) * 1e-6; }

// Switches to the list and saves the choice, so the next panel that is constructed starts with the
// list.
void CWPluginCameraPreview::showList() {
    ui.deviceList->show();
    ui.graphicsView->hide();
    UiSettings::instance().setBool("cameraPreview/showList", true);
}

// Handles both directions, since isActive() tells whether the panel was just switched on or off.
// The refresh rate is read at each activation, so a changed setting takes effect the next time the
// panel is activated.
void CWPluginCameraPreview::onActivated() {
    if (isActive()) {
        float rate = float(UiSettings::instance().getReal("cameraPreview/refreshRate", 4.0));
        // A rate of zero or below would give no interval: fall back to the default.
        if (!(rate > 0)) rate = 4.0f;
        // The rate is in updates per second and the timer wants milliseconds: the default of 4
        // gives 250. The direct refresh() saves waiting for the first interval.
        refreshTimer->start(int(1000.0f / rate));
        refresh();
    } else {
        refreshTimer->stop();
    }
}

void CWPluginCameraPreview::focusedViewportChanged(CentralWindow* viewport) { viewportCameraChanged(viewport); }

// Reads the state of all viewports from the interface and ignores its argument, so it does not
// matter which viewport changed. While changingViewports is set it does nothing, which leaves the
// selection as it is. Standard exceptions are logged and go no further.
void CWPluginCameraPreview::viewportCameraChanged(CentralWindow*) {
    if (changingViewports) return;
    try {
        Shot_p shot = CWInterface::shownShot();
        if (shot && previewItems.size() != shot->cameras.size() + shot->forcePlates.size()) rebuildDevices();
        std::unordered_set<int>& selection = ui.graphicsView->selectedEntries;
        selection.clear();
        if (interface) {
            // A negative cameraIndex means the viewport shows no camera. The others can be used
            // directly as entry indexes because cameras come first.
            for (CentralWindow* v : interface->getViewports())
                if (v && v->isVisible() && v->cameraIndex >= 0) selection.insert(v->cameraIndex);
        }
        // Has to come after the possible rebuild, which resets currentEntry and deletes the item
        // that currentItem pointed to.
        currentEntry = -1;
        CentralWindow* focused = interface ? interface->focusedViewport : nullptr;
        ui.graphicsView->currentItem = nullptr;
        if (focused) {
            currentEntry = focused->cameraIndex;
            // An index beyond the entries leaves currentItem null, and showSelection() then sets
            // currentEntry back to -1.
            if (currentEntry >= 0 && size_t(currentEntry) < previewItems.size()) {
                QGraphicsPixmapItem* item = previewItems[size_t(currentEntry)];
                ui.graphicsView->currentItem = item;
                // Adds the focused entry even when its viewport was passed over above for not
                // being visible.
                if (item) selection.insert(item->data(Qt::UserRole).toInt());
            }
        }
        showSelection();
    } catch (const std::exception& e) {
        logWarning("camera preview: %s", e.what());
    }
}

// Rebuilds before logging, so the logged time includes building the entries. The difference is in
// microseconds and is logged in seconds.
void CWPluginCameraPreview::streamsDetected() {
    rebuildDevices();
    logAtLevel(6, "time until cameras in preview %g s", double(float(double(getTime() - programStartTime) * 1e-6)));
}

void CWPluginCameraPreview::shotChanged() {
    // Slots connected directly run here, while the entries of the previous shot are still in
    // place.
    emit shownShotChanged();
    rebuildDevices();
}

// Brings pictures and list in line with selectedEntries and currentEntry without changing the
// selection itself. All selected entries get a coloured label, but only the current one gets a
// frame: with 0 and 2 selected and 2 current, labels 0 and 2 are coloured and frame 2 is shown. A
// current entry that is not selected gets no frame.
void CWPluginCameraPreview::showSelection() {
    const QBrush selected(QColor("#323294"), Qt::SolidPattern);
    const QBrush grey(QColor("#909090"), Qt::SolidPattern);
    const int n = int(previewItems.size());
    if (currentEntry >= 0 && currentEntry < n) {
        ui.graphicsView->ensureVisible(previewItems[size_t(currentEntry)], previewSpacing, previewSpacing);
        if (size_t(currentEntry) < labelItems.size()) labelItems[size_t(currentEntry)]->setBrush(selected);
    }
    const std::unordered_set<int> selection = ui.graphicsView->selectedEntries;
    if (currentEntry >= n) currentEntry = -1;
    for (int i = 0; i < n; ++i) {
        const bool isSelected = selection.count(i) > 0;
        if (size_t(i) < frameRects.size()) frameRects[size_t(i)]->setVisible(isSelected && i == currentEntry);
        if (size_t(i) < labelItems.size()) labelItems[size_t(i)]->setBrush(isSelected ? selected : grey);
    }
    // setSelected() would otherwise emit itemSelectionChanged and call selectionChanged() for a
    // change that the user did not make. The earlier blocking state is put back afterwards, so a
    // caller that had already blocked the signals keeps them blocked.
    const bool blocked = ui.deviceList->blockSignals(true);
    for (size_t i = 0; i < deviceItems.size(); ++i) deviceItems[i]->setSelected(selection.count(int(i)) > 0);
    ui.deviceList->blockSignals(blocked);
}
