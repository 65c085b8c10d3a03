/*
 * Turns the mouse, key and paint events of a shot tree into signals and drags. An in-place edit
 * runs from editItem through the delegate's factory, which arms the change tracking on the new
 * line edit, to editingFinished, which turns the delegate's report into an item and a column. A
 * press with the left button records pressPosition, and the move and release handlers act on the
 * item at that place, not on the one under the cursor. dragStarted links them: a press clears it,
 * and once a drag has set it, it stops a second drag and the selection on release.
 */
#include "shotmanagement/ShotTreeWidget.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QUrl>

#include "common/widgets/StarsItemDelegate.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"

using SM = CWPluginShotManagement;

ItemEditingDelegate::ItemEditingDelegate(QObject* parent)
    : QStyledItemDelegate(parent), factory_(std::make_unique<ItemEditorFactory>(this)) {
    setItemEditorFactory(factory_.get());
}

ItemEditingDelegate::~ItemEditingDelegate() = default;

void ItemEditingDelegate::setModelData(QWidget* e, QAbstractItemModel* model, const QModelIndex& index) const {
    QStyledItemDelegate::setModelData(e, model, index);
    // The cast is needed because the signal is not const. It goes out after the base class has
    // written the model, so a receiver already reads the new text there.
    auto* self = const_cast<ItemEditingDelegate*>(this);
    emit self->editingFinished(&index, changed);
}

void ItemEditingDelegate::textChanged(const QString&) {
    // A cell reading "abc" fires once when its editor is filled; that signal is used up here and
    // the next one counts as a change. Filling the editor of an empty cell changes no text and
    // fires nothing, so there the flag starts false and the first keystroke counts.
    if (selectAllPending) {
        // The first change is the editor being filled with the cell's text.
        if (editor) QMetaObject::invokeMethod(editor, "selectAll", Qt::QueuedConnection);
        selectAllPending = false;
    } else {
        changed = true;
    }
}

void ItemEditingDelegate::editorDestroyed() {
    // An earlier editor is deleted later than the next one opens: only the end
    // of the current editor is an end of editing.
    if (sender() != editor) return;
    editor = nullptr;
    if (!changed) emit editingFinished(nullptr, false);
}

QWidget* ItemEditorFactory::createEditor(int userType, QWidget* parent) const {
    QWidget* w = QItemEditorFactory::createEditor(userType, parent);
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
        delegate->editor = line;
        // Set before the view fills the editor, since the filling already fires textChanged.
        delegate->changed = false;
        delegate->selectAllPending = !delegate->cellWasEmpty;
        QObject::connect(line, &QLineEdit::textChanged, delegate, &ItemEditingDelegate::textChanged);
        QObject::connect(line, &QObject::destroyed, delegate, &ItemEditingDelegate::editorDestroyed);
    }
    return w;
}

ShotTreeWidget::ShotTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    editingDelegate = new ItemEditingDelegate(this);
    setItemDelegate(editingDelegate);
    // Direct, because the signal carries a pointer to an index that is valid only while the emit
    // runs.
    connect(editingDelegate, &ItemEditingDelegate::editingFinished, this, &ShotTreeWidget::editingFinished,
            Qt::DirectConnection);
}

ShotTreeWidget::~ShotTreeWidget() {
    // An editor still open dies with the viewport after this part of the
    // widget is gone: its end must not reach this object any more.
    disconnect(editingDelegate, nullptr, this, nullptr);
}

std::function<void(const QMimeData*)> ShotTreeWidget::dragObserver;

// Takes over the drag. With an observer it is deleted here together with its mime data, so the
// observer must copy what it wants to keep. Otherwise exec returns only when the drag is over.
void ShotTreeWidget::runDrag(QDrag* drag) {
    if (dragObserver) {
        dragObserver(drag->mimeData());
        delete drag;
        return;
    }
    drag->exec(Qt::CopyAction);
}

void ShotTreeWidget::editingFinished(const QModelIndex* index, bool changed) {
    if (index && index->isValid())
        emit itemEditingFinished(itemFromIndex(*index), index->column(), changed);
    else
        emit itemEditingFinished(currentItem(), -1, changed);
}

void ShotTreeWidget::editItem(QTreeWidgetItem* item, int column, const QString& text) {
    // Has to come first: the base call creates the editor at once, and the factory reads the flag
    // there.
    editingDelegate->cellWasEmpty = text.isEmpty();
    QTreeWidget::editItem(item, column);
}

// The base handler is not called, so arrow keys and type-ahead search do nothing in the tree
// unless a receiver acts on the signal.
void ShotTreeWidget::keyPressEvent(QKeyEvent* event) { emit keyPressed(event->key(), event->modifiers()); }

std::vector<QTreeWidgetItem*> ShotTreeWidget::shownRowsWithoutWidgets() const {
    std::vector<QTreeWidgetItem*> rows;
    const int bottom = viewport()->height();
    // Walks down from the row at the top edge, so the cost follows the height of the view and not
    // the size of the tree. Rows cut by an edge count as shown.
    for (QModelIndex index = indexAt(QPoint(0, 0)); index.isValid(); index = indexBelow(index)) {
        if (visualRect(index).top() >= bottom) break;
        QTreeWidgetItem* item = itemFromIndex(index);
        // A valid value marks a waiting row. Until the role is cleared, later paints announce the
        // row again.
        if (item && item->data(0, SM::CELL_WIDGETS_ROLE).isValid()) rows.push_back(item);
    }
    return rows;
}

void ShotTreeWidget::announceShownRowsWithoutWidgets() {
    // Cleared before the signals, so that a paint during a receiver's work can queue the next
    // announcement.
    announcementQueued_ = false;
    // Looked up afresh: a row may have gone or scrolled away since the paint.
    for (QTreeWidgetItem* item : shownRowsWithoutWidgets()) emit rowShownWithoutWidgets(item);
}

void ShotTreeWidget::paintEvent(QPaintEvent* event) {
    // A widget made inside a paint would change the layout being painted:
    // the rows are announced from the event loop, and their drop-downs show
    // with the next paint.
    if (!announcementQueued_ && !shownRowsWithoutWidgets().empty()) {
        announcementQueued_ = true;
        QMetaObject::invokeMethod(this, [this] { announceShownRowsWithoutWidgets(); }, Qt::QueuedConnection);
    }
    QTreeWidget::paintEvent(event);
}

void ShotTreeWidget::mousePressEvent(QMouseEvent* event) {
    try {
        dragStarted = false;
        if (event->button() == Qt::LeftButton) {
            pressPosition = event->pos();
            QTreeWidgetItem* item = itemAt(pressPosition);
            if (starsDelegate && item) {
                const int column = columnAt(pressPosition.x());
                if (column >= 0 && item->data(column, SM::STARS_CELL_ROLE).toInt() == SM::STARS_CELL_MARK) {
                    const QModelIndex index = indexFromItem(item, column);
                    const QRect rect = visualRect(index);
                    // The cell shows the rating before it is stored: a store
                    // that is refused puts the file's rating back.
                    int rating = -1;
                    {
                        // The delegate is muted for this block only. Its signal must go out after
                        // the item holds the new rating, and the emit below would be swallowed too
                        // if the blocker still lived.
                        const QSignalBlocker quiet(starsDelegate);
                        rating = starsDelegate->clickRating(event, columnViewportPosition(column),
                                                            header()->sectionSize(column), rect.height(), index);
                    }
                    if (rating >= 1 && rating <= 5) {
                        item->setData(column, SM::STARS_RATING_ROLE, rating);
                        emit starsDelegate->ratingChanged(index, rating);
                    }
                }
            }
        }
        if (event->button() == Qt::RightButton) return;
        const int64_t now = getTime() / 1000;
        // With an interval of 400, presses at 1000 and 1300 make a double click. Only the time is
        // compared, not the place; a press on empty space reports a null item and column -1.
        if (now - lastPressTime < QApplication::doubleClickInterval()) {
            QTreeWidgetItem* item = itemAt(pressPosition);
            emit itemDoubleClicked(item, item ? columnAt(pressPosition.x()) : -1);
        }
        lastPressTime = now;
    } catch (const std::exception& e) {
        logWarning("ShotTreeWidget: %s", e.what());
    }
}

void ShotTreeWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (dragStarted) {
        event->accept();
        return;
    }
    QTreeWidgetItem* item = itemAt(pressPosition);
    if (!item) return;
    const QRect rect = visualItemRect(item);
    // The item's rectangle begins right of the indentation. If it starts at x 40, a press at 30
    // folds or unfolds an item with children, and one at 50 makes the item current.
    if (pressPosition.x() < rect.left() && item->childCount() > 0)
        item->setExpanded(!item->isExpanded());
    else
        setCurrentItem(item, 0);
    event->accept();
}

int ShotTreeWidget::headerColumn(const QString& text) const {
    QTreeWidgetItem* h = headerItem();
    for (int i = 0; i < columnCount(); ++i)
        if (h->text(i) == text) return i;
    return -1;
}

// Finds the name under the press by measuring the growing text. If "A" is 10 wide, "A, " 18 and
// "A, B" 28, a press at 22 picks k = 1, while one at 14 lies on the separator and starts nothing.
// Names and skeleton paths are matched by position, so both lists must keep the same order.
bool ShotTreeWidget::startActorDrag(QTreeWidgetItem* item, int column) {
    const QStringList names = item->text(column).split(", ", Qt::SkipEmptyParts);
    if (names.isEmpty()) return false;
    const QVariant skeletons = item->data(0, SM::SHOT_DATA_ACTORS);
    if (!skeletons.isValid() || skeletons.type() != QVariant::String) return false;
    const QStringList paths = skeletons.toString().split(';', Qt::SkipEmptyParts);
    const QFontMetrics metrics(item->font(column));
    const int x = pressPosition.x() - columnViewportPosition(column);
    QString text;
    int k = int(names.size());
    for (int i = 0; i < names.size(); ++i) {
        text += names[i];
        if (metrics.boundingRect(text).width() > x) {
            k = i;
            break;
        }
        text += ", ";
        if (metrics.boundingRect(text).width() > x) return false; // on a separator
    }
    if (k >= paths.size()) {
        logWarning("file list has only %d item - looking for %d", int(paths.size()), k);
        return false;
    }
    const QByteArray path = paths[k].toUtf8();
    // The id is derived from the UTF-8 bytes of the path. The cast makes it signed: 4294967295 is
    // sent as -1.
    const int32_t skeletonId = int32_t(murmurHash3(path.constData(), size_t(path.size()), 42));
    auto* mime = new QMimeData();
    mime->setData(SKELETON_MIME_TYPE, QByteArray::number(skeletonId) + ";" + path);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap(":/Ravarid/drag.png"));
    // Set before runDrag, because events may arrive while the drag is still running.
    dragStarted = true;
    runDrag(drag);
    return true;
}

bool ShotTreeWidget::startShotDrag(QTreeWidgetItem* item) {
    const shotid_t id = item->data(0, SM::SHOT_DATA_ID).toULongLong();
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    if (!registry.contains(id)) return false;
    const std::string filename = registry.value(id, "Filename");
    if (filename.empty()) return false;
    logNote("dragging %zu;%s", size_t(id), filename.c_str());
    auto* mime = new QMimeData();
    mime->setData(SHOT_MIME_TYPE, QByteArray::number(qulonglong(id)) + ";" + QByteArray::fromStdString(filename));
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(filename))});
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap(":/Ravarid/filmstrip.png"));
    dragStarted = true;
    runDrag(drag);
    return true;
}

// Walks the children depth first, leaving item itself out, and appends to text without clearing
// it. A folder holding a and a subfolder with b yields "a*b*". A shot without a registry entry or
// Filename is logged and skipped.
void ShotTreeWidget::collectShotFilenames(QTreeWidgetItem* item, std::string& text) {
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        const int kind = child->data(0, SM::SHOT_DATA_ROLE).toInt();
        if (kind == SM::itemIsDir) {
            collectShotFilenames(child, text);
        } else if (kind == SM::itemIsShot) {
            const shotid_t id = child->data(0, SM::SHOT_DATA_ID).toULongLong();
            const std::string name = child->text(0).toStdString();
            if (!registry.contains(id)) {
                logWarning("not dragging %s. shotid %zx not found", name.c_str(), size_t(id));
                continue;
            }
            const std::string filename = registry.value(id, "Filename");
            if (filename.empty()) {
                logWarning("not dragging %s. no filename found", name.c_str());
                continue;
            }
            text += filename + "*";
        }
    }
}

bool ShotTreeWidget::startFolderDrag(QTreeWidgetItem* item) {
    std::string text;
    collectShotFilenames(item, text);
    if (text.empty()) return false;
    text.pop_back();
    logNote("dragging %s", text.c_str());
    auto* mime = new QMimeData();
    mime->setData(SHOT_MIME_TYPE, QByteArray::fromStdString(text));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap(":/Ravarid/filmstrip.png"));
    dragStarted = true;
    runDrag(drag);
    return true;
}

void ShotTreeWidget::mouseMoveEvent(QMouseEvent* event) {
    try {
        if (!(event->buttons() & Qt::LeftButton)) {
            QTreeWidget::mouseMoveEvent(event);
            return;
        }
        // The length adds both axes: with a drag distance of 10, moving by 6 and 3 is still a
        // click, by 6 and 4 a drag.
        if ((event->pos() - pressPosition).manhattanLength() < QApplication::startDragDistance()) {
            event->accept();
            return;
        }
        if (dragStarted) {
            event->accept();
            return;
        }
        QTreeWidgetItem* item = itemAt(pressPosition);
        if (!item) return;
        const int column = columnAt(pressPosition.x());
        if (column < 0 || column >= columnCount()) return;
        // Columns are recognised by their heading, so the texts compared below must match the
        // header labels.
        const QString heading = headerItem()->text(column);
        const int kind = item->data(0, SM::SHOT_DATA_ROLE).toInt();
        bool started = false;
        if (kind == SM::itemIsShot) {
            if (heading == "Actors") {
                startActorDrag(item, column);
                return;
            }
            if (heading == "Shot Name") started = startShotDrag(item);
        } else if (kind == SM::itemIsDir && heading == "Shot Name") {
            started = startFolderDrag(item);
        }
        if (started) {
            event->accept();
            return;
        }
        QTreeWidget::mouseMoveEvent(event);
    } catch (const std::exception& e) {
        logWarning("ShotTreeWidget: %s", e.what());
    }
}
