#include "shotmanagement/ShotTreeWidget.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

ItemEditingDelegate::ItemEditingDelegate(QObject* parent) : QStyledItemDelegate(parent) {}
void ItemEditingDelegate::setModelData(QWidget* e, QAbstractItemModel* model, const QModelIndex& index) const {
    QStyledItemDelegate::setModelData(e, model, index);
}
void ItemEditingDelegate::textChanged(const QString&) {}
void ItemEditingDelegate::editorDestroyed() {}
QWidget* ItemEditorFactory::createEditor(int userType, QWidget* parent) const {
    return QItemEditorFactory::createEditor(userType, parent);
}

ShotTreeWidget::ShotTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    editingDelegate = new ItemEditingDelegate(this);
    setItemDelegate(editingDelegate);
}
ShotTreeWidget::~ShotTreeWidget() = default;
void ShotTreeWidget::editItem(QTreeWidgetItem* item, int column, const QString& text) {
    editingDelegate->cellWasEmpty = text.isEmpty();
    QTreeWidget::editItem(item, column);
}
void ShotTreeWidget::collectShotFilenames(QTreeWidgetItem*, std::string&) {}
void ShotTreeWidget::mousePressEvent(QMouseEvent* event) { QTreeWidget::mousePressEvent(event); }
void ShotTreeWidget::mouseReleaseEvent(QMouseEvent* event) { QTreeWidget::mouseReleaseEvent(event); }
void ShotTreeWidget::mouseMoveEvent(QMouseEvent* event) { QTreeWidget::mouseMoveEvent(event); }
void ShotTreeWidget::keyPressEvent(QKeyEvent* event) { emit keyPressed(event->key(), event->modifiers()); }
void ShotTreeWidget::editingFinished(const QModelIndex*, bool) {}
int ShotTreeWidget::headerColumn(const QString&) const { return -1; }
bool ShotTreeWidget::startActorDrag(QTreeWidgetItem*, int) { return false; }
bool ShotTreeWidget::startShotDrag(QTreeWidgetItem*) { return false; }
bool ShotTreeWidget::startFolderDrag(QTreeWidgetItem*) { return false; }
