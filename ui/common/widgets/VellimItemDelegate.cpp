/*
 * Adds pixmap buttons, backgrounds, star ratings and locked columns to the normal painting and
 * editing of items. The delegate holds the buttons in the order splitPixmap adds them, while an
 * item carries its state and optional pictures in data roles, which the make and set methods write
 * and paint and editorEvent read. Both of these place buttons with buttonRect, so that clicks meet
 * what is drawn. Add the buttons before making items, because an item's hover flag and picture
 * roles are filled from the buttons known at that time. createEditor notes the cell, and the
 * closing editor reports it through editingFinished.
 */
#include "common/widgets/VellimItemDelegate.h"

#include <QAbstractItemView>
#include <QListWidgetItem>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QTreeWidgetItem>

#include <cmath>

VellimItemDelegate::VellimItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    // The cast picks the slot, since a signal has the same name. closeEditor also comes when the
    // user cancels, so a cancelled edit is reported too.
    connect(this, &QAbstractItemDelegate::closeEditor, this,
            static_cast<void (VellimItemDelegate::*)(QWidget*)>(&VellimItemDelegate::editingFinished));
}

void VellimItemDelegate::splitPixmap(QPixmap pixmap, bool hoverOnly) {
    // Both vectors grow together; a button's index in them is also its offset from
    // BUTTON_PIXMAP_ROLE.
    buttons_.push_back(pixmap.copy());
    hoverOnly_.push_back(hoverOnly);
}

void VellimItemDelegate::setColumnEditable(int column, bool editable) {
    if (column < 0) return;
    // Locking column 3 first adds columns 0 to 3 as editable; columns past the end of the vector
    // count as editable too.
    if (int(editableColumns_.size()) <= column) editableColumns_.resize(size_t(column) + 1, true);
    editableColumns_[size_t(column)] = editable;
}

int VellimItemDelegate::stateFor(int flags) const {
    // One hover-only button is enough to turn flags 1 into 3. paint itself goes by hoverOnly_,
    // button by button.
    for (bool h : hoverOnly_)
        if (h) return flags | BUTTONS_HOVER_ONLY;
    return flags;
}

QListWidgetItem* VellimItemDelegate::makeListItem(QString text, int flags, const QList<QPixmap>& pixmaps) {
    return setupListItem(new QListWidgetItem(text), flags, pixmaps);
}

QListWidgetItem* VellimItemDelegate::setupListItem(QListWidgetItem* item, int flags, const QList<QPixmap>& pixmaps) {
    for (int i = 0; i < buttonCount(); ++i) {
        // pixmaps may be shorter than the button list or hold null entries; those buttons get an
        // empty picture, for which paint uses the button's own.
        const bool own = i < pixmaps.size() && !pixmaps[i].isNull();
        item->setData(BUTTON_PIXMAP_ROLE + i, own ? pixmaps[i].copy() : emptyPixmap_);
    }
    item->setData(BUTTON_STATE_ROLE, stateFor(flags));
    return item;
}

QTreeWidgetItem* VellimItemDelegate::makeTreeItem(QString text, int flags, int column,
                                                  const QList<QPixmap>& pixmaps) {
    return makeChildTreeItem(nullptr, QStringList{text}, QTreeWidgetItem::Type, flags, column, pixmaps);
}

QTreeWidgetItem* VellimItemDelegate::makeTreeItemFromTexts(QStringList texts, int flags, int column,
                                                           const QList<QPixmap>& pixmaps) {
    return makeChildTreeItem(nullptr, texts, QTreeWidgetItem::Type, flags, column, pixmaps);
}

QTreeWidgetItem* VellimItemDelegate::makeChildTreeItem(QTreeWidgetItem* parent, QStringList texts, int type,
                                                       int flags, int column, const QList<QPixmap>& pixmaps) {
    // With a parent the new item belongs to it; without one the caller owns it until it is put
    // into a tree.
    QTreeWidgetItem* item = parent ? new QTreeWidgetItem(parent, texts, type) : new QTreeWidgetItem(texts, type);
    for (int i = 0; i < buttonCount(); ++i) {
        const bool own = i < pixmaps.size() && !pixmaps[i].isNull();
        item->setData(column, BUTTON_PIXMAP_ROLE + i, own ? pixmaps[i].copy() : emptyPixmap_);
    }
    // The state goes to this column alone, so that buttons show and take clicks only there.
    item->setData(column, BUTTON_STATE_ROLE, stateFor(flags));
    return item;
}

void VellimItemDelegate::setListItemButtonPixmap(QListWidgetItem* item, int button, QPixmap pixmap) {
    // An index out of range is ignored, as it would write to a role that belongs to no button.
    if (!item || button < 0 || button >= buttonCount()) return;
    item->setData(BUTTON_PIXMAP_ROLE + button, pixmap.isNull() ? emptyPixmap_ : pixmap);
}

void VellimItemDelegate::setTreeItemButtonPixmap(QTreeWidgetItem* item, int column, int button, QPixmap pixmap) {
    if (!item || button < 0 || button >= buttonCount()) return;
    item->setData(column, BUTTON_PIXMAP_ROLE + button, pixmap.isNull() ? emptyPixmap_ : pixmap);
}

void VellimItemDelegate::setItemBackground(QListWidgetItem* item, QPixmap pixmap) {
    if (item) item->setData(BACKGROUND_ROLE, pixmap.isNull() ? emptyPixmap_ : pixmap);
}

QRect VellimItemDelegate::buttonRect(const QRect& itemRect, int button, int topOffset) const {
    const int height = itemRect.height() - 2;
    int right = itemRect.x() + itemRect.width() - 1;
    // Walks from the rightmost button leftwards. In an item at x 0, 200 wide and 22 high, with two
    // square pictures, button 1 is 20 wide at x 179 and button 0, after a gap of 2, is at x 157.
    for (int i = buttonCount() - 1; i >= 0; --i) {
        const QPixmap& p = buttons_[size_t(i)];
        const int width = p.height() > 0 ? p.width() * height / p.height() : 0;
        const QRect r(right - width, itemRect.top() + topOffset, width, height);
        if (i == button) return r;
        right -= width + 2;
    }
    return QRect();
}

void VellimItemDelegate::paintStars(QPainter* painter, const QRectF& rect, int count) {
    const double h = rect.height();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const double outer = 0.4 * h, inner = 0.18 * h;
    const QBrush fill(painter->pen().color());
    if (count == 5) painter->setBrush(fill);
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const double angle = i * 0.62831855 + 1.5707964;
        const double r = (i % 2 == 0) ? outer : inner;
        star << QPointF(rect.left() + 4 * h + 0.5 * h + r * std::cos(angle), rect.top() + 0.5 * h - r * std::sin(angle));
    }
    painter->drawPolygon(star);
    for (int j = 4; j >= 1; --j) {
        // Once set at star number count, the brush stays for the stars left of it.
        if (j <= count) painter->setBrush(fill);
        star.translate(-h, 0);
        painter->drawPolygon(star);
    }
}

void VellimItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // Drawn first, so that the text and selection of the base class lie over it.
    const QVariant background = index.data(BACKGROUND_ROLE);
    if (background.canConvert<QPixmap>()) {
        const QPixmap p = background.value<QPixmap>();
        if (!p.isNull()) painter->drawPixmap(option.rect, p);
    }
    QStyledItemDelegate::paint(painter, option, index);

    if (index.data(DISPLAY_MODE_ROLE).toInt() == STARS_DISPLAY) {
        const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled)
                                               ? ((option.state & QStyle::State_Active) ? QPalette::Active
                                                                                        : QPalette::Inactive)
                                               : QPalette::Disabled;
        const bool lit = (option.state & QStyle::State_Selected) || (option.state & QStyle::State_MouseOver);
        painter->save();
        painter->setPen(option.palette.color(group, lit ? QPalette::HighlightedText : QPalette::Text));
        paintStars(painter, option.rect, index.data(Qt::DisplayRole).toInt());
        painter->restore();
        // A star item ends here and shows no buttons, whatever its state.
        return;
    }
    if (!(index.data(BUTTON_STATE_ROLE).toInt() & BUTTONS_SHOWN)) return;
    const bool hovered = option.state & QStyle::State_MouseOver;
    for (int i = 0; i < buttonCount(); ++i) {
        if (hoverOnly_[size_t(i)] && !hovered) continue;
        QPixmap picture = index.data(BUTTON_PIXMAP_ROLE + i).value<QPixmap>();
        if (picture.isNull()) picture = buttons_[size_t(i)];
        // An item's own picture is scaled to this rectangle, which follows the proportions of the
        // button's default picture.
        painter->drawPixmap(buttonRect(option.rect, i, 2), picture);
    }
}

bool VellimItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if ((index.data(BUTTON_STATE_ROLE).toInt() & BUTTONS_SHOWN) && event->type() == QEvent::MouseButtonRelease) {
        const QPoint at = static_cast<QMouseEvent*>(event)->pos();
        for (int i = buttonCount() - 1; i >= 0; --i)
            if (buttonRect(option.rect, i, 1).contains(at)) {
                emit buttonClicked(i, index);
                // Consumed, so the base class does not also handle the release.
                return true;
            }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

QWidget* VellimItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    const int column = index.column();
    if (column >= 0 && column < int(editableColumns_.size()) && !editableColumns_[size_t(column)]) return nullptr;
    // closeEditor carries no index, so the cell is kept from here; the members are mutable because
    // this method is const.
    editedRow_ = index.row();
    editedColumn_ = column;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void VellimItemDelegate::editingFinished(QWidget*) {
    emit editingFinished(editedRow_, editedColumn_);
    // Reset after the signal, so a second close without a new editor reports row -1.
    editedRow_ = -1;
}
