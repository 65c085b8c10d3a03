#include "common/widgets/ColorItemDelegate.h"

#include <QPainter>

void ColorItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    const bool highlighted = (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) != 0;
    painter->setPen(option.palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text));
    static const Qt::GlobalColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta};
    const int code = index.data(COLOR_ROLE).toInt();
    if (code >= 0 && code < 5) painter->setBrush(QBrush(colors[code], Qt::SolidPattern));
    const QRect r = option.rect;
    const double h = r.height();
    painter->drawRect(int(r.left() + 0.1 * h), int(r.top() + 0.1 * h), int(0.8 * h), int(0.8 * h));
    painter->restore();
}

QWidget* ColorItemDelegate::createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const {
    return nullptr;
}
