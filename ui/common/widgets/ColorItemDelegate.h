#pragma once
// Paints a coloured square in the cells of the shot list's "Color" column from
// the cell's colour code under Qt::UserRole + 21 (0 red, 1 green, 2 blue,
// 3 cyan, 4 magenta). Its cells cannot be edited through it.
#include <QStyledItemDelegate>

class ColorItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int COLOR_ROLE = Qt::UserRole + 21;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;

signals:
    // For the panel that owns the column; the delegate itself never emits it.
    void colorChanged(const QModelIndex& index, int rate);
};
