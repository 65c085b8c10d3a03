/*
 * Turns mouse input on the preview scene into a camera selection, viewport steps and device menus.
 * It relies on data stored on the scene items: the entry index under Qt::UserRole, the device kind
 * one above it and, on labels, the owning picture two above it. A click updates selectedEntries
 * and currentItem first and emits cameraSelected afterwards, so listeners find the new selection
 * in place. The wheel triggers actions of the main window, and the menu is filled and carried out
 * by the panel.
 */
#include "camerapreview/CameraPreviewView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsSimpleTextItem>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "camerapreview/CWPluginCameraPreview.h"
#include "common/framework/CWInterface.h"
#include "core/misc/log.h"


namespace {

bool isPreviewOrLabel(QGraphicsItem* item) {
    return item && (item->type() == QGraphicsPixmapItem::Type || item->type() == QGraphicsSimpleTextItem::Type);
}

} // namespace

CameraPreviewView::CameraPreviewView(QWidget* parent) : QGraphicsView(parent) {}

CameraPreviewView::~CameraPreviewView() = default;

void CameraPreviewView::mouseReleaseEvent(QMouseEvent* event) {
    try {
        QGraphicsItem* item = itemAt(event->pos());
        if (!isPreviewOrLabel(item)) return;
        // Read before a label is swapped for its owner, so labels need the same index and kind
        // data as their pictures.
        int index = item->data(Qt::UserRole).toInt();
        if (item->data(Qt::UserRole + 1).toInt() != PREVIEW_CAMERA) return;
        // A number label stands for the preview it belongs to.
        const QVariant owner = item->data(Qt::UserRole + 2);
        if (owner.isValid()) item = owner.value<QGraphicsItem*>();

        const Qt::KeyboardModifiers mods = event->modifiers();
        // The modifiers are compared for equality, so Ctrl and Shift together count as a plain
        // click.
        if (mods == Qt::ControlModifier) {
            if (selectedEntries.count(index)) {
                selectedEntries.erase(index);
                if (!selectedEntries.empty()) {
                    // Taking out another camera leaves the current one current, and the signal
                    // then carries its index instead of the clicked one.
                    if (currentItem && selectedEntries.count(currentItem->data(Qt::UserRole).toInt())) {
                        index = currentItem->data(Qt::UserRole).toInt();
                    } else {
                        // Only another camera preview may become current;
                        // none matching leaves no current camera.
                        currentItem = nullptr;
                        index = -1;
                        for (QGraphicsItem* candidate : items()) {
                            if (candidate->type() != QGraphicsPixmapItem::Type) continue;
                            if (candidate->data(Qt::UserRole + 1).toInt() != PREVIEW_CAMERA) continue;
                            const int i = candidate->data(Qt::UserRole).toInt();
                            if (selectedEntries.count(i)) {
                                currentItem = candidate;
                                index = i;
                                break;
                            }
                        }
                    }
                } else {
                    // Nothing is selected any more, which listeners are told with -1.
                    currentItem = nullptr;
                    index = -1;
                }
            } else {
                selectedEntries.insert(index);
                currentItem = item;
            }
        } else if (mods == Qt::ShiftModifier) {
            // Without a current item the target is the clicked entry itself and the loop does
            // nothing. With 2 current and a click on 5 the loop adds 5, 4 and 3; it stops before
            // 2, and 5 becomes current.
            const int target = currentItem ? currentItem->data(Qt::UserRole).toInt() : index;
            const int step = target > index ? 1 : -1;
            selectedEntries.insert(index);
            for (int i = index; i != target; i += step) selectedEntries.insert(i);
            currentItem = item;
        } else {
            selectedEntries.clear();
            selectedEntries.insert(index);
            currentItem = item;
        }
        emit cameraSelected(index);
    } catch (const std::exception& e) {
        logWarning("camera preview: click failed: %s", e.what());
    }
}

void CameraPreviewView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    // Mostly sideways movement is left alone.
    if (delta.y() == 0 || std::abs(delta.x()) > std::abs(delta.y())) return;
    QMainWindow* window = cwInterface ? cwInterface->mainWindow : nullptr;
    const char* name = delta.y() < 0 ? "actionNext_Camera" : "actionPrevious_Camera";
    if (window) {
        // The actions are found by object name, so renaming them in the main window would silently
        // stop the wheel from working.
        if (QAction* action = window->findChild<QAction*>(name)) action->trigger();
    }
    event->accept();
}

void CameraPreviewView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    const QRectF r = sceneRect();
    // Fitting a strip one unit high makes the width decide the scale, so the previews fill the
    // view's width and the rest is reached by scrolling.
    fitInView(QRectF(r.left(), 0, r.width(), 1), Qt::KeepAspectRatio);
    if (currentItem) ensureVisible(currentItem, 50, 50);
}

void CameraPreviewView::contextMenuEvent(QContextMenuEvent* event) {
    if (!panel) return;
    try {
        // A child of the view, so that it wears the window's style sheet.
        QMenu menu(this);
        QGraphicsItem* item = itemAt(event->pos());
        // Anything but a picture, labels included, gets the menu for index 0 and kind 0.
        if (item && item->type() == QGraphicsPixmapItem::Type)
            panel->fillDeviceMenu(menu, item->data(Qt::UserRole).toInt(), item->data(Qt::UserRole + 1).toInt(), true);
        else
            panel->fillDeviceMenu(menu, 0, 0, true);
        // The panel may supply its own way to run the menu. A null result means that it was closed
        // without a choice.
        QAction* chosen = panel->execMenu ? panel->execMenu(menu, event->globalPos()) : menu.exec(event->globalPos());
        if (chosen) panel->applyMenuChoice(chosen);
    } catch (const std::exception& e) {
        logWarning("camera preview: %s", e.what());
    }
}
