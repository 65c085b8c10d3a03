#pragma once
// The tree view of the shot-management panel. It replaces the tree's own mouse
// and key handling: it selects on release, detects double clicks itself, sets
// star ratings by clicking, starts drags of shots, folders and actor skeletons,
// forwards every key press to the panel, and reports the end of an in-place
// edit together with whether the text really changed. Rows that wait for
// their drop-downs (CELL_WIDGETS_ROLE) are announced once they are shown.
//
// Drag payloads (copy action):
//   shot    "x-application/orvantishot"  "<id>;<Filename>" plus a file:// URL
//   folder  "x-application/orvantishot"  the Filenames of its shots joined by "*"
//   actor   "x-application/skeleton"     "<signed skeleton id>;<skeleton path>"
#include <QItemEditorFactory>
#include <QPoint>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ColorItemDelegate;
class QDrag;
class QMimeData;
class QLineEdit;
class StarsItemDelegate;

class ItemEditingDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ItemEditingDelegate(QObject* parent = nullptr);
    ~ItemEditingDelegate() override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    bool cellWasEmpty = false;
    bool selectAllPending = false;
    bool changed = false;
    QLineEdit* editor = nullptr;

private:
    // The delegate does not own what setItemEditorFactory is given.
    std::unique_ptr<QItemEditorFactory> factory_;

signals:
    // index is null when the editor went away without a commit.
    void editingFinished(const QModelIndex* index, bool changed);
    void runDrag(QDrag* drag);

private slots:
    void textChanged(const QString& text);
    void editorDestroyed();

    friend class ItemEditorFactory;
};

class ItemEditorFactory : public QItemEditorFactory {
public:
    explicit ItemEditorFactory(ItemEditingDelegate* delegate) : delegate(delegate) {}
    QWidget* createEditor(int userType, QWidget* parent) const override;
    ItemEditingDelegate* delegate;
};

class ShotTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr const char* SHOT_MIME_TYPE = "x-application/orvantishot";
    static constexpr const char* SKELETON_MIME_TYPE = "x-application/skeleton";

    explicit ShotTreeWidget(QWidget* parent = nullptr);
    ~ShotTreeWidget() override;

    // Starts in-place editing of a cell whose current text is text.
    void editItem(QTreeWidgetItem* item, int column, const QString& text);
    QTreeWidgetItem* itemForIndex(const QModelIndex& index) const { return itemFromIndex(index); }
    // The Filenames of every shot below item, each followed by "*".
    static void collectShotFilenames(QTreeWidgetItem* item, std::string& text);

    // When set, a started drag hands its data here instead of running the
    // platform's drag loop (tests and automation).
    static std::function<void(const QMimeData*)> dragObserver;

    QPoint pressPosition;
    bool dragStarted = false;
    // Milliseconds of the program clock; 64 bits, since the clock counts from 1970.
    int64_t lastPressTime = 0;
    ItemEditingDelegate* editingDelegate = nullptr;
    StarsItemDelegate* starsDelegate = nullptr;
    ColorItemDelegate* colorDelegate = nullptr;

signals:
    void keyPressed(int key, Qt::KeyboardModifiers modifiers);
    void itemEditingFinished(QTreeWidgetItem* twi, int column, bool changed);
    // A row in view still waits for its drop-downs; emitted from the event
    // loop after the paint that showed it, never from within a paint.
    void rowShownWithoutWidgets(QTreeWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The rows in view that wait for their drop-downs, top to bottom.
    std::vector<QTreeWidgetItem*> shownRowsWithoutWidgets() const;
    void announceShownRowsWithoutWidgets();
    bool announcementQueued_ = false;
    void editingFinished(const QModelIndex* index, bool changed);
    void runDrag(QDrag* drag);
    int headerColumn(const QString& text) const;
    bool startActorDrag(QTreeWidgetItem* item, int column);
    bool startShotDrag(QTreeWidgetItem* item);
    bool startFolderDrag(QTreeWidgetItem* item);
};
