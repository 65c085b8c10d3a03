/*
 * Takes drags that carry the shot tree's payload and leaves other drags to QTreeWidget. Enter and
 * move events only accept the format; dropEvent decodes the payload and emits shotDropped once per
 * usable element, in payload order. The widget adds no rows itself, so the effect of a drop is up
 * to the connected slots.
 */
#include "common/widgets/ShotsWidget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStringList>

#include "common/shot/ShotPaths.h"
#include "core/misc/log.h"

namespace {
// The drag payload of the shot tree.
constexpr const char* SHOT_MIME_TYPE = "x-application/orvantishot";
} // namespace

ShotsWidget::ShotsWidget(QWidget* parent) : QTreeWidget(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

void ShotsWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(SHOT_MIME_TYPE))
        event->acceptProposedAction();
    else
        QTreeWidget::dragEnterEvent(event);
}

void ShotsWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(SHOT_MIME_TYPE))
        event->acceptProposedAction();
    else
        QTreeWidget::dragMoveEvent(event);
}

void ShotsWidget::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasFormat(SHOT_MIME_TYPE)) {
        QTreeWidget::dropEvent(event);
        return;
    }
    try {
        const QString text = QString::fromUtf8(event->mimeData()->data(SHOT_MIME_TYPE));
        logNote("dropped shot to charts %s", text.toUtf8().constData());
        for (const QString& element : text.split('*')) {
            if (!element.contains(';')) {
                const auto id = uint32_t(normalizeShotPath(element.toStdString()));
                emit shotDropped(qulonglong(id), element);
                continue;
            }
            const QStringList idAndPath = element.split(';');
            // A path holding ";" cannot be told from its id: the element is
            // skipped rather than guessed at.
            if (idAndPath.size() != 2) {
                logWarning("ShotsWidget: skipping dropped element '%s' (more than one ';')",
                           element.toUtf8().constData());
                continue;
            }
            // An id text that is not a number converts to 0 and is still announced.
            const auto id = uint32_t(idAndPath[0].toULongLong());
            emit shotDropped(qulonglong(id), idAndPath[1]);
        }
        // Reached only when the loop ends without an exception; elements announced before one stay
        // announced.
        event->acceptProposedAction();
    } catch (const std::exception& e) {
        logWarning("ShotsWidget: drop failed: %s", e.what());
    }
}
