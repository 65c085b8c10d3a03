#pragma once
// The graphics view of the device preview panel. Clicks choose cameras (Ctrl
// toggles one, Shift adds a run up to the current one), the wheel steps the
// focused viewport through the cameras, the right button opens the device
// menu. The panel reads and writes the selection and the current item.
#include <QGraphicsView>

#include <unordered_set>

class CWInterface;
class CWPluginCameraPreview;

class CameraPreviewView : public QGraphicsView {
    Q_OBJECT
public:
    explicit CameraPreviewView(QWidget* parent = nullptr);
    ~CameraPreviewView() override;

    QGraphicsItem* currentItem = nullptr;
    CWInterface* cwInterface = nullptr;
    // The panel whose device menu the view opens.
    CWPluginCameraPreview* panel = nullptr;
    std::unordered_set<int> selectedEntries;

signals:
    void cameraSelected(int);
    void orientationChanged(int);
    void showList();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};
