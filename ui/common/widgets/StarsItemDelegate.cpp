/*
 * Paints a rating as five stars over the normal cell and maps a click back to a rating. paint
 * picks the rows and the colour and leaves the stars to drawStars. clickRating reverses the same
 * geometry, steps of STAR_SPACING times the row height from the cell's left edge, so the two must
 * change together.
 */
#include "common/widgets/StarsItemDelegate.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include <cmath>

void StarsItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.sibling(index.row(), 0).data(Qt::UserRole).toInt() != 2) return;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled)
                                           ? ((option.state & QStyle::State_Active) ? QPalette::Active
                                                                                    : QPalette::Inactive)
                                           : QPalette::Disabled;
    const bool lit = (option.state & QStyle::State_Selected) || (option.state & QStyle::State_MouseOver);
    painter->save();
    painter->setPen(option.palette.color(group, lit ? QPalette::HighlightedText : QPalette::Text));
    drawStars(painter, option.rect, index.data(RATING_ROLE).toInt());
    painter->restore();
}

void StarsItemDelegate::drawStars(QPainter* painter, const QRectF& rect, int count) {
    const double h = rect.height();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const double outer = 0.4 * h * STAR_SPACING, inner = 0.18 * h * STAR_SPACING;
    // Read before the pen is replaced below: the caller passes the star colour in it.
    const QColor colour = painter->pen().color();
    const QBrush fill(colour);
    QColor faint = colour;
    faint.setAlpha(128);
    if (count == 5) {
        painter->setPen(QPen(colour));
        painter->setBrush(fill);
    } else {
        painter->setPen(QPen(faint));
        painter->setBrush(QColor(0, 0, 0, 0));
    }
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const double angle = i * 2 * M_PI / 10 + M_PI / 2;
        const double r = (i % 2 == 0) ? outer : inner;
        // For h 20 the stars are 14 apart: the fifth is centred 63 from the left, the first 7.
        star << QPointF(rect.left() + 4 * h * STAR_SPACING + r * std::cos(angle) + 0.5 * h * STAR_SPACING,
                        rect.top() + 0.5 * h - r * std::sin(angle));
    }
    painter->drawPolygon(star);
    // Goes from right to left. With count 3, stars 5 and 4 stay hollow, and the brush set at star
    // 3 stays for 2 and 1.
    for (int j = 4; j >= 1; --j) {
        if (j <= count) painter->setBrush(fill);
        star.translate(-STAR_SPACING * h, 0);
        painter->drawPolygon(star);
    }
}

int StarsItemDelegate::clickRating(QMouseEvent* event, int cellLeft, int, int rowHeight, const QModelIndex& index) {
    const double offset = (event->pos().x() - cellLeft) / (STAR_SPACING * rowHeight);
    // Tested before the cast, which would turn -0.5 into 0 and give one star.
    if (offset < 0) return -1;
    // At row height 20, a click 30 past the left edge gives 30 / 14 = 2.14, so rating 3; from 70
    // on the result is -1.
    const int rating = int(offset) + 1;
    if (rating < 1 || rating > 5) return -1;
    emit ratingChanged(index, rating);
    return rating;
}
