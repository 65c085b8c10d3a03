#include "mainwindow/MainWindowLayout.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDockWidget>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QScrollArea>

#include <algorithm>
#include <vector>

#include "mainwindow/MainWindowState.h"

const char* const kMainWindowStateMarkKey = "mainWindowStateMark";

QByteArray layoutMark(const QByteArray& state) {
    return QCryptographicHash::hash(state, QCryptographicHash::Sha256).toHex();
}

namespace {

// What a dock's form needs at least: across, the dock's own minimum (a
// panel's scroll panel asks for its form's width); along, the form's minimum
// under the dock's title bar, for the scroll panel itself asks for little
// there. A hidden form never laid itself out: its hints are asked afresh.
QSize formMinimum(QDockWidget* dock) {
    auto* scroll = qobject_cast<QScrollArea*>(dock->widget());
    QWidget* form = scroll ? scroll->widget() : nullptr;
    if (!form) return dock->minimumSizeHint();
    for (QWidget* w : form->findChildren<QWidget*>()) w->updateGeometry();
    for (QLayout* l : form->findChildren<QLayout*>()) l->invalidate();
    if (form->layout()) form->layout()->invalidate();
    form->updateGeometry();
    scroll->updateGeometry();
    const int title = dock->titleBarWidget() ? dock->titleBarWidget()->sizeHint().height() : 0;
    return QSize(dock->minimumSizeHint().width(), std::max(dock->minimumSizeHint().height(),
                                                           form->minimumSizeHint().height() + title));
}

// Why the docks a stored layout shows cannot be shown as they stand, or an
// empty text when they can: a shown dock stored below its form's minimum (a
// shot dock of a few pixels hides the shot list), or, in a layout of an
// earlier build, a dock of a side column that several panels share over half
// again as wide as its form asks, the width that another panel left the
// column at. Earlier builds stored such widths without the user choosing
// them; this build stores the width a user dragged a dock to, however wide,
// and marks its layouts so.
QString squeezedDock(QMainWindow& window, const std::vector<StoredDock>& shown, bool ownLayout) {
    const QList<QDockWidget*> docks = window.findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly);
    auto panelsIn = [&](Qt::DockWidgetArea area) {
        return std::count_if(docks.begin(), docks.end(), [&](QDockWidget* d) {
            return qobject_cast<QScrollArea*>(d->widget()) && window.dockWidgetArea(d) == area;
        });
    };
    for (const StoredDock& stored : shown) {
        auto* dock = window.findChild<QDockWidget*>(stored.name, Qt::FindDirectChildrenOnly);
        if (!dock || !qobject_cast<QScrollArea*>(dock->widget())) continue;
        const bool side = stored.area == 0 || stored.area == 1;
        const bool sharedColumn = side && panelsIn(window.dockWidgetArea(dock)) > 1;
        const QSize minimum = formMinimum(dock);
        const int extent = side ? stored.areaSize.width() : stored.areaSize.height();
        const int least = side ? minimum.width() : minimum.height();
        if (extent < least)
            return QString("shows %1 at %2 px, below its form's %3 px").arg(stored.name).arg(extent).arg(least);
        if (sharedColumn && !ownLayout) {
            const int asked = std::max(dock->sizeHint().width(), least);
            if (extent > asked * 3 / 2)
                return QString("of an earlier build shows %1 at %2 px, its form asks for %3 px")
                    .arg(stored.name)
                    .arg(extent)
                    .arg(asked);
        }
    }
    return QString();
}

// Restores the layout once more when the window reaches the size a window
// manager maximises it to. Restored into a window that is maximised but not
// yet that large (the manager resizes it a moment later), the toolkit fits
// the docks into the smaller window at once and keeps them so when it grows:
// a dock the user widened past what the smaller window leaves would come back
// narrower. Gone once the window has grown, or leaves the maximised state.
class RestoreOnceGrown : public QObject {
public:
    RestoreOnceGrown(QMainWindow& window, const QByteArray& state)
        : QObject(&window), window_(window), state_(state), from_(window.size()) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_ || event->type() != QEvent::Resize || done_) return false;
        if (!(window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            done_ = true;
            deleteLater();
        } else if (window_.width() > from_.width() || window_.height() > from_.height()) {
            // After the window's layout has taken the new size.
            done_ = true;
            QMainWindow* window = &window_;
            const QByteArray state = state_;
            QMetaObject::invokeMethod(window, [window, state] { window->restoreState(state, 0); },
                                      Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }

private:
    QMainWindow& window_;
    QByteArray state_;
    QSize from_;
    bool done_ = false;
};

} // namespace

QString restoreStoredLayout(QMainWindow& window, const QByteArray& state, const QByteArray& mark) {
    if (state.isEmpty()) return QString();
    std::vector<StoredDock> shown;
    QString reason;
    if (!storedShownDocks(state, shown))
        reason = QString("(%1 bytes) is cut or unreadable").arg(state.size());
    else
        reason = squeezedDock(window, shown, !mark.isEmpty() && mark == layoutMark(state));
    // The toolkit checks the whole state before it changes anything, so a
    // refused state leaves the window as it was for the built-in one.
    if (reason.isEmpty() && !window.restoreState(state, 0)) reason = "is refused by the toolkit";
    if (!reason.isEmpty()) window.restoreState(builtinMainWindowState(), 0);
    if (reason.isEmpty() && window.isVisible() && (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        new RestoreOnceGrown(window, state);
    return reason;
}
