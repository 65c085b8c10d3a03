#pragma once
// The item delegate of the panels' lists, trees and tables: a row of small
// pixmap buttons at the right end of an item that report clicks, a background
// picture behind an item, a five-star rating in place of a number, columns
// locked against editing, and the end of an edit reported with its cell.
//
// Item roles: DISPLAY_MODE_ROLE (STARS_DISPLAY draws the display value as
// stars), BACKGROUND_ROLE (a pixmap over the whole item), BUTTON_STATE_ROLE
// (bit 1: buttons shown and clickable; bit 2: some button is hover-only) and
// BUTTON_PIXMAP_ROLE + i (button i's picture in this item; empty: its own).
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QStringList>

#include <vector>

class QListWidgetItem;
class QTreeWidgetItem;

class VellimItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int DISPLAY_MODE_ROLE = 276;
    static constexpr int STARS_DISPLAY = 100;
    static constexpr int BACKGROUND_ROLE = 1476;
    static constexpr int BUTTON_STATE_ROLE = 1490;
    static constexpr int BUTTON_PIXMAP_ROLE = 1491;
    static constexpr int BUTTONS_SHOWN = 1;
    static constexpr int BUTTONS_HOVER_ONLY = 2;

    explicit VellimItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Appends a button. Buttons are never removed.
    void splitPixmap(QPixmap pixmap, bool hoverOnly);
    void setColumnEditable(int column, bool editable);

    QListWidgetItem* makeListItem(QString text, int flags, const QList<QPixmap>& pixmaps = {});
    QListWidgetItem* setupListItem(QListWidgetItem* item, int flags, const QList<QPixmap>& pixmaps = {});
    QTreeWidgetItem* makeTreeItem(QString text, int flags, int column, const QList<QPixmap>& pixmaps = {});
    QTreeWidgetItem* makeTreeItemFromTexts(QStringList texts, int flags, int column,
                                           const QList<QPixmap>& pixmaps = {});
    QTreeWidgetItem* makeChildTreeItem(QTreeWidgetItem* parent, QStringList texts, int type, int flags, int column,
                                       const QList<QPixmap>& pixmaps = {});
    void setListItemButtonPixmap(QListWidgetItem* item, int button, QPixmap pixmap);
    void setTreeItemButtonPixmap(QTreeWidgetItem* item, int column, int button, QPixmap pixmap);
    void setItemBackground(QListWidgetItem* item, QPixmap pixmap);

    // Stars 1 to count filled with the pen colour, h apart in a rect of height h.
    static void paintStars(QPainter* painter, const QRectF& rect, int count);
    // Where button i is drawn in an item's rectangle (top offset 2 when
    // painting, 1 when hit-testing).
    QRect buttonRect(const QRect& itemRect, int button, int topOffset) const;

    int buttonCount() const { return int(buttons_.size()); }

signals:
    void buttonClicked(int button, QModelIndex index);
    void editingFinished(int row, int col);

public slots:
    void editingFinished(QWidget* widget);

private:
    int stateFor(int flags) const;

    QPixmap emptyPixmap_;
    std::vector<QPixmap> buttons_;
    std::vector<bool> hoverOnly_;
    std::vector<bool> editableColumns_;
    mutable int editedRow_ = -1;
    mutable int editedColumn_ = 0;
};
