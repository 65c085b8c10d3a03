#pragma once
// Draws a rating of zero to five stars in the shot list's rating cells (rows
// whose first column holds 2 under Qt::UserRole; the rating under
// Qt::UserRole + 21) and turns a click into a new rating.
#include <QStyledItemDelegate>

class StarsItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int RATING_ROLE = Qt::UserRole + 21;
    // Stars are this many row heights apart.
    static constexpr double STAR_SPACING = 0.7;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Stars 1 to count filled, the rest outlined, in the painter's pen colour.
    static void drawStars(QPainter* painter, const QRectF& rect, int count);
    // The rating 1 to 5 a click at the event's x gives (and ratingChanged), or -1.
    int clickRating(QMouseEvent* event, int cellLeft, int cellWidth, int rowHeight, const QModelIndex& index);

signals:
    void ratingChanged(const QModelIndex& index, int rate);
};
