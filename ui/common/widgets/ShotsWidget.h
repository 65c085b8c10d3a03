#pragma once
// A tree that accepts shots dragged from the shot tree and announces each one
// by id and path. Payload "x-application/orvantishot": elements joined by "*",
// each "<id>;<path>" (one shot) or a bare path (the shots of a folder).
#include <QString>
#include <QTreeWidget>

class ShotsWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit ShotsWidget(QWidget* parent = nullptr);

signals:
    void shotDropped(qulonglong shotId, QString shotPath);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
