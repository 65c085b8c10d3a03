#pragma once
// The device preview panel: every device of the shown shot as a small picture
// in a column (camera images, status pictures, IMU axes, EMG traces) and as a
// row of a device list with temperature, dropped frames and sync mode. One of
// the two views is visible. A timer refreshes a few devices of each kind per
// tick; both views are rebuilt together when the set of devices changes.
// Clicks choose the cameras the viewports show; context menus start, stop and
// configure devices. Everything runs on the GUI thread.
#include <QPixmap>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "common/framework/CWPlugin.h"

class CameraPreviewView;
class QAction;
class QGraphicsLineItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsSimpleTextItem;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class Shot;

// Kind codes of the entries; list rows and pictures carry them under
// Qt::UserRole + 1 and the index within the kind under Qt::UserRole.
enum PreviewEntryKind : int {
    PREVIEW_CAMERA = 1,
    PREVIEW_FORCE_PLATE = 2,
    PREVIEW_GLOVE = 3,
    PREVIEW_SYNC_DEVICE = 4,
    PREVIEW_IMU = 5,
    PREVIEW_EMG = 6,
    PREVIEW_AD_BOARD = 7
};

// The widgets of the form, by their names.
struct CameraPreviewPanelForm {
    QVBoxLayout* verticalLayout = nullptr;
    CameraPreviewView* graphicsView = nullptr;
    QTreeWidget* deviceList = nullptr;
    QPushButton* addWindow = nullptr;
    void setupUi(QWidget* form);
};

// Resolution level at which a recorded camera of that width is previewed:
// halved while wider than 400 and while the half is even, at most four times.
int previewResolutionLevel(int width);
// The text drawn over a camera's picture: the first of its abnormal flags, else
// the state word; empty when nothing is to be drawn.
QString previewOverlayText(bool tracking, bool calibration, bool calibrated, bool pending, bool floorNotSet,
                           const QString& stateWord);
// The image orientation matrix (a, b, c, d; row by row) after a menu entry:
// "Mirror", "Flip", "Rotate Clockwise" or "Rotate Counterclockwise".
std::array<float, 4> orientationAfter(const char* entry, const std::array<float, 4>& m);
// The EXIF orientation code of a matrix; 1 for a matrix that is none of the eight.
int orientationCodeOf(const std::array<float, 4>& m);

class CWPluginCameraPreview : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginCameraPreview(CWInterface* interface);
    ~CWPluginCameraPreview() override;

    void onActivated() override;
    void focusedViewportChanged(CentralWindow* viewport) override;
    void viewportCameraChanged(CentralWindow* viewport) override;
    void streamsDetected() override;
    void shotChanged() override;

    void rebuildDevices();
    void showSelection();

    // The menu of a device-list row or preview (fromView) of that kind and
    // index; only "Show Previews" / "Show List" for kind 0. The actions carry
    // what they do; applyMenuChoice carries it out.
    void fillDeviceMenu(QMenu& menu, int index, int kind, bool fromView);
    void applyMenuChoice(QAction* action);
    // Shows a menu and answers the chosen action (null: none); tests replace it.
    std::function<QAction*(QMenu&, const QPoint&)> execMenu;
    // Seconds on a monotonic clock; tests step it.
    std::function<double()> clock;
    // Called before a force-plate or IMU dialog is shown (tests keep it).
    std::function<void(QWidget*)> dialogOpened;

    CameraPreviewPanelForm ui;
    QPixmap disconnectedPixmap, stoppedPixmap, noImagePixmap;
    QGraphicsScene* scene = nullptr;
    std::vector<QGraphicsPixmapItem*> previewItems;
    std::vector<QGraphicsLineItem*> syncLines;
    std::vector<QGraphicsSimpleTextItem*> labelItems;
    std::vector<QGraphicsSimpleTextItem*> dropCountItems;
    std::vector<int> dropCounts;
    std::vector<double> dropCountChangeTimes;
    std::vector<QGraphicsRectItem*> frameRects;
    std::vector<QTreeWidgetItem*> deviceItems;
    std::vector<double> lastStatusTime;
    int previewWidth = 500;
    int previewSpacing = 20;
    int currentEntry = -1;
    QTimer* refreshTimer = nullptr;
    double lastFrameChangeTime = 0;
    int lastFirstCameraFrame = -1;
    bool changingViewports = false;
    std::array<int, 8> kindCursor{{0, 0, 0, 0, 0, 0, 0, 0}};
    std::array<int, 8> updatesPerTick{{1, 3, 2, 4, 4, 4, 4, 4}};

signals:
    // The shown shot changed: dialogs editing its devices close.
    void shownShotChanged();

public slots:
    void showList();
    void cameraSelected(int cam);
    void orientationChanged(int cam);
    void update();
    void openContextMenu(const QPoint& pos);
    void selectionChanged();

private:
    struct KindCounts {
        int count[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int total() const;
    };
    KindCounts countDevices(Shot& shot);
    // First entry index of each kind, in the layout order.
    static std::array<int, 8> kindStarts(const KindCounts& counts);
    double now() const;
    // The entry's state shown; true when its picture stays as it was (the
    // same state with the same overlay shows already).
    bool setEntryState(int entry, int state, const std::string& message, const QString& overlay = QString());
    bool refreshCamera(Shot& shot, int entry, int cam, double nowSeconds, int64_t playTime);
    void refreshIMU(Shot& shot, int entry, int i, double nowSeconds, int64_t playTime);
    void refreshEMG(Shot& shot, int entry, int i, double nowSeconds, int64_t playTime);
    void refreshGlove(Shot& shot, int entry, int i);
    void refreshStatusText(int entry, const std::string& text);
    void drawOverlayText(int entry, const QString& text);
    void openForcePlateDialog(int index);
    void openIMUDialog(uint64_t id);
    bool skippedCamera_ = false;
};
